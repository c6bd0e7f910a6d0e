// Reading one outside JSON value (a command argument, a stored settings text) as a C++ value.
// The failure is the reason in the JSON reader's own wording ("invalid type: string \"x\",
// expected i64"); callers frame it. Pure; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace zorva {

// The ordered JSON type of common/json.hpp, named without pulling in the whole library.
using Json = nlohmann::ordered_json;

std::string invalid_type_reason(const Json& found, std::string_view expected);
std::string invalid_value_reason(const Json& found, std::string_view expected);

TextResult<std::int64_t> read_s64(const Json& v);
TextResult<std::uint64_t> read_u64(const Json& v);
TextResult<std::uint32_t> read_u32(const Json& v);
TextResult<std::uint16_t> read_u16(const Json& v);
TextResult<double> read_f64(const Json& v);
TextResult<bool> read_bool(const Json& v);
TextResult<std::string> read_text(const Json& v);
TextResult<std::vector<std::string>> read_text_list(const Json& v);

// Parses text into out and answers the first of the known keys met twice in one object whose
// keys sit at key_depth (1 for a top object, 2 for the objects of a top array); empty when none
// repeats. The document keeps one value per key, so a repeat can only be caught while parsing.
// The failure is the parser's message.
TextResult<std::string> parse_noting_repeated_key(std::string_view text, int key_depth,
                                                  std::span<const char* const> known, Json& out);

}  // namespace zorva
