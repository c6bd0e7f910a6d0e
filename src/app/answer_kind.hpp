// The name of a command's answer kind, as the printed command table shows it and the page's
// client declares it: "null", "text", "bool", "s64", "u64", "u32", "u16", "number", a record's
// own type name ("Project"), "list of X" and "X or null" ("list of X or null" is an absent list;
// list elements are never optional). Records need no registration: their name is the C++ type
// name without its namespace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace zorva::app {

// The unqualified name of a type, template arguments left out (zorva::db::Project -> "Project").
std::string bare_type_name(const std::type_info& type);

template <class T>
struct IsOptionalAnswer : std::false_type {};
template <class T>
struct IsOptionalAnswer<std::optional<T>> : std::true_type {};

template <class T>
struct AnswerKind {
    static std::string name() { return bare_type_name(typeid(T)); }
};
template <>
struct AnswerKind<void> {
    static std::string name() { return "null"; }
};
template <>
struct AnswerKind<std::string> {
    static std::string name() { return "text"; }
};
template <>
struct AnswerKind<bool> {
    static std::string name() { return "bool"; }
};
template <>
struct AnswerKind<std::int64_t> {
    static std::string name() { return "s64"; }
};
template <>
struct AnswerKind<std::uint64_t> {
    static std::string name() { return "u64"; }
};
template <>
struct AnswerKind<std::uint32_t> {
    static std::string name() { return "u32"; }
};
template <>
struct AnswerKind<std::uint16_t> {
    static std::string name() { return "u16"; }
};
template <>
struct AnswerKind<double> {
    static std::string name() { return "number"; }
};
template <class T>
struct AnswerKind<std::vector<T>> {
    // "list of X or null" reads as an absent list; a list never holds nulls.
    static_assert(!IsOptionalAnswer<T>::value, "a list answer holds no optional elements");
    static std::string name() { return "list of " + AnswerKind<T>::name(); }
};
// A record kept compactly but written as a list of another record names that list
// (`using answer_list_of = X;`).
template <class T>
requires requires {
    typename T::answer_list_of;
}
struct AnswerKind<T> {
    static std::string name() {
        return "list of " + AnswerKind<typename T::answer_list_of>::name();
    }
};
template <class T>
struct AnswerKind<std::optional<T>> {
    static std::string name() { return AnswerKind<T>::name() + " or null"; }
};

}  // namespace zorva::app
