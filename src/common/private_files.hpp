// Folders and files that hold the user's data: readable by the owner only, whatever the umask,
// and tightened when an older run left them open to other local users. Any thread.
#pragma once

#include <filesystem>
#include <system_error>

namespace zorva {

// Creates `dir` and its missing parents (the ones created here 0700) and takes every right of
// group and others away from `dir` itself (0755 becomes 0700). A symbolic link at `dir` is
// followed, as the store's own path is.
std::error_code make_private_dir(const std::filesystem::path& dir);

// Takes every right of group and others away from an existing regular file (0644 becomes
// 0600); a missing file, or anything else at the path, is left to the caller.
std::error_code make_private_file(const std::filesystem::path& file);

}  // namespace zorva
