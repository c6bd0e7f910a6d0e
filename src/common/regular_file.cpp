#include "common/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace zorva {

TextResult<UniqueFd> open_regular_file(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return fail("could not open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail("could not open " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(NOT_REGULAR_FILE_PREFIX + path);
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace zorva
