// Remote listing and attributes: the values the remote pane shows (permission text,
// modification time) and the listing and details of remote paths through a
// session's browsing client. Any thread; the client calls block the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/listing_order.hpp"
#include "sftp/protocol/client.hpp"
#include "sftp/records.hpp"

namespace zorva::sftp {

inline constexpr std::uint32_t MODE_TYPE_MASK = 0170000;
inline constexpr std::uint32_t MODE_DIR = 0040000;
inline constexpr std::uint32_t MODE_SYMLINK = 0120000;
inline constexpr std::uint32_t MODE_REGULAR = 0100000;
inline constexpr std::uint32_t MODE_FIFO = 0010000;
inline constexpr std::uint32_t MODE_SOCKET = 0140000;
inline constexpr std::uint32_t MODE_CHAR_DEVICE = 0020000;
inline constexpr std::uint32_t MODE_BLOCK_DEVICE = 0060000;
// The type bits of an entry's mode (one of the MODE_* above), 0 when the server sent no mode.
inline std::uint32_t file_type(const FileAttributes& a) {
    return a.permissions ? (*a.permissions & MODE_TYPE_MASK) : 0;
}
// Stat requests of one listing in flight at once while links are followed.
inline constexpr std::size_t LINK_STATS_IN_FLIGHT = 1024;
// The most a listing's answer (its JSON text, json_forms.hpp) may take. The core holds the text
// and, while writing it, the listing's rows and names (the names less than half the text, as each
// is written twice), so the worst listing under this bound peaks near 400 MB; an honest folder of
// a million entries with ordinary names and a short path writes about 200 MB.
inline constexpr std::size_t MAX_LISTING_ANSWER_BYTES = std::size_t{256} << 20;

// Ten characters: the type, then owner, group and others, with set-user-id, set-group-id and
// sticky shown in the execute slots (s/S, s/S, t/T). The type is "l" for a link and "d" for a
// folder by the flags (a link to a folder is "l"), else the mode's own type bits: "p" a FIFO, "s"
// a socket, "c" and "b" devices (so the pane shows what a download will refuse), "-" otherwise.
std::string mode_to_rwx(std::uint32_t permissions, bool is_dir, bool is_symlink);
// "%Y-%m-%dT%H:%M:%SZ" of seconds since 1970 (UTC); absent stays absent.
std::optional<std::string> format_mtime(std::optional<std::uint32_t> seconds);
// The permission bits (mask 07777) as exactly four octal digits.
std::string octal_text(std::uint32_t permissions);

// The room to reserve for a buffer of `bytes`: from 1 MiB on, more than the allocator's largest
// heap request, so the buffer gets a mapping of its own and goes back to the system the moment it
// is freed, on whichever thread, instead of staying in a heap (the pages never written cost
// nothing).
std::size_t big_buffer_room(std::size_t bytes);

// The text of format_mtime, written into `out` (exactly MTIME_TEXT_LENGTH characters).
inline constexpr std::size_t MTIME_TEXT_LENGTH = 20;
void write_mtime(std::uint32_t seconds, char* out);

// A remote folder's entries as the remote pane shows them (the FileEntry values), held compact:
// one row of numbers per entry and the names in one text, the path, the time and the permission
// text made only when written. A folder of a million entries so stays a few tens of MB, and its
// JSON text (json_forms.hpp) is written straight from the rows.
struct RemoteListing {
    // Answered as a list of FileEntry values.
    using answer_list_of = FileEntry;

    enum Flag : std::uint8_t {
        IS_DIR = 1,
        IS_SYMLINK = 2,
        HAS_SIZE = 4,
        HAS_MTIME = 8,
        HAS_PERMISSIONS = 16,
        PLAIN_NAME = 32,  // join_child_name takes it; other names are put after a "/" as they are
    };
    struct Row {
        std::uint64_t size = 0;
        std::uint32_t name_at = 0;  // into `names`
        std::uint32_t name_length = 0;
        std::uint32_t mtime = 0;
        std::uint32_t permissions = 0;
        std::uint8_t flags = 0;
    };

    std::string folder;  // as the listing was asked for
    std::string names;
    std::vector<Row> rows;  // in display order

    std::size_t size() const { return rows.size(); }
    std::string_view name(const Row& r) const { return {names.data() + r.name_at, r.name_length}; }
    // The row's path: the folder and the name, joined as join_child_name does.
    void append_path(std::string& out, const Row& r) const;
    FileEntry entry(const Row& r) const;
    std::vector<FileEntry> entries() const;
};

// The entries of a remote folder in display order, "." and ".." left out; links are followed
// for their type, size and time. Any failure of the folder's requests fails the whole listing,
// and so do a stop (between two batches of names, while one is awaited or while a link's stat
// is), the client's bounds and an answer that would pass MAX_LISTING_ANSWER_BYTES.
ClientResult<RemoteListing> list_remote_folder(SftpClient& client, std::string_view path,
                                               const SessionStop& stop = {});
// The details of one remote path (not following a link; its target text is read).
ClientResult<StatEntry> stat_remote_path(SftpClient& client, std::string_view path);

}  // namespace zorva::sftp
