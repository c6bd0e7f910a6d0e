#include "sftp/listing.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <numeric>

#include "sftp/paths.hpp"

namespace zorva::sftp {

std::string mode_to_rwx(std::uint32_t p, bool is_dir, bool is_symlink) {
    auto exec = [&](std::uint32_t x, std::uint32_t special, char both, char special_only) {
        bool has_x = (p & x) != 0, has_special = (p & special) != 0;
        if (has_x && has_special) return both;
        if (has_special) return special_only;
        return has_x ? 'x' : '-';
    };
    std::string s(10, '-');
    s[0] = is_symlink ? 'l' : is_dir ? 'd' : '-';
    s[1] = (p & 0400) ? 'r' : '-';
    s[2] = (p & 0200) ? 'w' : '-';
    s[3] = exec(0100, 04000, 's', 'S');
    s[4] = (p & 0040) ? 'r' : '-';
    s[5] = (p & 0020) ? 'w' : '-';
    s[6] = exec(0010, 02000, 's', 'S');
    s[7] = (p & 0004) ? 'r' : '-';
    s[8] = (p & 0002) ? 'w' : '-';
    s[9] = exec(0001, 01000, 't', 'T');
    return s;
}

std::optional<std::string> format_mtime(std::optional<std::uint32_t> seconds) {
    if (!seconds) return std::nullopt;
    using namespace std::chrono;
    const auto days = static_cast<int>(*seconds / 86400);
    const std::uint32_t rest = *seconds % 86400;
    const year_month_day date{sys_days{} + std::chrono::days{days}};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       rest / 3600, rest / 60 % 60, rest % 60);
}

std::string octal_text(std::uint32_t permissions) {
    return fmt::format("{:04o}", permissions & 07777);
}

std::string unicode_lower(std::string_view text) {
    // ASCII names (the common case) need no Unicode tables; the result is the same.
    if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // The root locale: no language-specific rules (no Turkish dotless i), whatever the process's
    // locale is.
    std::string out;
    icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

namespace {

// Folders first, then the lower-cased names byte by byte (a common prefix puts the shorter first).
bool sorts_before(bool a_dir, std::string_view a_key, bool b_dir, std::string_view b_key) {
    if (a_dir != b_dir) return a_dir;
    return a_key < b_key;  // std::string_view compares unsigned bytes (char_traits<char>)
}

}  // namespace

bool compare_listing_entries(const FileEntry& a, const FileEntry& b) {
    return sorts_before(a.is_dir, unicode_lower(a.name), b.is_dir, unicode_lower(b.name));
}

void sort_listing(std::vector<FileEntry>& entries) {
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& e : entries) keys.push_back(unicode_lower(e.name));
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return sorts_before(entries[a].is_dir, keys[a], entries[b].is_dir, keys[b]);
    });
    std::vector<FileEntry> sorted;
    sorted.reserve(entries.size());
    for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

namespace {

std::uint32_t file_type(const FileAttributes& a) {
    return a.permissions ? (*a.permissions & MODE_TYPE_MASK) : 0;
}

}  // namespace

namespace {

// Fills in what following a link found: whether it leads to a folder, and the target's size and
// time (the permissions stay the link's own). A dangling or unreadable link stays as it is.
void apply_target(FileEntry& e, const ClientResult<FileAttributes>& target) {
    if (!target) return;
    e.is_dir = target->permissions && (*target->permissions & MODE_TYPE_MASK) == MODE_DIR;
    e.size = e.is_dir ? std::nullopt : target->size;
    e.modified = format_mtime(target->mtime);
    if (e.permissions) e.rwx = mode_to_rwx(*e.permissions, e.is_dir, e.is_symlink);
}

}  // namespace

ClientResult<std::vector<FileEntry>> list_remote_folder(SftpClient& client, std::string_view path) {
    auto names = client.list_dir(path);
    if (!names) return std::unexpected(names.error());
    std::vector<FileEntry> entries;
    entries.reserve(names->size());
    std::vector<std::size_t> links;
    for (auto& n : *names) {
        if (n.name == "." || n.name == "..") continue;
        FileEntry e;
        auto joined = join_child_name(path, n.name);
        e.path = joined ? std::move(*joined) : fmt::format("{}/{}", path, n.name);
        const auto type = file_type(n.attrs);
        e.is_dir = type == MODE_DIR;
        e.is_symlink = type == MODE_SYMLINK;
        e.size = e.is_dir ? std::nullopt : n.attrs.size;
        e.modified = format_mtime(n.attrs.mtime);
        e.permissions = n.attrs.permissions;
        if (e.permissions) e.rwx = mode_to_rwx(*e.permissions, e.is_dir, e.is_symlink);
        e.name = std::move(n.name);
        if (e.is_symlink) links.push_back(entries.size());
        entries.push_back(std::move(e));
    }
    // Links are followed with stat requests kept in flight a window at a time, answers taken in
    // order: a folder of links then costs a few round trips, not one per link.
    std::deque<std::pair<std::size_t, StatRequest>> in_flight;
    for (std::size_t next = 0; next < links.size() || !in_flight.empty();) {
        while (next < links.size() && in_flight.size() < LINK_STATS_IN_FLIGHT) {
            in_flight.emplace_back(links[next], client.begin_stat(entries[links[next]].path));
            ++next;
        }
        auto& [index, request] = in_flight.front();
        apply_target(entries[index], request.wait());
        in_flight.pop_front();
    }
    sort_listing(entries);
    return entries;
}

ClientResult<StatEntry> stat_remote_path(SftpClient& client, std::string_view path) {
    auto attrs = client.lstat(path);
    if (!attrs) return std::unexpected(attrs.error());
    StatEntry s;
    s.path = std::string(path);
    auto slash = path.rfind('/');
    s.name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    const auto type = file_type(*attrs);
    s.is_symlink = type == MODE_SYMLINK;
    s.is_dir = type == MODE_DIR;
    if (s.is_symlink) {
        if (auto target = client.readlink(path)) s.link_target = std::move(*target);
    }
    s.size = attrs->size;
    s.permissions = attrs->permissions;
    if (s.permissions) {
        s.octal = octal_text(*s.permissions);
        s.rwx = mode_to_rwx(*s.permissions, s.is_dir, s.is_symlink);
    }
    s.uid = attrs->uid;
    s.gid = attrs->gid;
    s.modified = format_mtime(attrs->mtime);
    return s;
}

}  // namespace zorva::sftp
