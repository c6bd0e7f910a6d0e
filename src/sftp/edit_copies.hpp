// Edit copies: a remote file is downloaded into a fresh scratch folder directly inside the system
// temporary folder ("zorva-edit-<pid>-<n>"), opened with the desktop's application, watched by
// the page and finally discarded with its folder. Quick synchronous command bodies for the UI
// thread; the only state is the process-wide sequence counter.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "sftp/sftp_error.hpp"

namespace zorva::sftp {

inline constexpr const char* EDIT_SCRATCH_PREFIX = "zorva-edit-";
inline constexpr const char* NOT_AN_EDIT_COPY_OPEN =
    "only a file downloaded for editing can be opened this way";
inline constexpr const char* NOT_AN_EDIT_COPY_DISCARD = "that is not a file downloaded for editing";

// A new scratch folder, made exclusively (mode 0700) under the next free sequence number, so a
// folder someone else made under a predictable name is never used. Each attempt takes a number,
// whether it succeeds or not. The failure is the system's error (Local).
SftpResult<std::filesystem::path> make_edit_scratch_dir();

// The scratch folder an edit copy lies directly in, or none when the path is not an edit copy:
// its parent's name starts with "zorva-edit-" and the parent's parent is the temporary folder,
// compared component by component.
std::optional<std::filesystem::path> edit_scratch_dir_of(const std::filesystem::path& path);

// Command bodies. local_open_file goes through the installed `Opener` (common/platform.hpp).
TextResult<std::string> local_edit_path(const std::string& name);
TextResult<void> local_open_file(const std::string& path);
TextResult<void> local_edit_discard(const std::string& path);

}  // namespace zorva::sftp
