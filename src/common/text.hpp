// Small text helpers shared by every subsystem: Unicode-aware trimming, UTF-8 checks and
// lossy decoding, code-point counting, and remote-shell quoting. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zorva {

// True for the code points of Unicode's White_Space property.
bool is_unicode_white_space(char32_t cp);
// Removes leading and trailing White_Space code points from UTF-8 text.
// Invalid UTF-8 bytes are never treated as space.
std::string_view trim(std::string_view text);
// The maximal runs of code points that are not White_Space, in order.
std::vector<std::string_view> split_tokens(std::string_view text);
// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// Replaces every ill-formed sequence with U+FFFD (maximal subparts, as the Unicode standard
// recommends), so remote names and outputs can be written as JSON.
std::string utf8_lossy(std::string_view bytes);
// Number of code points in UTF-8 text (ill-formed bytes count one each).
std::size_t count_code_points(std::string_view text);
// The first n code points of UTF-8 text, whole (ill-formed bytes count one each).
std::string_view first_code_points(std::string_view text, std::size_t n);
// What becomes of carriage returns at line ends: `Drop` drops one before each line feed and one
// ending a last line with no line feed after it; `Keep` keeps only the latter; `KeepAll` keeps
// every one (for output whose values may end in a carriage return).
enum class LastLineCr { Drop, Keep, KeepAll };
// Lines of a text: cut at line feeds, carriage returns as `last_cr` says; no empty line after a
// final line feed.
std::vector<std::string_view> split_lines(std::string_view text,
                                          LastLineCr last_cr = LastLineCr::Drop);
// Single-quotes a value for a POSIX shell: each embedded ' becomes '\''.
std::string shell_quote(std::string_view value);

}  // namespace zorva
