// JSON forms of the file browser's records. "sftp-progress" carries a TransferProgress,
// "sftp-tree-progress" a TreeProgress. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/json_form.hpp"
#include "sftp/records.hpp"

namespace zorva::sftp {

using zorva::json_form;
using zorva::json_text;

Json json_form(Direction d);
Json json_form(const FileEntry& e);
Json json_form(const StatEntry& e);
Json json_form(const TransferProgress& p);
Json json_form(const TreeProgress& p);
Json json_form(const TransferFailure& f);
Json json_form(const TransferSummary& s);
Json json_form(const DeleteSummary& s);
Json json_form(const SftpOpenResult& r);
Json json_form(const LocalListing& l);
Json json_form(const LocalFileStat& s);

// The JSON text of a remote listing: the same text as the list of its FileEntry values, written
// straight from its rows into one buffer reserved once (no JSON tree, no second copy), with
// ANSWER_ENVELOPE_ROOM to spare, so a huge folder is not held again.
struct RemoteListing;
std::string json_text(const RemoteListing& listing);

// What an entry of that text costs, so a listing can be bounded by the memory its answer takes
// rather than by its raw names: a name of control characters takes six bytes a byte, and each
// name is written twice (in `name` and in `path`).
// Bytes of `text` inside a JSON string as the writer escapes it (quotes not counted).
std::size_t json_escaped_size(std::string_view text);
// The most bytes one entry takes besides its escaped name (twice) and escaped folder: keys, the
// largest numbers, the time and permission texts, quotes, the "/" of its path and the comma.
inline constexpr std::size_t LISTING_ENTRY_FIXED_BYTES = 161;
inline std::size_t listing_entry_json_bound(std::size_t folder_escaped, std::string_view name) {
    return LISTING_ENTRY_FIXED_BYTES + folder_escaped + 2 * json_escaped_size(name);
}

}  // namespace zorva::sftp
