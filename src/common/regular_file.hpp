// Local files whose contents are read: regular files only. The open never blocks, so a FIFO,
// a socket or a device named by the user is refused instead of holding the caller. Any thread.
#pragma once

#include <string>

#include "common/error.hpp"
#include "common/unique_fd.hpp"

namespace zorva {

inline constexpr const char* NOT_REGULAR_FILE_PREFIX = "not a regular file: ";

// A descriptor for reading (blocking reads from here on); fails with "could not open {path}:
// {reason}" or "not a regular file: {path}".
TextResult<UniqueFd> open_regular_file(const std::string& path);

}  // namespace zorva
