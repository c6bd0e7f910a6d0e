// Remote paths as the server uses them: "/"-separated texts that the core never normalises
// beyond joining a folder and one name; and the one rule for remote names that become local
// path components. Pure; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sftp/sftp_error.hpp"

namespace zorva::sftp {

// True for a single remote file name: not empty, neither "." nor "..", and no "/".
bool is_remote_file_name(std::string_view name);

// The folder joined with one checked name ("/" added unless the folder already ends with one;
// an empty folder gives "/name"). A refused name is SftpError::InvalidPath.
std::expected<std::string, SftpError> join_child_name(std::string_view folder,
                                                      std::string_view name);

// The same joining rule without any check; an empty name gives the folder unchanged.
std::string join_remote_path(std::string_view folder, std::string_view name);

// True for a name that may become exactly one local path component: not empty, neither "." nor
// "..", and without "/", "\\", ":" or NUL. The same on every platform, so a remote tree that
// copies on one copies on all, and no server-chosen name can climb out of the chosen folder.
bool is_local_name(std::string_view name);

// The local folder joined with each "/"-separated piece of `relative`, every piece checked with
// is_local_name; nothing when a piece is refused.
std::optional<std::string> join_local_relative(std::string_view folder, std::string_view relative);

}  // namespace zorva::sftp
