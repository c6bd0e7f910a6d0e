#include "common/json.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "common/secret.hpp"

namespace zorva {

std::string dump_json(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string call_too_large_text(std::size_t size, std::size_t max) {
    return fmt::format("the call is {} bytes, more than the limit of {}", size, max);
}

bool json_nests_deeper_than(std::string_view text, std::size_t limit) {
    // Brackets inside strings do not count; a string ends at an unescaped quote. Where the text
    // is not JSON the parser refuses it anyway, so only its valid prefix matters here.
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::optional<std::string> outside_json_refusal(std::string_view text, std::size_t max_bytes) {
    if (text.size() > max_bytes) return call_too_large_text(text.size(), max_bytes);
    if (json_nests_deeper_than(text, MAX_JSON_DEPTH))
        return fmt::format("the call nests more than {} levels", MAX_JSON_DEPTH);
    return std::nullopt;
}

void wipe_json_strings(Json& value) noexcept {
    // Nesting is bounded before parsing, so the recursion is too.
    if (value.is_string()) {
        wipe_string(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& item : value) wipe_json_strings(item);
    }
}

Json finite_or_null(double v) {
    return std::isfinite(v) ? Json(v) : Json(nullptr);
}

namespace {

// The shortest decimal digits that read back to the same double, never in exponent form, with
// ".0" added when there is no fraction ("5.0", "1000.0", "0.25").
std::string float_text(double v) {
    char buf[512];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string out = ec == std::errc{} ? std::string(buf, end) : fmt::format("{}", v);
    if (out.find_first_of(".naif") == std::string::npos) out += ".0";
    return out;
}

// Only a quote or a backslash is escaped.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(v.get<double>()));
        case Json::value_t::string:
            return "string " + quoted(v.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    return "unit value";
}

}  // namespace zorva
