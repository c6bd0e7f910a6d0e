#include "sftp/edit_copies.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "common/platform.hpp"
#include "common/text.hpp"
#include "sftp/local_files.hpp"
#include "sftp/paths.hpp"

namespace zorva::sftp {

namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> next_scratch_number{0};

// Names a foreign user may have taken in a shared temporary folder are skipped, up to a limit.
constexpr int MAX_SCRATCH_ATTEMPTS = 1000;

// Equal paths by their components; empty components (from trailing or doubled separators) do not
// count, so "/tmp/" and "/tmp" name the same folder.
bool same_components(const fs::path& a, const fs::path& b) {
    auto ia = a.begin(), ib = b.begin();
    for (;;) {
        while (ia != a.end() && ia->empty()) ++ia;
        while (ib != b.end() && ib->empty()) ++ib;
        if (ia == a.end() || ib == b.end()) return ia == a.end() && ib == b.end();
        if (*ia != *ib) return false;
        ++ia;
        ++ib;
    }
}

}  // namespace

SftpResult<fs::path> make_edit_scratch_dir() {
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec) return std::unexpected(SftpError::Local{ec});
    std::string prefix = std::string(EDIT_SCRATCH_PREFIX) + std::to_string(::getpid()) + "-";
    for (int attempt = 0;; ++attempt) {
        fs::path dir = temp / (prefix + std::to_string(next_scratch_number.fetch_add(1)));
        if (::mkdir(dir.c_str(), 0700) == 0) return dir;
        if (errno != EEXIST || attempt + 1 >= MAX_SCRATCH_ATTEMPTS)
            return std::unexpected(
                SftpError::Local{std::error_code(errno, std::generic_category())});
    }
}

std::optional<fs::path> edit_scratch_dir_of(const fs::path& path) {
    fs::path dir = path.parent_path();
    std::string name = dir.filename().native();
    if (!is_valid_utf8(name) || name.size() < 11 || !name.starts_with(EDIT_SCRATCH_PREFIX))
        return std::nullopt;
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    if (ec || !same_components(dir.parent_path(), temp)) return std::nullopt;
    return dir;
}

TextResult<std::string> local_edit_path(const std::string& name) {
    std::string_view trimmed = trim(name);
    if (!is_local_name(trimmed)) return fail("`" + std::string(trimmed) + "` is not a file name");
    auto dir = make_edit_scratch_dir();
    if (!dir) return fail("could not make a scratch directory: " + dir.error().text());
    return local_path_text((*dir / fs::path(std::string(trimmed))).native());
}

TextResult<void> local_open_file(const std::string& path) {
    if (!edit_scratch_dir_of(path)) return fail(std::string(NOT_AN_EDIT_COPY_OPEN));
    struct stat st {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return fail(local_path_text(path) + " is not there any more");
    auto failure = [&](const std::string& why) {
        return fail("could not open " + local_path_text(path) + ": " + why);
    };
    // A copy of a remote file is never executable, whatever mode the download gave it. A link
    // is left alone: its target is not ours to change.
    struct stat own {};
    if (::lstat(path.c_str(), &own) == 0 && S_ISREG(own.st_mode) && (own.st_mode & 07777) != 0600 &&
        ::chmod(path.c_str(), 0600) != 0)
        return failure(std::strerror(errno));
    auto opener = platform().opener;
    if (!opener) return failure("there is no desktop to open it with");
    // The opener starts the application and returns; the application's process is not ours to
    // wait for.
    if (auto opened = opener->open_path(path); !opened) return failure(opened.error());
    return {};
}

TextResult<void> local_edit_discard(const std::string& path) {
    auto dir = edit_scratch_dir_of(path);
    if (!dir) return fail(std::string(NOT_AN_EDIT_COPY_DISCARD));
    auto failure = [&](const std::string& why) {
        return fail("could not clean up " + local_path_text(dir->native()) + ": " + why);
    };
    // The whole folder goes; one that is already gone is a failure, as the page expects of a
    // second discard.
    struct stat st {};
    if (::lstat(dir->c_str(), &st) != 0) return failure(std::strerror(errno));
    std::error_code ec;
    fs::remove_all(*dir, ec);
    if (ec) return failure(ec.message());
    return {};
}

}  // namespace zorva::sftp
