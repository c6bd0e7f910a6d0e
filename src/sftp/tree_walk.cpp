#include "sftp/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <system_error>

#include "common/text.hpp"
#include "sftp/listing.hpp"
#include "sftp/parallel.hpp"
#include "sftp/paths.hpp"

namespace zorva::sftp {

namespace {

// A server may report any size up to 2^64 - 1; a total that would pass it stays there.
std::uint64_t add_saturating(std::uint64_t total, std::uint64_t size) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(total, size, &sum) ? std::numeric_limits<std::uint64_t>::max()
                                                     : sum;
}

std::optional<std::uint32_t> seconds_u32(time_t t) {
    if (t < 0 || static_cast<std::uint64_t>(t) > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(t);
}

// The limits of a folder transfer's walk, counted as entries are met: every entry toward
// MAX_WALKED_ENTRIES, the files to copy toward MAX_TREE_ENTRIES, the bytes the walk keeps of
// each entry toward MAX_WALK_PATH_BYTES.
class WalkLimits {
  public:
    explicit WalkLimits(const std::string& root_name) : root_name_(root_name) {}
    SftpResult<void> count(bool file, std::size_t kept_bytes) {
        if (file && ++files_ > MAX_TREE_ENTRIES)
            return std::unexpected(SftpError::TooManyFiles{root_name_, files_});
        if (++walked_ > MAX_WALKED_ENTRIES)
            return std::unexpected(SftpError::TooManyWalked{root_name_});
        bytes_ += kept_bytes;
        if (bytes_ > MAX_WALK_PATH_BYTES)
            return std::unexpected(SftpError::TooManyPathBytes{root_name_});
        return {};
    }

  private:
    const std::string& root_name_;
    std::size_t files_ = 0;
    std::size_t walked_ = 0;
    std::size_t bytes_ = 0;
};

SftpError local_failure(int err) {
    return SftpError::Local{std::error_code(err, std::generic_category())};
}

// Walks the open folder `fd` (taken over). Folders are entered through openat with O_NOFOLLOW,
// so a link swapped in during the walk is not followed.
SftpResult<void> walk_local(int fd, const std::string& relative, TreeWalk& walk,
                            WalkLimits& limits) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int err = errno;
        ::close(fd);
        return std::unexpected(local_failure(err));
    }
    SftpResult<void> result;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) {
            if (errno) result = std::unexpected(local_failure(errno));
            break;
        }
        std::string_view raw = e->d_name;
        if (raw == "." || raw == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            result = std::unexpected(local_failure(errno));
            break;
        }
        std::string rel = join_relative(relative, utf8_lossy(raw));
        const bool kept = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
        if (result = limits.count(S_ISREG(st.st_mode), kept ? rel.size() : 0); !result) break;
        if (S_ISLNK(st.st_mode)) {
            ++walk.skipped;
        } else if (S_ISDIR(st.st_mode)) {
            walk.dirs.push_back(rel);
            int child =
                ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0) {
                result = std::unexpected(local_failure(errno));
                break;
            }
            if (result = walk_local(child, rel, walk, limits); !result) break;
        } else if (S_ISREG(st.st_mode)) {
            auto size = static_cast<std::uint64_t>(st.st_size);
            walk.files.push_back(
                TreeFileJob{std::move(rel), std::nullopt, seconds_u32(st.st_mtim.tv_sec), size});
            walk.total_bytes = add_saturating(walk.total_bytes, size);
        } else {
            // A FIFO, socket or device has no contents to copy; reading one may never end.
            ++walk.skipped_special;
        }
    }
    ::closedir(dir);
    return result;
}

enum class RemoteKind { Folder, Link, Special, File };

// From the listing's permission bits. FIFOs, sockets and devices are special: the server's open
// of a FIFO waits for a writer for good. Anything else, and an entry without a kind, is a file.
RemoteKind remote_kind(const FileAttributes& attrs) {
    switch (file_type(attrs)) {
        case MODE_DIR:
            return RemoteKind::Folder;
        case MODE_SYMLINK:
            return RemoteKind::Link;
        case MODE_FIFO:
        case MODE_SOCKET:
        case MODE_CHAR_DEVICE:
        case MODE_BLOCK_DEVICE:
            return RemoteKind::Special;
        default:
            return RemoteKind::File;
    }
}

}  // namespace

std::string join_relative(const std::string& relative, const std::string& name) {
    if (relative.empty()) return name;
    return relative + "/" + name;
}

SftpResult<TreeWalk> collect_local_tree(const std::string& dir, const std::string& root_name) {
    TreeWalk walk;
    int fd = dir.find('\0') != std::string::npos
                 ? (errno = EINVAL, -1)
                 : ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(local_failure(errno));
    WalkLimits limits(root_name);
    if (auto walked = walk_local(fd, "", walk, limits); !walked)
        return std::unexpected(std::move(walked.error()));
    return walk;
}

