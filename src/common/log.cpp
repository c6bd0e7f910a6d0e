/*
 * Writes each event as one line, to the installed sink or else to standard error, under one
 * process-wide lock.
 */
#include "common/log.hpp"

#include <cstdio>
#include <mutex>

namespace zorva::log {

namespace {

struct State {
    std::mutex m;
    Sink sink;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void write(Level level, std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    State& s = state();
    std::lock_guard lock(s.m);
    if (s.sink) {
        // The lock is held here, so a sink must not log or call set_sink itself.
        s.sink(level, line);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void set_sink(Sink sink) {
    State& s = state();
    std::lock_guard lock(s.m);
    s.sink = std::move(sink);
}

}  // namespace zorva::log
