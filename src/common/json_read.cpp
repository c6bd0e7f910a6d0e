/*
 * Turns one parsed JSON value into a C++ value or a refusal text. The integer readers first bring
 * the value to one sign-and-magnitude shape, then check the target's range, so a wrong kind and a
 * wrong range are worded differently. The repeated-key check works earlier, on the text itself,
 * through a parser callback.
 */
#include "common/json_read.hpp"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <set>

#include "common/json.hpp"

namespace zorva {

namespace {

// An integer as the JSON reader holds it: signed or unsigned 64-bit.
struct Integer {
    // Tells which field below counts: -5 is {true, 0, -5}, an unsigned 5 is {false, 5, 0}.
    bool negative;
    std::uint64_t magnitude;  // unsigned value when !negative
    std::int64_t signed_value;
};

std::optional<Integer> integer_of(const Json& v) {
    // Tested first because is_number_integer is also true for unsigned values, and
    // 18446744073709551615 read as int64 would become -1.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        return Integer{false, u, 0};
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i >= 0) return Integer{false, static_cast<std::uint64_t>(i), i};
        return Integer{true, 0, i};
    }
    return std::nullopt;
}

template <class U>
TextResult<U> read_unsigned(const Json& v, std::string_view expected) {
    auto n = integer_of(v);
    if (!n) return fail(invalid_type_reason(v, expected));
    // For uint16_t, 65535 passes while 65536 and -1 are refused; for uint64_t only the sign can
    // fail.
    if (n->negative || n->magnitude > std::numeric_limits<U>::max())
        return fail(invalid_value_reason(v, expected));
    return static_cast<U>(n->magnitude);
}

}  // namespace

std::string invalid_type_reason(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_value_reason(const Json& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected);
}

TextResult<std::int64_t> read_s64(const Json& v) {
    auto n = integer_of(v);
    if (!n) return fail(invalid_type_reason(v, "i64"));
    if (n->negative) return n->signed_value;
    // 9223372036854775808 is one past the int64 maximum, so it is refused here instead of turning
    // negative in the cast.
    if (n->magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail(invalid_value_reason(v, "i64"));
    return static_cast<std::int64_t>(n->magnitude);
}

TextResult<std::uint64_t> read_u64(const Json& v) {
    return read_unsigned<std::uint64_t>(v, "u64");
}
TextResult<std::uint32_t> read_u32(const Json& v) {
    return read_unsigned<std::uint32_t>(v, "u32");
}
TextResult<std::uint16_t> read_u16(const Json& v) {
    return read_unsigned<std::uint16_t>(v, "u16");
}

TextResult<double> read_f64(const Json& v) {
    // Integers pass too, rounded where a double cannot hold them: 9007199254740993 becomes
    // 9007199254740992.
    if (!v.is_number()) return fail(invalid_type_reason(v, "f64"));
    return v.get<double>();
}

TextResult<bool> read_bool(const Json& v) {
    if (!v.is_boolean()) return fail(invalid_type_reason(v, "a boolean"));
    return v.get<bool>();
}

TextResult<std::string> read_text(const Json& v) {
    if (!v.is_string()) return fail(invalid_type_reason(v, "a string"));
    return v.get<std::string>();
}

TextResult<std::vector<std::string>> read_text_list(const Json& v) {
    if (!v.is_array()) return fail(invalid_type_reason(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        auto text = read_text(item);
        // The first item that is not a string fails the whole list, and the reason describes that
        // item.
        if (!text) return fail(std::move(text.error()));
        out.push_back(std::move(*text));
    }
    return out;
}

TextResult<std::string> parse_noting_repeated_key(std::string_view text, int key_depth,
                                                  std::span<const char* const> known, Json& out) {
    std::string repeated;
    std::set<std::string> seen;
    Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // The parser reports an object's start at its parent's depth and its keys one deeper. With
        // key_depth 2, each object of [{"a":1},{"a":2}] therefore starts with an empty set and no
        // repeat is found, while objects nested deeper leave the set alone.
        if (event == Json::parse_event_t::object_start && depth == key_depth - 1) seen.clear();
        if (event == Json::parse_event_t::key && depth == key_depth && repeated.empty()) {
            const std::string key = parsed.get<std::string>();
            bool is_known = false;
            for (const char* k : known) is_known = is_known || key == k;
            if (is_known && !seen.insert(key).second) repeated = key;
        }
        return true;
    };
    try {
        // The assignment happens only after a complete parse, so on failure out keeps its old
        // value.
        out = Json::parse(text.begin(), text.end(), watch, true, false);
    } catch (const Json::exception& e) {
        return fail(std::string(e.what()));
    }
    return repeated;
}

}  // namespace zorva
