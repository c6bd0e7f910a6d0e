// JSON helpers: the ordered JSON type used for records whose key order matters, and a dump that
// never throws on invalid UTF-8 from remote machines. Include only where JSON is built or read.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zorva {

using Json = nlohmann::ordered_json;

// Compact JSON text; ill-formed UTF-8 inside strings becomes U+FFFD instead of throwing.
std::string dump_json(const Json& value);
std::string dump_json(const nlohmann::json& value);

// A finite double as a number, anything else (NaN, infinities) as null.
Json finite_or_null(double v);

// How refusal texts name a JSON value of the wrong type or range ("integer `5`",
// "floating point `5.0`", "string \"x\"", "sequence", "map"), the same wording for every
// reader of outside JSON (command arguments, stored settings).
std::string describe_json_value(const Json& value);

// Bounds on one call from outside (a page call, a request line). Copying, printing or freeing a
// parsed value recurses once per nesting level, so a deep enough text would end the process on
// a stack overflow; legitimate calls nest a handful of levels. The size stays far above the
// largest legitimate call (a CSV export of a 1 MiB result, a large terminal paste, a private
// key), all escaped.
inline constexpr std::size_t MAX_CALL_BYTES = std::size_t{32} << 20;
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// Zeroes every string value inside `value` (keys are names, not secrets), for calls that may
// carry a password, a key or typed terminal input once they have been decoded.
void wipe_json_strings(Json& value) noexcept;

// "the call is {n} bytes, more than the limit of {max}"
std::string call_too_large_text(std::size_t size, std::size_t max = MAX_CALL_BYTES);

// Whether the text's arrays and objects nest deeper than `limit`, read without recursion and
// without parsing; brackets inside strings do not count.
bool json_nests_deeper_than(std::string_view text, std::size_t limit);

// The refusal text when `text` is longer than `max_bytes` or nests arrays and objects deeper
// than MAX_JSON_DEPTH; none otherwise (whether it is JSON at all is the parser's to say). Reads
// the text once, without recursion, before any parser sees it.
std::optional<std::string> outside_json_refusal(std::string_view text,
                                                std::size_t max_bytes = MAX_CALL_BYTES);

}  // namespace zorva
