#include "common/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>

#include "common/regular_file.hpp"
#include "common/unique_fd.hpp"

namespace zorva {

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::string SaveFault::text() const {
    return not_regular ? std::string(NOT_A_REGULAR_FILE) : std::string(std::strerror(err));
}

// A failing stat is left to the rename, which meets the same cause.
SaveResult check_replaceable(const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return std::unexpected(SaveFault{.not_regular = true});
    return {};
}

namespace {

std::unexpected<SaveFault> system_fault(int err) {
    return std::unexpected(SaveFault{.err = err});
}

// A rename asks only for the folder's write right, so a save asks for the file's as well: a file
// the user may not write (a read-only one, one on a read-only mount) is refused as an in-place
// write would refuse it, for the effective user. No file there, nothing to refuse.
SaveResult check_writable(const std::string& target) {
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return {};
    return system_fault(errno);
}

// A name in the target's folder that no other writer picks (process, counter and a random
// part), short whatever the target's own name is: a name of NAME_MAX bytes plus a suffix would
// not fit.
std::string temp_name_for(const std::string& target) {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    auto slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    return fmt::format("{}.zorva-{:x}-{:x}-{:06x}.tmp", folder, ::getpid(), counter.fetch_add(1),
                       random() & 0xffffffu);
}

int sync_fd(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

SaveResult rename_into_place(const std::string& from, const std::string& to, bool replace) {
    if (replace) {
        if (auto ok = check_replaceable(to); !ok) return ok;
        if (::rename(from.c_str(), to.c_str()) != 0) return system_fault(errno);
        return {};
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err != EINVAL && err != ENOSYS) return system_fault(err);
    // A file system without the flag: a hard link fails as well when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) return system_fault(errno);
    ::unlink(from.c_str());
    return {};
}

}  // namespace

SaveResult place_file(const std::string& temp, const std::string& target, SaveChoices choices) {
    if (choices.sync) {
        UniqueFd fd(::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) return system_fault(errno);
        if (int err = sync_fd(fd.get())) return system_fault(err);
    }
    return rename_into_place(temp, target, choices.replace);
}

SaveResult save_file(const std::string& target, std::string_view content, SaveChoices choices,
                     std::optional<mode_t> mode) {
    return save_file(
        target, [content](int fd) { return write_all(fd, content); }, choices, mode);
}

SaveResult save_file(const std::string& target, const ContentWriter& write_content,
                     SaveChoices choices, std::optional<mode_t> mode) {
    // Refused before anything is written; checked again at the rename.
    if (choices.replace) {
        if (auto ok = check_replaceable(target); !ok) return ok;
        if (auto ok = check_writable(target); !ok) return ok;
    }
    // Created no more open than its final rights, and given them before the first byte, so a
    // private file is never readable by others while it is written.
    const mode_t permissions = mode ? *mode & 0777 : 0666;
    std::string temp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = temp_name_for(target);
        fd = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions));
        if (!fd && errno != EEXIST) return system_fault(errno);
    }
    if (!fd) return system_fault(EEXIST);

    int err = 0;
    if (mode && ::fchmod(fd.get(), permissions) != 0) err = errno;
    if (!err) err = write_content(fd.get());
    // Set-id and sticky bits go on after the content: an unprivileged write clears them.
    if (!err && mode && (*mode & 07000) != 0 && ::fchmod(fd.get(), *mode & 07777) != 0) err = errno;
    // Synced through the writing descriptor: the mode given may not let the file be opened again.
    if (!err && choices.sync) err = sync_fd(fd.get());
    // A delayed write error (a full disk on some file systems) shows only at close.
    if (!err) {
        err = fd.close_now();
        if (err == EINTR) err = 0;
    }
    SaveResult placed = err ? system_fault(err) : SaveResult{};
    if (placed && choices.replace) placed = check_writable(target);
    if (placed) placed = rename_into_place(temp, target, choices.replace);
    if (!placed) {
        fd.reset();
        ::unlink(temp.c_str());
    }
    return placed;
}

SaveResult save_user_file(const std::string& path, std::string_view content) {
    if (path.empty()) return system_fault(ENOENT);
    if (path.find('\0') != std::string::npos) return system_fault(EINVAL);

    // A link to a file is written through, as an in-place write would, not replaced; a dangling
    // one is replaced by the file. The link is followed by the kernel (an O_PATH open, which
    // touches no device), so its rules on following links, such as another user's link in a
    // shared sticky folder, refuse what an in-place open would have refused.
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        UniqueFd followed(::open(path.c_str(), O_PATH | O_CLOEXEC));
        if (!followed) {
            if (errno != ENOENT) return system_fault(errno);
        } else {
            std::error_code ec;
            auto resolved =
                std::filesystem::read_symlink(fmt::format("/proc/self/fd/{}", followed.get()), ec);
            if (ec) return system_fault(ec.value());
            target = resolved.string();
        }
    }
    // The file keeps the rights it had; a new one gets the usual ones, less the umask.
    std::optional<mode_t> keep_mode;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) keep_mode = st.st_mode & 07777;
    return save_file(target, content, {.sync = true, .replace = true}, keep_mode);
}

}  // namespace zorva
