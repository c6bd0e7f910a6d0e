// Local files whose contents are read or written: regular files only. The open never blocks, so
// a FIFO, a socket or a device named by the user is refused instead of holding the caller. Any
// thread.
#pragma once

#include <sys/types.h>

#include <string>

#include "common/error.hpp"
#include "common/unique_fd.hpp"

namespace zorva {

inline constexpr const char* NOT_A_REGULAR_FILE = "not a regular file";
inline constexpr const char* NOT_REGULAR_FILE_PREFIX = "not a regular file: ";

// Opens `path` (`flags` as for open(2); the descriptor answered blocks again as usual). Anything
// but a regular file fails with NOT_A_REGULAR_FILE, any other failure with the system's text; a
// path holding a NUL byte fails as an invalid argument rather than naming a shorter path.
TextResult<UniqueFd> open_regular_file(const std::string& path, int flags, mode_t mode = 0);

// The same for reading, the failure naming the path: "could not open {path}: {reason}" or
// "not a regular file: {path}".
TextResult<UniqueFd> open_regular_file(const std::string& path);

}  // namespace zorva
