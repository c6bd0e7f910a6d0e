// JSON helpers: the ordered JSON type used for records whose key order matters, and a dump that
// never throws on invalid UTF-8 from remote machines. Include only where JSON is built or read.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace zorva
