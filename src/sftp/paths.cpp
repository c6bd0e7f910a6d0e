/*
 * Checks names and joins them to folders, for remote paths and for local ones. The remote joins
 * share one slash rule in joined(), while the local join checks its relative path piece by piece
 * as it appends.
 */
#include "sftp/paths.hpp"

#include <fmt/format.h>

#include "sftp/sftp_error.hpp"

namespace zorva::sftp {

bool is_remote_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

namespace {
std::string joined(std::string_view folder, std::string_view name) {
    if (!folder.empty() && folder.back() == '/') return fmt::format("{}{}", folder, name);
    return fmt::format("{}/{}", folder, name);
}
}  // namespace

std::expected<std::string, SftpError> join_child_name(std::string_view folder,
                                                      std::string_view name) {
    if (!is_remote_file_name(name))
        return std::unexpected(
            SftpError(SftpError::InvalidPath{fmt::format("`{}` is not a valid file name", name)}));
    return joined(folder, name);
}

bool is_local_name(std::string_view name) {
    // The length 4 is given because the literal holds a NUL, where a view built from the pointer
    // alone would end.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::optional<std::string> join_local_relative(std::string_view folder, std::string_view relative) {
    std::string out(folder);
    for (;;) {
        auto slash = relative.find('/');
        auto piece = relative.substr(0, slash);
        // "a/b" passes as "a", then "b"; "a//b", "/a", "a/" and an empty text are refused, since
        // each yields an empty piece.
        if (!is_local_name(piece)) return std::nullopt;
        // An empty folder gets no slash, so the result stays relative.
        if (!out.empty() && out.back() != '/') out += '/';
        out += piece;
        if (slash == std::string_view::npos) return out;
        relative.remove_prefix(slash + 1);
    }
}

std::string join_remote_path(std::string_view folder, std::string_view name) {
    if (name.empty()) return std::string(folder);
    return joined(folder, name);
}

}  // namespace zorva::sftp
