#include "common/private_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

namespace zorva {

namespace {
// Takes every right away from group and others; the owner's rights stay as they are, so a
// read-only store stays read-only.
std::error_code drop_others(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return {errno, std::generic_category()};
    if ((st.st_mode & 077) == 0) return {};
    if (::chmod(p.c_str(), st.st_mode & 07700) != 0) return {errno, std::generic_category()};
    return {};
}
}  // namespace

std::error_code make_private_dir(const std::filesystem::path& dir) {
    // Walk up to the first folder that exists, then create downwards with 0700, so no folder
    // of ours is ever open for a moment.
    std::vector<std::filesystem::path> missing;
    for (auto p = dir; !p.empty(); p = p.parent_path()) {
        std::error_code ec;
        if (std::filesystem::exists(p, ec)) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            return {errno, std::generic_category()};
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return {errno, std::generic_category()};
    if (!S_ISDIR(st.st_mode)) return {ENOTDIR, std::generic_category()};
    return drop_others(dir);
}

std::error_code make_private_file(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return errno == ENOENT ? std::error_code{}
                               : std::error_code{errno, std::generic_category()};
    if (!S_ISREG(st.st_mode)) return {};
    return drop_others(file);
}

}  // namespace zorva
