// Error basics shared by every subsystem: failures are values (std::expected), never
// exceptions across a module boundary. Header-only; callable from any thread.
#pragma once

#include <exception>
#include <expected>
#include <string>
#include <utility>

namespace zorva {

// Shorthand for the failure side of std::expected.
template <class E>
[[nodiscard]] inline std::unexpected<std::decay_t<E>> fail(E&& e) {
    return std::unexpected<std::decay_t<E>>(std::forward<E>(e));
}

// A body that can only fail with a display text (command bodies, task edges).
template <class T>
using TextResult = std::expected<T, std::string>;

// Turns whatever was thrown into one failure text at a task's edge.
inline std::string describe_exception(std::exception_ptr ep) {
    try {
        if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unexpected internal failure";
}

}  // namespace zorva
