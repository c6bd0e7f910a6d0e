#include "sftp/local_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "common/files.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "sftp/listing_order.hpp"

namespace zorva::sftp {

namespace {

namespace fs = std::filesystem;

// A path holding a NUL byte cannot reach the system intact; it fails as the system would fail
// an invalid argument rather than naming a shorter path.
bool has_nul(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

std::string error_text(int err) {
    return std::strerror(err);
}

bool is_folder(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The listed folder's parent, or none for "/" and for a bare name. Trailing separators do not
// make a folder of their own: the parent of "/srv/" is "/".
std::optional<std::string> parent_text(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p == "/") return std::nullopt;
    fs::path parent = fs::path(p).parent_path();
    if (parent.empty()) return std::nullopt;
    return local_path_text(parent.native());
}

// The last second whose year still has four digits: 9999-12-31T23:59:59Z.
constexpr std::int64_t LAST_FOUR_DIGIT_SECOND = 253402300799;

}  // namespace

std::string local_path_text(std::string_view path) {
    return utf8_lossy(path);
}

std::optional<std::string> local_mtime_text(std::int64_t unix_seconds) {
    if (unix_seconds < 0 || unix_seconds > LAST_FOUR_DIGIT_SECOND) return std::nullopt;
    return format_utc(unix_seconds);
}

std::string start_folder() {
    const char* value = std::getenv("HOME");
    // USERPROFILE stands in only for a HOME that is not set at all.
    if (!value) value = std::getenv("USERPROFILE");
    if (value && is_folder(value)) return value;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec || cwd.empty()) return ".";
    return cwd.native();
}

SftpResult<LocalListing> list_local_dir(const std::string& path) {
    auto failed = [](int err) {
        return std::unexpected(SftpError::Local{std::error_code(err, std::generic_category())});
    };
    if (has_nul(path)) return failed(EINVAL);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
    if (!dir) return failed(errno);
    int dfd = ::dirfd(dir.get());

    std::vector<FileEntry> entries;
    // A read error ends the enumeration like its end: what was read is listed.
    while (const dirent* d = ::readdir(dir.get())) {
        std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat own {};
        if (::fstatat(dfd, d->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;
        bool is_link = S_ISLNK(own.st_mode);
        // A link is described by its target; a dangling one by itself.
        struct stat target {};
        const struct stat* used = &own;
        if (is_link && ::fstatat(dfd, d->d_name, &target, 0) == 0) used = &target;

        FileEntry e;
        e.name = local_path_text(name);
        e.path = local_path_text((fs::path(path) / fs::path(std::string(name))).native());
        e.is_dir = S_ISDIR(used->st_mode);
        e.is_symlink = is_link;
        if (!e.is_dir) e.size = static_cast<std::uint64_t>(used->st_size);
        e.modified = local_mtime_text(used->st_mtim.tv_sec);
        entries.push_back(std::move(e));
    }
    sort_listing(entries);

    LocalListing listing;
    listing.path = local_path_text(path);
    listing.parent = parent_text(path);
    listing.separator = "/";
    listing.entries = std::move(entries);
    return listing;
}

TextResult<LocalListing> local_list(const std::optional<std::string>& path) {
    // The path is listed exactly as given; only a blank one means the start folder.
    std::string listed = path && !trim(*path).empty() ? *path : start_folder();
    auto listing = list_local_dir(listed);
    if (!listing)
        return fail("could not read " + local_path_text(listed) + ": " + listing.error().text());
    return std::move(*listing);
}

TextResult<LocalFileStat> local_stat(const std::string& path) {
    struct stat st {};
    int err = has_nul(path) ? EINVAL : (::stat(path.c_str(), &st) == 0 ? 0 : errno);
    if (err) return fail("could not read " + local_path_text(path) + ": " + error_text(err));
    LocalFileStat out;
    out.size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0)
        out.modified_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                          static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
    return out;
}

TextResult<void> local_mkdir(const std::string& dir, const std::string& name) {
    std::string_view trimmed = trim(name);
    if (trimmed.empty()) return fail(std::string(FOLDER_NEEDS_NAME));
    if (trimmed.find_first_of("/\\") != std::string_view::npos || trimmed == "." || trimmed == "..")
        return fail(std::string(NAME_IS_A_PATH));
    std::string joined = (fs::path(dir) / fs::path(std::string(trimmed))).native();
    // Exactly one folder: no parents, and an existing name is a failure.
    int err = has_nul(joined) ? EINVAL : (::mkdir(joined.c_str(), 0777) == 0 ? 0 : errno);
    if (err) return fail("could not create " + local_path_text(joined) + ": " + error_text(err));
    return {};
}

TextResult<std::string> local_save_text(const std::string& path, const std::string& contents) {
    // The atomic save: a full disk or a quota leaves the old file whole, not truncated.
    if (auto saved = save_user_file(path, contents); !saved)
        return fail("could not write " + local_path_text(path) + ": " + saved.error().text());
    return path;
}

}  // namespace zorva::sftp
