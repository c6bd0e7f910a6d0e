/*
 * Prints the milliseconds from startup_trace_begin to each mark, using one shared state which that
 * call fills; marks made before it print nothing.
 */
#include "shell/startup_trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zorva::shell {

namespace {

struct State {
    bool on = false;
    bool empty = false;
    std::chrono::steady_clock::time_point start;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void startup_trace_begin() {
    State& s = state();
    s.start = std::chrono::steady_clock::now();
    const char* v = std::getenv("ZORVA_STARTUP_TRACE");
    // A variable set to nothing counts as off too; "1" and "empty" both turn tracing on.
    s.on = v && *v && std::strcmp(v, "0") != 0;
    // Testing s.on first keeps a null v out of strcmp.
    s.empty = s.on && std::strcmp(v, "empty") == 0;
}

bool startup_trace_on() {
    return state().on;
}

bool startup_trace_empty_page() {
    return state().empty;
}

void startup_mark(std::string_view phase) {
    const State& s = state();
    if (!s.on) return;
    auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s.start);
    // The precision bounds the read, as a string_view need not end in a null byte.
    std::fprintf(stderr, "startup %.*s %.1f\n", static_cast<int>(phase.size()), phase.data(),
                 ms.count());
    std::fflush(stderr);
}

}  // namespace zorva::shell
