// The frame of every record's JSON form. Each subsystem writes its records' forms as
// `json_form` overloads in the records' own namespace (src/db, src/sftp, src/monitor,
// src/dbops, src/import), so the containers below find them by argument-dependent lookup and a
// change to one subsystem's records rebuilds its forms only. Keys keep their fixed order; absent
// and non-finite values are null. Pure; any thread.
// A forms file starts its namespace with `using zorva::json_form;` so its own writers can call
// the plain and container forms below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace zorva {

// Plain values.
inline Json json_form(const std::string& v) {
    return v;
}
inline Json json_form(bool v) {
    return v;
}
inline Json json_form(std::int64_t v) {
    return v;
}
inline Json json_form(std::uint64_t v) {
    return v;
}
inline Json json_form(std::uint32_t v) {
    return v;
}
inline Json json_form(std::uint16_t v) {
    return v;
}
inline Json json_form(double v) {
    return finite_or_null(v);
}
inline Json json_form(std::nullptr_t) {
    return nullptr;
}

// Containers: a list as an array in its order, an absent value as null.
template <class T>
Json json_form(const std::optional<T>& v) {
    return v ? json_form(*v) : Json(nullptr);
}
template <class T>
Json json_form(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(json_form(item));
    return out;
}

// The page bridge's envelope round an answer's value, {"ok":true,"value":...}, made in the value
// text's own buffer (the bytes move within it), so that a text of hundreds of MB is not copied
// into a new one. A large answer's writer keeps ANSWER_ENVELOPE_ROOM bytes free for it.
inline constexpr std::size_t ANSWER_ENVELOPE_ROOM = 64;
inline constexpr std::string_view ENVELOPE_VALUE_HEAD = R"({"ok":true,"value":)";
inline constexpr std::string_view ENVELOPE_VALUE_TAIL = "}";
inline std::string envelope_value(std::string&& value) {
    value.insert(0, ENVELOPE_VALUE_HEAD);
    value += ENVELOPE_VALUE_TAIL;
    return std::move(value);
}

// One complete JSON text of a value (an answer or an event payload).
template <class T>
std::string json_text(const T& value) {
    return dump_json(json_form(value));
}

// Field helpers for the writers: an optional plain value, an optional number (non-finite as
// null).
template <class T>
Json nullable(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}
inline Json nullable_number(const std::optional<double>& v) {
    return v ? finite_or_null(*v) : Json(nullptr);
}

}  // namespace zorva
