/*
 * Writes times through gmtime_r and strftime and reads them back in stages: the fixed shape, then
 * the field ranges, then timegm, and last a round trip through format_utc that must give the same
 * text.
 */
#include "common/time.hpp"

#include <ctime>

namespace zorva {

std::string format_utc_with(std::int64_t unix_seconds, const char* pattern) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    // When the result does not fit in the buffer, strftime answers 0 and the string comes back
    // empty.
    std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

std::string format_utc(std::int64_t unix_seconds) {
    return format_utc_with(unix_seconds, TIMESTAMP_FORMAT);
}

std::string format_utc(std::chrono::system_clock::time_point tp) {
    return format_utc(std::chrono::duration_cast<std::chrono::seconds>(tp.time_since_epoch()).count());
}

std::string utc_now() { return format_utc(std::chrono::system_clock::now()); }

std::optional<std::int64_t> parse_utc(std::string_view text) {
    // Exactly "YYYY-MM-DDTHH:MM:SSZ".
    if (text.size() != 20) return std::nullopt;
    static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
    // Every digit position is proved here, before num subtracts '0' from it without a check of its
    // own.
    for (std::size_t i = 0; i < shape.size(); ++i) {
        char c = text[i];
        if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return std::nullopt;
    }
    auto num = [&](std::size_t pos, std::size_t len) {
        int v = 0;
        for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    std::tm tm{};
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(5, 2) - 1;
    tm.tm_mday = num(8, 2);
    tm.tm_hour = num(11, 2);
    tm.tm_min = num(14, 2);
    tm.tm_sec = num(17, 2);
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60)
        return std::nullopt;
    // For 2023-02-30 this gives the second of March, whose text differs from the input, so the
    // next test refuses it.
    std::time_t t = timegm(&tm);
    // timegm normalises impossible dates (Feb 30); refuse them by writing back.
    if (format_utc(static_cast<std::int64_t>(t)) != text) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

}  // namespace zorva
