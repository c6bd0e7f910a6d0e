// Command arguments and their one decoder: the JSON object (or raw bytes) a call carries, and the
// decoding of one key into a C++ value with the exact refusal texts the page sees. Values are
// immutable once built and may be shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json_read.hpp"
#include "db/records.hpp"

namespace zorva::app {

// The arguments of one call: a JSON value (normally an object keyed by camelCase names) or the
// raw bytes a page sent instead of JSON. A value that is not an object has no keys.
class CommandArgs {
  public:
    CommandArgs();  // no keys
    static CommandArgs from_json(nlohmann::ordered_json value);
    // None when the text is not one JSON value.
    static std::optional<CommandArgs> parse(std::string_view json_text);
    static CommandArgs raw_bytes();

    bool is_raw() const { return raw_; }
    // Zeroes every string of the arguments, in every copy (they share one value); called once
    // the call's body has returned, as arguments may carry passwords, keys or terminal input.
    void wipe() const noexcept;
    // The value under key; null when the key is absent or there is no object.
    const nlohmann::ordered_json* find(std::string_view key) const;

  private:
    std::shared_ptr<nlohmann::ordered_json> value_;
    bool raw_ = false;
};

// Argument kinds the command table uses.
enum class ArgKind { S64, U64, U32, U16, Bool, Text, TextList, Thresholds };

std::string_view arg_kind_label(ArgKind kind);  // "s64", "text list", ...

template <class T>
struct ArgTraits;
template <>
struct ArgTraits<std::int64_t> {
    static constexpr ArgKind kind = ArgKind::S64;
};
template <>
struct ArgTraits<std::uint64_t> {
    static constexpr ArgKind kind = ArgKind::U64;
};
template <>
struct ArgTraits<std::uint32_t> {
    static constexpr ArgKind kind = ArgKind::U32;
};
template <>
struct ArgTraits<std::uint16_t> {
    static constexpr ArgKind kind = ArgKind::U16;
};
template <>
struct ArgTraits<bool> {
    static constexpr ArgKind kind = ArgKind::Bool;
};
template <>
struct ArgTraits<std::string> {
    static constexpr ArgKind kind = ArgKind::Text;
};
template <>
struct ArgTraits<std::vector<std::string>> {
    static constexpr ArgKind kind = ArgKind::TextList;
};
template <>
struct ArgTraits<db::Thresholds> {
    static constexpr ArgKind kind = ArgKind::Thresholds;
};

// "invalid args `{key}` for command `{cmd}`: {reason}"
std::string invalid_args_text(std::string_view cmd, std::string_view key, std::string_view reason);

// The readers by kind (read_s64, read_text, ...) and their reasons are common/json_read.hpp.
// A record kind's reader (`read_value(const Json&, Record*)`) lives beside the record's JSON
// forms in the record's namespace, where decode_arg finds it by argument-dependent lookup.
inline TextResult<std::int64_t> read_value(const nlohmann::ordered_json& v, std::int64_t*) {
    return read_s64(v);
}
inline TextResult<std::uint64_t> read_value(const nlohmann::ordered_json& v, std::uint64_t*) {
    return read_u64(v);
}
inline TextResult<std::uint32_t> read_value(const nlohmann::ordered_json& v, std::uint32_t*) {
    return read_u32(v);
}
inline TextResult<std::uint16_t> read_value(const nlohmann::ordered_json& v, std::uint16_t*) {
    return read_u16(v);
}
inline TextResult<bool> read_value(const nlohmann::ordered_json& v, bool*) {
    return read_bool(v);
}
inline TextResult<std::string> read_value(const nlohmann::ordered_json& v, std::string*) {
    return read_text(v);
}
inline TextResult<std::vector<std::string>> read_value(const nlohmann::ordered_json& v,
                                                       std::vector<std::string>*) {
    return read_text_list(v);
}
// What a look-up of one key found, before decoding.
struct ArgLookup {
    enum class Status { Raw, Missing, Null, Value } status;
    const nlohmann::ordered_json* value = nullptr;
};
ArgLookup look_up(const CommandArgs& args, std::string_view key);

std::string missing_key_reason(std::string_view cmd, std::string_view key);
std::string raw_bytes_reason(std::string_view cmd, std::string_view key);

// Decodes the argument `key` of command `cmd` as T (or optional T); the failure is the whole
// invalid-args text.
template <class T>
TextResult<T> decode_arg(const CommandArgs& args, std::string_view cmd, std::string_view key) {
    ArgLookup found = look_up(args, key);
    switch (found.status) {
        case ArgLookup::Status::Raw:
            return fail(invalid_args_text(cmd, key, raw_bytes_reason(cmd, key)));
        case ArgLookup::Status::Missing:
            return fail(invalid_args_text(cmd, key, missing_key_reason(cmd, key)));
        case ArgLookup::Status::Null:
        case ArgLookup::Status::Value:
            break;
    }
    auto value = read_value(*found.value, static_cast<T*>(nullptr));
    if (!value) return fail(invalid_args_text(cmd, key, value.error()));
    return std::move(*value);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
    using Inner = T;
};

// An optional argument: absent or null is none.
template <class T>
requires IsOptional<T>::value TextResult<T> decode_arg(const CommandArgs& args,
                                                       std::string_view cmd, std::string_view key) {
    using Inner = typename IsOptional<T>::Inner;
    ArgLookup found = look_up(args, key);
    switch (found.status) {
        case ArgLookup::Status::Raw:
            return fail(invalid_args_text(cmd, key, raw_bytes_reason(cmd, key)));
        case ArgLookup::Status::Missing:
        case ArgLookup::Status::Null:
            return T{};
        case ArgLookup::Status::Value:
            break;
    }
    auto value = read_value(*found.value, static_cast<Inner*>(nullptr));
    if (!value) return fail(invalid_args_text(cmd, key, value.error()));
    return T{std::move(*value)};
}

}  // namespace zorva::app
