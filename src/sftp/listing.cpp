/*
 * Turns what an SFTP server reports about remote paths into the values a pane shows. A folder
 * listing reads names in batches, packs each entry into a compact row plus one shared text of
 * names, and queues a stat request for each link met on the way. Once the reading ends, the link
 * answers are merged into their rows, sizes are dropped from folders, and the rows are put in
 * display order. Path, time and permission text are built from a row only when an entry is asked
 * for. The details of a single path take a shorter route through the same text helpers.
 */
#include "sftp/listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <deque>

#include "sftp/json_forms.hpp"
#include "sftp/paths.hpp"

namespace zorva::sftp {

namespace {

// The letter of the mode's own type bits.
char type_letter(std::uint32_t permissions) {
    // The masked value is compared whole, since type codes share bits: 0140755 masks to 0140000
    // and gives "s", though it also contains the folder bit 0040000. A regular file and a mode
    // with no type bits both end in "-".
    switch (permissions & MODE_TYPE_MASK) {
        case MODE_SYMLINK:
            return 'l';
        case MODE_DIR:
            return 'd';
        case MODE_FIFO:
            return 'p';
        case MODE_SOCKET:
            return 's';
        case MODE_CHAR_DEVICE:
            return 'c';
        case MODE_BLOCK_DEVICE:
            return 'b';
        default:
            return '-';
    }
}

}  // namespace

// The flags win over the mode's type bits, and the link flag over the folder flag. For example,
// 0104755 with both flags false gives "-rwsr-xr-x", and 01777 with is_dir gives "drwxrwxrwt".
std::string mode_to_rwx(std::uint32_t p, bool is_dir, bool is_symlink) {
    // One execute slot has to show two bits, so a capital letter marks a special bit without
    // execute: 04644 gives "S" in the owner's slot, 04744 gives "s".
    auto exec = [&](std::uint32_t x, std::uint32_t special, char both, char special_only) {
        bool has_x = (p & x) != 0, has_special = (p & special) != 0;
        if (has_x && has_special) return both;
        if (has_special) return special_only;
        return has_x ? 'x' : '-';
    };
    std::string s(10, '-');
    s[0] = is_symlink ? 'l' : is_dir ? 'd' : type_letter(p);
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

// Writes exactly 20 characters and no terminating NUL, so the caller must provide that much room
// and know the length.
void write_mtime(std::uint32_t seconds, char* out) {
    using namespace std::chrono;
    const auto days = static_cast<int>(seconds / 86400);
    const std::uint32_t rest = seconds % 86400;
    // The calendar type handles leap years: 951782400 seconds are 11016 whole days with no rest,
    // which gives 2000-02-29T00:00:00Z.
    const year_month_day date{sys_days{} + std::chrono::days{days}};
    auto two = [&out](std::size_t at, unsigned v) {
        out[at] = static_cast<char>('0' + v / 10);
        out[at + 1] = static_cast<char>('0' + v % 10);
    };
    const auto year = static_cast<unsigned>(static_cast<int>(date.year()));  // 1970 .. 2106
    two(0, year / 100);
    two(2, year % 100);
    out[4] = '-';
    two(5, static_cast<unsigned>(date.month()));
    out[7] = '-';
    two(8, static_cast<unsigned>(date.day()));
    out[10] = 'T';
    two(11, rest / 3600);
    out[13] = ':';
    two(14, rest / 60 % 60);
    out[16] = ':';
    two(17, rest % 60);
    out[19] = 'Z';
}

std::size_t big_buffer_room(std::size_t bytes) {
    constexpr std::size_t BIG = std::size_t{1} << 20;
    constexpr std::size_t OWN_MAPPING = (std::size_t{32} << 20) + 1;
    // Small buffers keep their exact size; 1 MiB is raised to 33554433 bytes, while 40 MiB is
    // already past that and stays as it is.
    return bytes >= BIG ? std::max(bytes, OWN_MAPPING) : bytes;
}

std::optional<std::string> format_mtime(std::optional<std::uint32_t> seconds) {
    if (!seconds) return std::nullopt;
    std::string text(MTIME_TEXT_LENGTH, ' ');
    write_mtime(*seconds, text.data());
    return text;
}

// Type bits are masked off and short values padded with zeros: 0100644 gives "0644", and 0 gives
// "0000".
std::string octal_text(std::uint32_t permissions) {
    return fmt::format("{:04o}", permissions & 07777);
}

namespace {

// The entry's path; a name that cannot be joined is put after a "/" as it is.
std::string entry_path(std::string_view folder, std::string_view name) {
    auto joined = join_child_name(folder, name);
    return joined ? std::move(*joined) : fmt::format("{}/{}", folder, name);
}

bool listed(const NameEntry& n) {
    return n.name != "." && n.name != "..";
}

}  // namespace

// A plain name under "/" gets no second slash, so "/" and "a" give "/a", and "/srv" and "a" give
// "/srv/a". A name without PLAIN_NAME gets a slash whatever the folder ends in.
void RemoteListing::append_path(std::string& out, const Row& r) const {
    out += folder;
    if (!(r.flags & PLAIN_NAME) || folder.empty() || folder.back() != '/') out += '/';
    out += name(r);
}

// The row must belong to this listing, because its name is an offset into this listing's `names`.
// A field whose HAS_ flag is clear stays unset, so an unreported size is not shown as 0.
FileEntry RemoteListing::entry(const Row& r) const {
    FileEntry e;
    e.name = std::string(name(r));
    append_path(e.path, r);
    e.is_dir = (r.flags & IS_DIR) != 0;
    e.is_symlink = (r.flags & IS_SYMLINK) != 0;
    if (r.flags & HAS_SIZE) e.size = r.size;
    if (r.flags & HAS_MTIME) e.modified = format_mtime(r.mtime);
    if (r.flags & HAS_PERMISSIONS) {
        e.permissions = r.permissions;
        e.rwx = mode_to_rwx(r.permissions, e.is_dir, e.is_symlink);
    }
    return e;
}

std::vector<FileEntry> RemoteListing::entries() const {
    std::vector<FileEntry> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(entry(r));
    return out;
}

ClientResult<RemoteListing> list_remote_folder(SftpClient& client, std::string_view path,
                                               const SessionStop& stop) {
    RemoteListing listing;
    listing.folder = std::string(path);
    const std::size_t folder_escaped = json_escaped_size(path);
    std::size_t answer_bytes = 2;
    std::vector<RemoteListing::Row> rows;
    std::vector<std::size_t> links;  // rows of links, in listing order
    // Links are followed with stat requests sent as soon as their batch arrives, so they travel
    // while the rest of the folder is read; at most LINK_STATS_IN_FLIGHT wait at once, and the
    // answers are taken in order. A stop ends the wait for one (a server may never answer).
    std::deque<StatRequest> in_flight;
    // One per link, in listing order; a failure's text is not kept (a server may make each one
    // megabytes long).
    std::vector<std::optional<FileAttributes>> targets;
    // Takes the front request off the queue before looking at its outcome, so each call shortens
    // the queue even when it fails, and a loop that drains it ends. Only a stop is returned as an
    // error.
    auto take_oldest = [&]() -> ClientResult<void> {
        auto target = in_flight.front().wait(stop);
        in_flight.pop_front();
        if (!target && target.error().kind() == ClientErrorKind::Stopped)
            return std::unexpected(ClientError::stopped(std::string(LISTING_STOPPED)));
        // A failed stat still adds an empty slot, which keeps targets[k] paired with links[k].
        targets.push_back(target ? std::optional(*target) : std::nullopt);
        return {};
    };
    // Every stat still in flight is given up at once after a stop.
    auto drop_in_flight = [&] {
        while (!in_flight.empty()) (void)take_oldest();
    };
    // Each batch becomes rows at once, so the server's entries (with their long names) are
    // never all held.
    auto read = client.read_dir(
        path,
        [&](std::vector<NameEntry>& batch) -> ClientResult<void> {
            for (auto& n : batch) {
                if (!listed(n)) continue;
                // The cost is added before the entry is stored, so the listing fails before
                // `names` grows past the bound. With an escaped folder of 10 bytes and an escaped
                // name of 5, an entry counts 161 + 10 + 2 * 5 = 181.
                answer_bytes += listing_entry_json_bound(folder_escaped, n.name);
                if (answer_bytes > MAX_LISTING_ANSWER_BYTES)
                    return std::unexpected(ClientError::protocol(
                        fmt::format("the folder listing would take more than {} MiB to show",
                                    MAX_LISTING_ANSWER_BYTES >> 20)));
                const auto type = file_type(n.attrs);
                RemoteListing::Row row;
                // The offset is read before the name is appended, so it points at the name's first
                // byte.
                row.name_at = static_cast<std::uint32_t>(listing.names.size());
                row.name_length = static_cast<std::uint32_t>(n.name.size());
                listing.names += n.name;
                if (is_remote_file_name(n.name)) row.flags |= RemoteListing::PLAIN_NAME;
                if (type == MODE_DIR) row.flags |= RemoteListing::IS_DIR;
                if (n.attrs.size) {
                    row.flags |= RemoteListing::HAS_SIZE;
                    row.size = *n.attrs.size;
                }
                if (n.attrs.mtime) {
                    row.flags |= RemoteListing::HAS_MTIME;
                    row.mtime = *n.attrs.mtime;
                }
                if (n.attrs.permissions) {  // a link keeps its own
                    row.flags |= RemoteListing::HAS_PERMISSIONS;
                    row.permissions = *n.attrs.permissions;
                }
                if (type == MODE_SYMLINK) {
                    row.flags |= RemoteListing::IS_SYMLINK;
                    // The row is pushed at the end of this pass, so the current row count is the
                    // index it will get.
                    links.push_back(rows.size());
                    // With the queue full, the oldest answer is taken first to make room for one
                    // more request. Taking from the front keeps `targets` in link order.
                    if (in_flight.size() >= LINK_STATS_IN_FLIGHT) {
                        if (auto taken = take_oldest(); !taken) return taken;
                    }
                    in_flight.push_back(client.begin_stat(entry_path(path, n.name)));
                }
                rows.push_back(row);
            }
            return {};
        },
        stop);
    if (!read) {
        drop_in_flight();
        return std::unexpected(read.error());
    }
    // After this loop there is one target slot for each link, which the merge below relies on.
    while (!in_flight.empty()) {
        if (auto taken = take_oldest(); !taken) {
            drop_in_flight();
            return std::unexpected(taken.error());
        }
    }

    for (std::size_t k = 0; k < links.size(); ++k) {
        // A dangling or unreadable link is listed with its own attributes.
        const auto& target = targets[k];
        if (!target) continue;
        auto& row = rows[links[k]];
        // The type is all of the type bits: a socket's and a block device's hold the folder's.
        if (file_type(*target) == MODE_DIR) row.flags |= RemoteListing::IS_DIR;
        // The link's own size and time are cleared first; otherwise a target that reports no size
        // would leave the link's own size on show. The link flag and permissions stay.
        row.flags &=
            static_cast<std::uint8_t>(~(RemoteListing::HAS_SIZE | RemoteListing::HAS_MTIME));
        if (target->size) {
            row.flags |= RemoteListing::HAS_SIZE;
            row.size = *target->size;
        }
        if (target->mtime) {
            row.flags |= RemoteListing::HAS_MTIME;
            row.mtime = *target->mtime;
        }
    }
    // Runs after the merge, so a link found to lead to a folder loses its size too.
    for (auto& row : rows)
        if (row.flags & RemoteListing::IS_DIR)
            row.flags &= static_cast<std::uint8_t>(~RemoteListing::HAS_SIZE);  // folders show none

    // Sorting needs the final IS_DIR flags, so that links to folders are placed among the folders.
    auto order = display_order(
        rows.size(), [&](std::size_t i) { return (rows[i].flags & RemoteListing::IS_DIR) != 0; },
        [&](std::size_t i) { return listing.name(rows[i]); });
    // What the answer keeps goes into buffers of their own; the rest is freed here.
    listing.rows.reserve(big_buffer_room(rows.size() * sizeof(RemoteListing::Row)) /
                         sizeof(RemoteListing::Row));
    // Rows change places but their name offsets stay valid, because the names text is copied below
    // byte for byte in its old order.
    for (std::uint32_t i : order) listing.rows.push_back(rows[i]);
    std::string names;
    names.reserve(big_buffer_room(listing.names.size()));
    // This is a copy on purpose: a move would take over the old buffer in place of the room just
    // reserved.
    names = listing.names;
    listing.names = std::move(names);
    return listing;
}

ClientResult<StatEntry> stat_remote_path(SftpClient& client, std::string_view path) {
    auto attrs = client.lstat(path);
    if (!attrs) return std::unexpected(attrs.error());
    StatEntry s;
    s.path = std::string(path);
    auto slash = path.rfind('/');
    // The name is what follows the last slash: "/srv/a" gives "a", a path without a slash is its
    // own name, and one ending in a slash gives an empty name.
    s.name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    const auto type = file_type(*attrs);
    s.is_symlink = type == MODE_SYMLINK;
    s.is_dir = type == MODE_DIR;
    // A link whose target text cannot be read still yields its details, with link_target left
    // unset.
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
