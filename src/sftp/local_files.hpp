// The local side of the file browser: listing a folder in the remote listing's form and order,
// one file's size and modification time, a new folder, and writing a text file (the atomic save
// of common/files.hpp). Quick
// synchronous command bodies for the UI thread; they keep no state. Local paths reach the page
// as text with bytes that are not UTF-8 replaced by U+FFFD.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"
#include "sftp/records.hpp"
#include "sftp/sftp_error.hpp"

namespace zorva::sftp {

inline constexpr const char* FOLDER_NEEDS_NAME = "the folder needs a name";
inline constexpr const char* NAME_IS_A_PATH = "that is a path, not a folder name";

// A local path as text for answers and failure texts.
std::string local_path_text(std::string_view path);

// The folder the local pane opens in: $HOME, or $USERPROFILE only when HOME is not set at all,
// if it names a folder; else the current folder; else ".".
std::string start_folder();

// One folder's entries (links followed for their data, dangling ones described by themselves,
// unreadable entries left out), sorted for display. The failure is the system's error (Local).
SftpResult<LocalListing> list_local_dir(const std::string& path);

// The modification-time text of a listing entry: none before 1970 or past year 9999.
std::optional<std::string> local_mtime_text(std::int64_t unix_seconds);

// Command bodies.
TextResult<LocalListing> local_list(const std::optional<std::string>& path);
TextResult<LocalFileStat> local_stat(const std::string& path);
TextResult<void> local_mkdir(const std::string& dir, const std::string& name);
TextResult<std::string> local_save_text(const std::string& path, const std::string& contents);

}  // namespace zorva::sftp
