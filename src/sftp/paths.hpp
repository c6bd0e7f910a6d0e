// Remote paths as the server uses them: "/"-separated texts that the core never normalises
// beyond joining a folder and one name. Pure; any thread.
#pragma once

#include <expected>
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

}  // namespace zorva::sftp
