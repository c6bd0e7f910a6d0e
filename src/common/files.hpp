// Writing to a file descriptor whole. Any thread.
#pragma once

#include <string_view>

namespace zorva {

// Writes every byte, again after an interrupted or partial write: 0 on success, else errno (EIO
// for a write that took no bytes).
int write_all(int fd, std::string_view bytes);

}  // namespace zorva
