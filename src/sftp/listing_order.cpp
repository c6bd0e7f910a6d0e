#include "sftp/listing_order.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <algorithm>
#include <numeric>

namespace zorva::sftp {

std::string unicode_lower(std::string_view name) {
    // Most names are ASCII; they need no trip through the case tables.
    if (std::all_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(name);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode err = U_ZERO_ERROR;
    // "" is the root locale: the language-neutral full mapping.
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(name.data(), static_cast<int32_t>(name.size())),
                              sink, nullptr, err);
    if (U_FAILURE(err)) return std::string(name);
    return out;
}

namespace {

// Folders first, then the lower-cased names byte by byte (std::string compares as unsigned
// bytes, a shorter common prefix first).
bool before(bool a_dir, const std::string& a_key, bool b_dir, const std::string& b_key) {
    if (a_dir != b_dir) return a_dir;
    return a_key < b_key;
}

}  // namespace

bool compare_listing_entries(const FileEntry& a, const FileEntry& b) {
    return before(a.is_dir, unicode_lower(a.name), b.is_dir, unicode_lower(b.name));
}

void sort_listing(std::vector<FileEntry>& entries) {
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& e : entries) keys.push_back(unicode_lower(e.name));
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return before(entries[x].is_dir, keys[x], entries[y].is_dir, keys[y]);
    });
    std::vector<FileEntry> sorted;
    sorted.reserve(entries.size());
    for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

}  // namespace zorva::sftp
