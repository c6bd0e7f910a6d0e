#include "common/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace zorva {

TextResult<UniqueFd> open_regular_file(const std::string& path, int flags, mode_t mode) {
    if (path.find('\0') != std::string::npos) return fail(std::strerror(EINVAL));
    // O_NONBLOCK: opening a FIFO would otherwise wait for its other end.
    UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
    if (!fd) {
        int err = errno;
        // A FIFO opened for writing with no reader, or a device with no device behind it.
        struct stat st {};
        if ((err == ENXIO || err == ENODEV) && ::stat(path.c_str(), &st) == 0 &&
            !S_ISREG(st.st_mode))
            return fail(std::string(NOT_A_REGULAR_FILE));
        return fail(std::strerror(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail(std::string(NOT_A_REGULAR_FILE));
    int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return fail(std::strerror(errno));
    return fd;
}

TextResult<UniqueFd> open_regular_file(const std::string& path) {
    auto fd = open_regular_file(path, O_RDONLY);
    if (fd) return fd;
    if (fd.error() == NOT_A_REGULAR_FILE) return fail(NOT_REGULAR_FILE_PREFIX + path);
    return fail("could not open " + path + ": " + fd.error());
}

}  // namespace zorva
