/*
 * Copies whole folder trees in either direction, planning first and moving data last. Each command
 * settles the root name, walks the source into a TreeWalk of folders and files, and creates the
 * destination folders. Then transfer_tree takes over the walk, queues its files in a shared
 * TreeTransferState and lets the workers run through them. Errors before that point come back as a
 * failure text; from there on the outcome is told in the TransferSummary.
 */
#include "sftp/commands/tree_commands.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "sftp/commands/transfer_commands.hpp"
#include "sftp/paths.hpp"
#include "sftp/tree_transfer.hpp"
#include "sftp/tree_walk.hpp"

namespace zorva::sftp {

namespace {

namespace fs = std::filesystem;

// The transfer phase both commands share: the tracker and its start event, the workers, the
// end event and the summary.
TransferSummary transfer_tree(EventSink& events, const SessionShare& entry,
                              std::uint64_t session_id, Direction direction,
                              const std::string& root_name, TreeWalk walk, std::string local_root,
                              std::string remote_root, std::stop_token stop) {
    auto tracker = std::make_shared<TreeProgressTracker>(events, session_id, direction, root_name,
                                                         walk.files.size(), walk.total_bytes);
    // Sent before the workers start and matched by the one after them, so a tree without files
    // also gets a start and an end event.
    tracker->emit_tree_state(false);
    TreeTransferState state;
    state.upload = direction == Direction::Upload;
    state.local_root = std::move(local_root);
    state.remote_root = std::move(remote_root);
    state.session = entry;
    state.tracker = tracker;
    // Points at the session's flag rather than copying it, so a cancel raised during the transfer
    // is seen. The session entry has to outlive the workers.
    state.cancel = SessionStop{&entry->cancel, std::move(stop)};
    const std::size_t jobs = walk.files.size();
    // Moves the elements, not the vector: walk.files keeps its length but its entries are spent,
    // so nothing below may read them. The skipped counts used for the summary are untouched.
    state.queue.assign(std::make_move_iterator(walk.files.begin()),
                       std::make_move_iterator(walk.files.end()));
    // The state has to be complete here, since the engine is built from it and the summary is
    // drawn from it after the run.
    run_tree_workers(state, jobs, session_tree_engine(state));
    tracker->emit_tree_state(true);
    return finish_tree_summary(state, walk.skipped, walk.skipped_special);
}

// Makes the folder and any missing parent; an existing folder is accepted.
SftpResult<void> make_local_folder(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // create_directories returns false for a folder that was already there, so the error code
    // decides, not the return value.
    if (!ec) return {};
    return std::unexpected(SftpError::Local{ec});
}

}  // namespace

std::optional<std::string> local_folder_name(const std::string& local_dir) {
    // A path ending in a slash has an empty last component, so /home/u/docs// is cut to
    // /home/u/docs and gives docs. One character is always kept, which leaves / as it is, and
    // local_file_name finds no name in that.
    std::string trimmed = local_dir;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    return local_file_name(trimmed);
}

TextResult<TransferSummary> sftp_upload_dir(EventSink& events, SftpSessions& sessions,
                                            std::uint64_t session_id, std::string local_dir,
                                            std::string remote_parent, std::stop_token stop) {
    auto entry = sessions.find(session_id);
    if (!entry) return fail(entry.error().text());
    auto root_name = local_folder_name(local_dir);
    if (!root_name) return fail(std::string(NO_FOLDER_NAME));
    auto remote_root = join_child_name(remote_parent, *root_name);
    if (!remote_root) return fail(remote_root.error().text());
    // Walked before anything is made remotely, so a source that is refused leaves the remote side
    // untouched.
    auto walk = collect_local_tree(local_dir, *root_name);
    if (!walk) return fail(walk.error().text());
    auto& browser = *(*entry)->browser;
    // The folders must exist before files are sent into them. This also reads walk->dirs before
    // the walk is moved away below.
    if (auto made = create_remote_tree(
            [&](const std::string& path) { return ensure_remote_folder(browser, path); },
            *remote_root, walk->dirs);
        !made)
        return fail(made.error().text());
    return transfer_tree(events, *entry, session_id, Direction::Upload, *root_name,
                         std::move(*walk), local_dir, *remote_root, std::move(stop));
}

TextResult<TransferSummary> sftp_download_dir(EventSink& events, SftpSessions& sessions,
                                              std::uint64_t session_id, std::string remote_dir,
                                              std::string local_parent, std::stop_token stop) {
    auto entry = sessions.find(session_id);
    if (!entry) return fail(entry.error().text());
    std::string remote_root = remote_dir;
    while (!remote_root.empty() && remote_root.back() == '/') remote_root.pop_back();
    if (remote_root.empty()) return fail(std::string(NO_FOLDER_NAME));
    auto slash = remote_root.rfind('/');
    std::string root_name =
        slash == std::string::npos ? remote_root : remote_root.substr(slash + 1);
    auto local_root = join_local_relative(local_parent, root_name);
    if (!local_root) return fail(SftpError(SftpError::InvalidPath{root_name}).text());

    TreeWalk walk;
    // stop is copied here, not moved, because the transfer needs it again.
    auto walked = walk_remote_for_download(*(*entry)->browser, remote_root, root_name, walk,
                                           {&(*entry)->cancel, stop});
    if (!walked) return fail(walked.error().text());
    // No local folder has been made yet, so there is nothing to undo.
    if (*walked == WalkEnd::Stopped) {
        TransferSummary stopped;
        stopped.cancelled = true;
        return stopped;
    }
    // Every folder is checked before it is made, so none lands outside the local root.
    if (auto made = make_local_folder(*local_root); !made) return fail(made.error().text());
    // make_local_folder creates missing parents, so the loop does not depend on the order of
    // walk.dirs. A refused name ends the command before any file is copied, with the folders made
    // so far left in place.
    for (const auto& dir : walk.dirs) {
        auto path = join_local_relative(*local_root, dir);
        if (!path) return fail(SftpError(SftpError::InvalidPath{dir}).text());
        if (auto made = make_local_folder(*path); !made) return fail(made.error().text());
    }
    return transfer_tree(events, *entry, session_id, Direction::Download, root_name,
                         std::move(walk), *local_root, remote_root, std::move(stop));
}

}  // namespace zorva::sftp
