// Helpers shared by the benchmarks: the environment, timing, medians, an event sink that drops
// everything and a child-process runner for the peers.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/events.hpp"

namespace zorva::bench {

// The variable's value, empty when it is unset.
inline std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

inline double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

inline double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct NullSink : EventSink {
    void emit(std::string_view, std::string) override {}
};

// Runs argv with standard input from `in_path` (or `input`) and standard output into `out_path`
// (or captured); answers the exit status (-1 when it did not exit) and the captured text.
inline std::pair<int, std::string> run_process(const std::vector<std::string>& argv,
                                               std::string_view input,
                                               const std::string& in_path = {},
                                               const std::string& out_path = {}) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return {-1, {}};
    pid_t pid = fork();
    if (pid == 0) {
        if (!in_path.empty())
            dup2(open(in_path.c_str(), O_RDONLY), 0);
        else
            dup2(in[0], 0);
        if (!out_path.empty())
            dup2(open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
        else
            dup2(out[1], 1);
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (!input.empty()) (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

}  // namespace zorva::bench
