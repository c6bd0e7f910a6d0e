// The walks of a folder transfer and the folders it makes: the local tree of an upload, the
// remote tree of a download (one listing at a time through the browsing client), the file limit,
// and the remote folders made level by level with up to MKDIRS_IN_FLIGHT requests out. Also the
// remote walk the tree delete uses. Blocking; any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sftp/protocol/client.hpp"
#include "sftp/records.hpp"
#include "sftp/session_stop.hpp"
#include "sftp/sftp_error.hpp"

namespace zorva::sftp {

inline constexpr std::size_t MAX_KEPT_FAILURES = 20;
inline constexpr std::size_t MKDIRS_IN_FLIGHT = 8;

// The failures of a folder transfer or tree delete: all counted, the first MAX_KEPT_FAILURES
// kept in the order booked. Any thread; the lock is held for one append or copy.
struct FailureBook {
    std::atomic<std::uint64_t> count{0};
    std::mutex mutex;
    std::vector<TransferFailure> kept;

    void add(const std::string& path, std::string reason) {
        count.fetch_add(1);
        std::lock_guard lock(mutex);
        if (kept.size() < MAX_KEPT_FAILURES) kept.push_back({path, std::move(reason)});
    }
    std::vector<TransferFailure> copy() {
        std::lock_guard lock(mutex);
        return kept;
    }
};

// One file to copy; `relative_path` is "/"-separated below the copied folder.
struct TreeFileJob {
    std::string relative_path;
    std::optional<std::uint32_t> permissions;  // remote walks only
    std::optional<std::uint32_t> modified;     // seconds since 1970
    std::uint64_t size = 0;
};

// What a walk found: folders in walk order (every folder before those inside it), the files,
// their total size, the links left out and the FIFOs, sockets and devices left out (a remote
// one would hold the server in its open, a local one the reader).
struct TreeWalk {
    std::vector<std::string> dirs;
    std::vector<TreeFileJob> files;
    std::uint64_t total_bytes = 0;
    std::uint64_t skipped = 0;
    std::uint64_t skipped_special = 0;
};

// "{relative}/{name}", or the name alone at the root.
std::string join_relative(const std::string& relative, const std::string& name);

// Walks a local folder without following links (each is counted in `skipped`); only regular
// files are queued, other kinds are counted in `skipped_special`. Sizes and times come from one
// lstat per entry, no file is opened. Fails with the system's error (Local), and as soon as the
// walk passes a limit: TooManyFiles past MAX_TREE_ENTRIES files, TooManyWalked past
// MAX_WALKED_ENTRIES entries, TooManyPathBytes past MAX_WALK_PATH_BYTES of the paths it keeps,
// all naming `root_name`.
SftpResult<TreeWalk> collect_local_tree(const std::string& dir, const std::string& root_name);

enum class WalkEnd { Complete, Stopped };

// Lists `path` and, depth first, every folder below it, one listing at a time, on an explicit
// stack, so a server whose every folder holds another cannot exhaust the thread's stack. `tally`
// sees each entry but "." and ".." with its full path as its batch of names arrives, before the
// walk holds it, and may refuse the tree (its failure ends the walk), so the entries and path
// bytes a walk holds stay bounded (a frame keeps each entry's name until its folder is done).
// `visit` then sees each entry in listing order with its full path and its path relative to the
// walk's start, and answers whether to enter it; an entered folder is walked before the next
// entry of its parent. Kinds come from the listing alone; nothing is stat-ed. A listing holding
// a path longer than MAX_REMOTE_PATH fails the walk before any of its entries is visited; a stop
// seen before a listing or during one (between batches or while one is awaited) ends the walk
// as Stopped.
using RemoteTally = std::function<SftpResult<void>(const NameEntry&, const std::string& full)>;
using RemoteVisit =
    std::function<bool(const NameEntry&, const std::string& full, const std::string& relative)>;
SftpResult<WalkEnd> walk_remote_tree(SftpClient& browser, const std::string& path,
                                     const std::string& relative, const RemoteTally& tally,
                                     const RemoteVisit& visit, const SessionStop& stop = {});

// The download walk: folders entered, links counted in `skipped`, FIFOs, sockets and devices in
// `skipped_special`, regular files and entries listed without a kind queued. Refuses the tree as
// soon as its listings pass a limit, as collect_local_tree does (each entry's name and full path
// counted toward MAX_WALK_PATH_BYTES).
SftpResult<WalkEnd> walk_remote_for_download(SftpClient& browser, const std::string& path,
                                             const std::string& root_name, TreeWalk& walk,
                                             const SessionStop& stop = {});

// Makes one remote folder, accepting one that exists (or a link to one). Fails with
// FolderNotMade.
SftpResult<void> ensure_remote_folder(SftpClient& browser, const std::string& path);

// Makes the root, then the folders of `dirs` (relative to it) level by level, at most
// MKDIRS_IN_FLIGHT at once; a level starts when the one before is done. The failure started
// first in the first failing level is the answer; that level still finishes, no deeper one starts.
using EnsureFolder = std::function<SftpResult<void>(const std::string& path)>;
SftpResult<void> create_remote_tree(const EnsureFolder& ensure, const std::string& root,
                                    const std::vector<std::string>& dirs);

}  // namespace zorva::sftp
