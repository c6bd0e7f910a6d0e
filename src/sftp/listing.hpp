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
// Stat requests of one listing in flight at once while links are followed.
inline constexpr std::size_t LINK_STATS_IN_FLIGHT = 1024;

// Ten characters: type ("l", "d" or "-", from the flags only), then owner, group and others,
// with set-user-id, set-group-id and sticky shown in the execute slots (s/S, s/S, t/T).
std::string mode_to_rwx(std::uint32_t permissions, bool is_dir, bool is_symlink);
// "%Y-%m-%dT%H:%M:%SZ" of seconds since 1970 (UTC); absent stays absent.
std::optional<std::string> format_mtime(std::optional<std::uint32_t> seconds);
// The permission bits (mask 07777) as exactly four octal digits.
std::string octal_text(std::uint32_t permissions);

// The entries of a remote folder in display order, "." and ".." left out; links are followed
// for their type, size and time. Any failure of the folder's requests fails the whole listing,
// and so does a stop between two batches of names.
ClientResult<std::vector<FileEntry>> list_remote_folder(SftpClient& client, std::string_view path,
                                                        std::stop_token stop = {});
// The details of one remote path (not following a link; its target text is read).
ClientResult<StatEntry> stat_remote_path(SftpClient& client, std::string_view path);

}  // namespace zorva::sftp
