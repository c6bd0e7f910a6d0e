// The core's reports to its operator: one line per event on standard error, written whole, with
// a level (information, warning, error). A line names what failed and the reason the failing
// layer gave; it never carries a secret, and a SecretString argument does not compile. Tests may
// put their own sink in place. Any thread.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/secret.hpp"

namespace zorva::log {

enum class Level { Info, Warning, Error };

// Writes one event: line breaks inside it become spaces, and the line ends with one.
void write(Level level, std::string_view text);

using Sink = std::function<void(Level, std::string_view line)>;
// Sends every later line to sink instead of standard error; an empty sink restores it.
void set_sink(Sink sink);

template <class... A>
void at(Level level, fmt::format_string<A...> form, A&&... args) {
    static_assert((!std::is_same_v<std::remove_cvref_t<A>, SecretString> && ...),
                  "a secret is never logged");
    write(level, fmt::format(form, std::forward<A>(args)...));
}
template <class... A>
void info(fmt::format_string<A...> form, A&&... args) {
    at(Level::Info, form, std::forward<A>(args)...);
}
template <class... A>
void warning(fmt::format_string<A...> form, A&&... args) {
    at(Level::Warning, form, std::forward<A>(args)...);
}
template <class... A>
void error(fmt::format_string<A...> form, A&&... args) {
    at(Level::Error, form, std::forward<A>(args)...);
}

}  // namespace zorva::log
