// The display order of folder listings, shared by the remote and the local pane: folders first,
// then names compared after full Unicode lower-casing (locale-independent), byte by byte in
// UTF-8. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/records.hpp"

namespace zorva::sftp {

// The full Unicode lower-case form of UTF-8 text, the same in every locale (no Turkish dotless
// i), final sigma included.
std::string unicode_lower(std::string_view name);

// Whether a sorts before b. Names equal after lower-casing compare equal, so a stable sort keeps
// their incoming order.
bool compare_listing_entries(const FileEntry& a, const FileEntry& b);

// Stable sort in that order; each name is lower-cased once.
void sort_listing(std::vector<FileEntry>& entries);

// The same order for entries held some other way: the indices 0 .. count-1 sorted stably by
// is_dir(i) and name(i). ASCII names are compared case-folded in place, so a big folder of
// plain names costs no copy of its names.
std::vector<std::uint32_t> display_order(std::size_t count,
                                         const std::function<bool(std::size_t)>& is_dir,
                                         const std::function<std::string_view(std::size_t)>& name);

}  // namespace zorva::sftp
