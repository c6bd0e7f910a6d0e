#include "sftp/commands/delete_commands.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "sftp/listing.hpp"
#include "sftp/parallel.hpp"

namespace zorva::sftp {

namespace {

// Folders in walk order after `path` itself; everything else (links included) as a file. Every
// entry listed will be removed, so the tree is refused as soon as the listings bring more than
// the limit, or more path bytes than a walk may keep (each entry's name and full path), before
// they are held.
SftpResult<WalkEnd> walk_remote_for_delete(SftpClient& browser, const std::string& path,
                                           DeleteWalk& walk, const SessionStop& stop) {
    walk.dirs.push_back(path);
    std::size_t entries = 1;  // the folder itself
    std::size_t bytes = path.size();
    return walk_remote_tree(
        browser, path, "",
        [&](const NameEntry& e, const std::string& full) -> SftpResult<void> {
            if (++entries > MAX_TREE_ENTRIES)
                return std::unexpected(SftpError::TooManyEntries{path});
            bytes += e.name.size() + full.size();
            if (bytes > MAX_WALK_PATH_BYTES)
                return std::unexpected(SftpError::TooManyPathBytes{path, true});
            return {};
        },
        [&](const NameEntry& e, const std::string& full, const std::string&) {
            if (file_type(e.attrs) == MODE_DIR) {
                walk.dirs.push_back(full);
                return true;
            }
            walk.files.push_back(full);
            return false;
        },
        stop);
}

// The counters shared with the removal workers.
struct DeleteBook : FailureBook {
    std::atomic<std::uint64_t> files{0};
};

// Removes the files with at most REMOVES_IN_FLIGHT requests out; no removal starts after a
// stop. Returns when every removal has been answered.
void remove_files(SftpSessionEntry& entry, const std::vector<std::string>& files,
                  const SessionStop& stop, DeleteBook& book) {
    run_indexed(files.size(), REMOVES_IN_FLIGHT, [&](std::size_t i) {
        if (stop.requested()) return false;
        if (auto r = entry.browser->remove(files[i]))
            book.files.fetch_add(1, std::memory_order_relaxed);
        else
            book.add(files[i], r.error().text());
        return true;
    });
}

}  // namespace

TextResult<void> sftp_delete(SftpSessions& sessions, std::uint64_t session_id, std::string path,
                             bool is_dir, bool is_symlink) {
    auto entry = sessions.find(session_id);
    if (!entry) return fail(entry.error().text());
    auto& browser = *(*entry)->browser;
    if (is_dir && !is_symlink) {
        if (auto r = browser.rmdir(path); !r)
            return fail(r.error().text() + " (only empty directories can be deleted)");
        return {};
    }
    if (auto r = browser.remove(path); !r) return fail(r.error().text());
    return {};
}

TextResult<DeleteSummary> sftp_delete_dir(SftpSessions& sessions, std::uint64_t session_id,
                                          std::string path, std::stop_token stop) {
    auto found = sessions.find(session_id);
    if (!found) return fail(found.error().text());
    auto& entry = **found;
    auto attrs = entry.browser->lstat(path);
    if (!attrs) return fail(SftpError::from_client(attrs.error()).text());

    const SessionStop halt{&entry.cancel, std::move(stop)};
    DeleteWalk walk;
    if (file_type(*attrs) == MODE_SYMLINK) {
        walk.files.push_back(path);  // the link itself, never what it points to
    } else {
        auto walked = walk_remote_for_delete(*entry.browser, path, walk, halt);
        if (!walked) return fail(walked.error().text());
        if (*walked == WalkEnd::Stopped) {
            DeleteSummary stopped;
            stopped.cancelled = true;
            return stopped;
        }
    }

    DeleteBook book;
    remove_files(entry, walk.files, halt, book);
    DeleteSummary summary;
    summary.cancelled = halt.requested();
    std::uint64_t dirs_removed = 0;
    if (!summary.cancelled) {
        for (auto it = walk.dirs.rbegin(); it != walk.dirs.rend(); ++it) {
            if (halt.requested()) {
                summary.cancelled = true;
                break;
            }
            if (auto r = entry.browser->rmdir(*it))
                ++dirs_removed;
            else
                book.add(*it, r.error().text());
        }
    }
    summary.files = book.files.load();
    summary.directories = dirs_removed;
    summary.failures = std::move(book.kept);
    summary.failure_count = book.count.load();
    return summary;
}

}  // namespace zorva::sftp
