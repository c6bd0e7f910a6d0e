// UTC timestamps in the one text form the program stores and compares ("%Y-%m-%dT%H:%M:%SZ").
// Pure functions; callable from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorva {

inline constexpr const char* TIMESTAMP_FORMAT = "%Y-%m-%dT%H:%M:%SZ";

// Seconds since 1970 written as "YYYY-MM-DDTHH:MM:SSZ".
std::string format_utc(std::int64_t unix_seconds);
std::string format_utc(std::chrono::system_clock::time_point tp);
// The current time in that form.
std::string utc_now();
// Reads the exact form back; anything else answers none.
std::optional<std::int64_t> parse_utc(std::string_view text);
// Seconds since 1970 written with a caller's strftime pattern, in UTC.
std::string format_utc_with(std::int64_t unix_seconds, const char* pattern);

}  // namespace zorva
