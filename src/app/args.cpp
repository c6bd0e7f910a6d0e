#include "app/args.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "common/json.hpp"

namespace zorva::app {

using Json = nlohmann::ordered_json;

CommandArgs::CommandArgs() = default;

CommandArgs CommandArgs::from_json(Json value) {
    CommandArgs args;
    args.value_ = std::make_shared<const Json>(std::move(value));
    return args;
}

std::optional<CommandArgs> CommandArgs::parse(std::string_view json_text) {
    Json value = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return from_json(std::move(value));
}

CommandArgs CommandArgs::raw_bytes() {
    CommandArgs args;
    args.raw_ = true;
    return args;
}

const Json* CommandArgs::find(std::string_view key) const {
    if (!value_ || !value_->is_object()) return nullptr;
    auto it = value_->find(key);
    return it == value_->end() ? nullptr : &*it;
}

std::string_view arg_kind_label(ArgKind kind) {
    switch (kind) {
        case ArgKind::S64:
            return "s64";
        case ArgKind::U64:
            return "u64";
        case ArgKind::U32:
            return "u32";
        case ArgKind::U16:
            return "u16";
        case ArgKind::Bool:
            return "bool";
        case ArgKind::Text:
            return "text";
        case ArgKind::TextList:
            return "text list";
        case ArgKind::Thresholds:
            return "Thresholds";
    }
    return "?";
}

std::string invalid_args_text(std::string_view cmd, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reason);
}

std::string missing_key_reason(std::string_view cmd, std::string_view key) {
    return fmt::format("command {} missing required key {}", cmd, key);
}

std::string raw_bytes_reason(std::string_view cmd, std::string_view key) {
    return fmt::format(
        "command {} expected a value for key {} but the IPC call used a bytes payload", cmd, key);
}

namespace {

std::string invalid_value(const Json& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected);
}

// An integer as the JSON reader holds it: signed or unsigned 64-bit.
struct Integer {
    bool negative;
    std::uint64_t magnitude;  // unsigned value when !negative
    std::int64_t signed_value;
};

std::optional<Integer> integer_of(const Json& v) {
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
    if (n->negative || n->magnitude > std::numeric_limits<U>::max())
        return fail(invalid_value(v, expected));
    return static_cast<U>(n->magnitude);
}

}  // namespace

std::string invalid_type_reason(const Json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

TextResult<std::int64_t> read_s64(const Json& v) {
    auto n = integer_of(v);
    if (!n) return fail(invalid_type_reason(v, "i64"));
    if (n->negative) return n->signed_value;
    if (n->magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail(invalid_value(v, "i64"));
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
        if (!text) return fail(std::move(text.error()));
        out.push_back(std::move(*text));
    }
    return out;
}

ArgLookup look_up(const CommandArgs& args, std::string_view key) {
    if (args.is_raw()) return {ArgLookup::Status::Raw, nullptr};
    const Json* v = args.find(key);
    if (!v) return {ArgLookup::Status::Missing, nullptr};
    if (v->is_null()) return {ArgLookup::Status::Null, v};
    return {ArgLookup::Status::Value, v};
}

}  // namespace zorva::app