SftpResult<WalkEnd> walk_remote_tree(SftpClient& browser, const std::string& path,
                                     const std::string& relative, const RemoteTally& tally,
                                     const RemoteVisit& visit, const SessionStop& stop) {
    // One frame per folder being walked: its listing and the next entry to visit.
    struct Frame {
        std::string path;
        std::string relative;
        std::vector<NameEntry> entries;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](std::string dir, std::string rel) -> SftpResult<void> {
        if (dir.size() > MAX_REMOTE_PATH) return std::unexpected(SftpError::PathTooLong{dir});
        std::vector<NameEntry> entries;
        // A refusal of the walk's own, carried out of the listing (which closes the folder).
        std::optional<SftpError> refused;
        auto listed = browser.read_dir(
            dir,
            [&](std::vector<NameEntry>& batch) -> ClientResult<void> {
                for (auto& e : batch) {
                    if (e.name == "." || e.name == "..") continue;
                    auto full = join_remote_path(dir, e.name);
                    if (full.size() > MAX_REMOTE_PATH)
                        refused = SftpError::PathTooLong{std::move(full)};
                    else if (auto counted = tally(e, full); !counted)
                        refused = std::move(counted.error());
                    if (refused) return std::unexpected(ClientError::protocol("refused"));
                    // Only the name and attributes are visited; a frame keeps no more.
                    std::string().swap(e.longname);
                    entries.push_back(std::move(e));
                }
                return {};
            },
            stop);
        if (refused) return std::unexpected(std::move(*refused));
        if (!listed) return std::unexpected(SftpError::from_client(listed.error()));
        stack.push_back(Frame{std::move(dir), std::move(rel), std::move(entries)});
        return {};
    };

    if (stop.requested()) return WalkEnd::Stopped;
    // A listing cut short by a stop ends the walk as a stop, not a failure.
    auto failed = [&](SftpError e) -> SftpResult<WalkEnd> {
        if (stop.requested()) return WalkEnd::Stopped;
        return std::unexpected(std::move(e));
    };
    if (auto r = enter(path, relative); !r) return failed(std::move(r.error()));
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        const NameEntry& e = top.entries[top.next++];
        auto full = join_remote_path(top.path, e.name);
        auto rel = join_relative(top.relative, e.name);
        if (!visit(e, full, rel)) continue;
        if (stop.requested()) return WalkEnd::Stopped;
        // `top` and `e` are not used past this point: the push may move the frames.
        if (auto r = enter(std::move(full), std::move(rel)); !r)
            return failed(std::move(r.error()));
    }
    return WalkEnd::Complete;
}

SftpResult<WalkEnd> walk_remote_for_download(SftpClient& browser, const std::string& path,
                                             const std::string& root_name, TreeWalk& walk,
                                             const SessionStop& stop) {
    WalkLimits limits(root_name);
    return walk_remote_tree(
        browser, path, "",
        [&](const NameEntry& e, const std::string& full) {
            return limits.count(remote_kind(e.attrs) == RemoteKind::File,
                                e.name.size() + full.size());
        },
        [&](const NameEntry& e, const std::string&, const std::string& rel) {
            switch (remote_kind(e.attrs)) {
                case RemoteKind::Folder:
                    walk.dirs.push_back(rel);
                    return true;
                case RemoteKind::Link:
                    ++walk.skipped;
                    return false;
                case RemoteKind::Special:
                    ++walk.skipped_special;
                    return false;
                case RemoteKind::File:
                    break;
            }
            auto size = e.attrs.size.value_or(0);
            walk.files.push_back(TreeFileJob{rel, e.attrs.permissions, e.attrs.mtime, size});
            walk.total_bytes = add_saturating(walk.total_bytes, size);
            return false;
        },
        stop);
}

SftpResult<void> ensure_remote_folder(SftpClient& browser, const std::string& path) {
    if (browser.mkdir(path)) return {};
    // Whatever the mkdir's reason, a folder (or a link to one) already there will do.
    auto attrs = browser.stat(path);
    if (attrs && file_type(*attrs) == MODE_DIR) return {};
    return std::unexpected(SftpError::FolderNotMade{path});
}

SftpResult<void> create_remote_tree(const EnsureFolder& ensure, const std::string& root,
                                    const std::vector<std::string>& dirs) {
    if (auto made = ensure(root); !made) return made;
    std::map<std::size_t, std::vector<std::string>> levels;
    for (const auto& d : dirs)
        levels[static_cast<std::size_t>(std::count(d.begin(), d.end(), '/'))].push_back(
            join_remote_path(root, d));
    for (const auto& [depth, paths] : levels) {
        std::vector<SftpResult<void>> results(paths.size());
        run_indexed(paths.size(), MKDIRS_IN_FLIGHT, [&](std::size_t i) {
            results[i] = ensure(paths[i]);
            return true;
        });
        for (auto& r : results)
            if (!r) return std::move(r);
    }
    return {};
}

}  // namespace zorva::sftp
