#include "sftp/listing_order.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <algorithm>
#include <numeric>

namespace zorva::sftp {

namespace {
bool is_ascii(std::string_view name) {
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
}  // namespace

std::string unicode_lower(std::string_view name) {
    // Most names are ASCII; they need no trip through the case tables.
    if (is_ascii(name)) {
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

unsigned char fold_ascii(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// One name as the order sees it: an ASCII name folded while comparing, any other by its
// lower-cased copy.
struct SortKey {
    std::string_view text;
    bool fold = false;
    bool is_dir = false;
};

// Byte by byte as unsigned, a shorter common prefix first (as std::string compares).
bool key_before(const SortKey& a, const SortKey& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    const std::size_t n = std::min(a.text.size(), b.text.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = a.fold ? fold_ascii(a.text[i]) : static_cast<unsigned char>(a.text[i]);
        unsigned char y = b.fold ? fold_ascii(b.text[i]) : static_cast<unsigned char>(b.text[i]);
        if (x != y) return x < y;
    }
    return a.text.size() < b.text.size();
}

}  // namespace

bool compare_listing_entries(const FileEntry& a, const FileEntry& b) {
    auto la = unicode_lower(a.name), lb = unicode_lower(b.name);
    return key_before({la, false, a.is_dir}, {lb, false, b.is_dir});
}

std::vector<std::uint32_t> display_order(std::size_t count,
                                         const std::function<bool(std::size_t)>& is_dir,
                                         const std::function<std::string_view(std::size_t)>& name) {
    std::vector<SortKey> keys(count);
    std::vector<std::string> lowered;  // the non-ASCII names' keys, few in most folders
    std::vector<std::size_t> lowered_of;
    for (std::size_t i = 0; i < count; ++i) {
        auto text = name(i);
        keys[i].is_dir = is_dir(i);
        if (is_ascii(text)) {
            keys[i].text = text;
            keys[i].fold = true;
        } else {
            lowered.push_back(unicode_lower(text));
            lowered_of.push_back(i);
        }
    }
    // Views are taken once the copies no longer move.
    for (std::size_t k = 0; k < lowered.size(); ++k) keys[lowered_of[k]].text = lowered[k];
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        return key_before(keys[x], keys[y]);
    });
    return order;
}

void sort_listing(std::vector<FileEntry>& entries) {
    auto order = display_order(
        entries.size(), [&](std::size_t i) { return entries[i].is_dir; },
        [&](std::size_t i) { return std::string_view(entries[i].name); });
    std::vector<FileEntry> sorted;
    sorted.reserve(entries.size());
    for (std::uint32_t i : order) sorted.push_back(std::move(entries[i]));
    entries = std::move(sorted);
}

}  // namespace zorva::sftp
