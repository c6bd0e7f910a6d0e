#include "sftp/listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <deque>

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

namespace {

std::uint32_t file_type(const FileAttributes& a) {
    return a.permissions ? (*a.permissions & MODE_TYPE_MASK) : 0;
}

// The entry's path; a name that cannot be joined is put after a "/" as it is.
std::string entry_path(std::string_view folder, std::string_view name) {
    auto joined = join_child_name(folder, name);
    return joined ? std::move(*joined) : fmt::format("{}/{}", folder, name);
}

bool listed(const NameEntry& n) {
    return n.name != "." && n.name != "..";
}

}  // namespace

ClientResult<std::vector<FileEntry>> list_remote_folder(SftpClient& client, std::string_view path,
                                                        std::stop_token stop) {
    // Links are followed with stat requests sent as soon as their batch arrives, so they travel
    // while the rest of the folder is read; at most LINK_STATS_IN_FLIGHT wait at once, and the
    // answers are taken in order.
    std::deque<StatRequest> in_flight;
    std::vector<ClientResult<FileAttributes>> targets;  // one per link, in listing order
    auto take_oldest = [&] {
        targets.push_back(in_flight.front().wait());
        in_flight.pop_front();
    };
    auto names = client.list_dir(
        path,
        [&](std::span<const NameEntry> batch) {
            for (const auto& n : batch) {
                if (!listed(n) || file_type(n.attrs) != MODE_SYMLINK) continue;
                if (in_flight.size() >= LINK_STATS_IN_FLIGHT) take_oldest();
                in_flight.push_back(client.begin_stat(entry_path(path, n.name)));
            }
        },
        std::move(stop));
    if (!names) return std::unexpected(names.error());
    while (!in_flight.empty()) take_oldest();

    std::vector<FileEntry> entries;
    entries.reserve(names->size());
    std::size_t next_target = 0;
    for (auto& n : *names) {
        if (!listed(n)) continue;
        FileEntry e;
        e.path = entry_path(path, n.name);
        const auto type = file_type(n.attrs);
        e.is_dir = type == MODE_DIR;
        e.is_symlink = type == MODE_SYMLINK;
        FileAttributes shown = n.attrs;
        if (e.is_symlink) {
            // A dangling or unreadable link is listed with its own attributes.
            const auto& target = targets[next_target++];
            if (target) {
                e.is_dir = target->permissions && (*target->permissions & MODE_DIR) == MODE_DIR;
                shown.size = target->size;
                shown.mtime = target->mtime;
            }
        }
        e.size = e.is_dir ? std::nullopt : shown.size;
        e.modified = format_mtime(shown.mtime);
        e.permissions = n.attrs.permissions;  // a link keeps its own
        if (e.permissions) e.rwx = mode_to_rwx(*e.permissions, e.is_dir, e.is_symlink);
        e.name = std::move(n.name);
        entries.push_back(std::move(e));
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
