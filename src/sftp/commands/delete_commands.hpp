// Command bodies that delete on the remote machine: sftp_delete (one file, link or empty
// folder) and sftp_delete_dir (a whole tree: walked first, refused as soon as the walk meets
// more than MAX_TREE_ENTRIES files and folders, files removed with up to REMOVES_IN_FLIGHT
// requests out, then the folders one at a time, deepest first; the walk ends early on the
// session's cancel flag or the command's stop, removing nothing; so do the removals). Both run
// as runtime tasks through the session's browsing client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "sftp/records.hpp"
#include "sftp/session.hpp"
#include "sftp/tree_walk.hpp"

namespace zorva::sftp {

inline constexpr std::size_t REMOVES_IN_FLIGHT = 8;

// What a tree delete removes: files (everything that is not a folder, in walk order) and
// folders (the given one first, every folder before those inside it).
struct DeleteWalk {
    std::vector<std::string> files;
    std::vector<std::string> dirs;
};

TextResult<void> sftp_delete(SftpSessions& sessions, std::uint64_t session_id, std::string path,
                             bool is_dir, bool is_symlink);
TextResult<DeleteSummary> sftp_delete_dir(SftpSessions& sessions, std::uint64_t session_id,
                                          std::string path, std::stop_token stop = {});

}  // namespace zorva::sftp
