// The headless core as a child process on two pipes, for integration tests that drive it one
// request at a time or with requests that overlap.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../common/eventually.hpp"
#include "common/json.hpp"

namespace zorva::testing {

inline std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The first of the services' variables that is not set, or null.
inline const char* unset_variable(std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (env_or_empty(n).empty()) return n;
    return nullptr;
}

// Skips the test when a service it needs is not running, or fails it where the services are
// required (ZORVA_REQUIRE_SERVICES=1), so a missing service never passes for a skip in CI.
#define ZORVA_NEED_SERVICES(what, ...)                                          \
    if (const char* unset_ = ::zorva::testing::unset_variable({__VA_ARGS__})) { \
        if (::zorva::testing::env_or_empty("ZORVA_REQUIRE_SERVICES") == "1")    \
            FAIL() << unset_ << " is not set";                                  \
        GTEST_SKIP() << "no " << (what) << " (run scripts/services start)";     \
    }

// Digits no earlier run used, for the names of a test's folder, database or login.
inline std::string random_word() {
    std::random_device rd;
    return std::to_string(rd()) + std::to_string(rd());
}

// A new folder of the test's own under the temporary folder.
inline std::filesystem::path fresh_dir(std::string_view prefix) {
    auto dir = std::filesystem::temp_directory_path() / (std::string(prefix) + random_word());
    std::filesystem::create_directories(dir);
    return dir;
}

// The headless core on two pipes; call() writes one request and reads lines until its answer.
class Core {
  public:
    explicit Core(const std::filesystem::path& data) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            setenv("ZORVA_DATA_DIR", data.c_str(), 1);
            execl(ZORVA_HEADLESS_CORE, ZORVA_HEADLESS_CORE, nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~Core() { finish(); }

    // Ends the input, so the core finishes and exits; answers its exit status.
    int finish() {
        if (pid_ <= 0) return status_;
        fclose(to_);
        fclose(from_);
        int raw = 0;
        waitpid(pid_, &raw, 0);
        pid_ = -1;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return status_;
    }
    // The answer envelope of one command.
    Json call(const std::string& cmd, Json args) { return answer(send(cmd, std::move(args))); }
    // Writes one request without waiting; answer(id) reads until its answer. Requests may
    // overlap: the answers of others met meanwhile are kept for their own answer().
    int send(const std::string& cmd, Json args) {
        int id = ++last_id_;
        Json request{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
        std::string line = request.dump() + "\n";
        fputs(line.c_str(), to_);
        fflush(to_);
        names_[id] = cmd;
        return id;
    }
    Json answer(int id) {
        if (auto it = answers_.find(id); it != answers_.end()) {
            Json a = std::move(it->second);
            answers_.erase(it);
            return a;
        }
        char* buf = nullptr;
        size_t cap = 0;
        for (;;) {
            ssize_t n = getline(&buf, &cap, from_);
            if (n <= 0) {
                free(buf);
                throw std::runtime_error("the core ended before answering " + names_[id]);
            }
            Json answer = Json::parse(std::string(buf, static_cast<size_t>(n)));
            if (answer.contains("event")) {
                events.push_back(std::move(answer));
                continue;
            }
            if (!answer.contains("id")) continue;
            if (answer["id"] == id) {
                free(buf);
                return answer;
            }
            // Its id read first: an assignment evaluates its right side (the move) first.
            const int other = answer["id"].get<int>();
            answers_[other] = std::move(answer);
        }
    }
    Json value(const std::string& cmd, Json args) {
        auto answer = call(cmd, std::move(args));
        EXPECT_TRUE(answer["ok"].get<bool>()) << cmd << ": " << answer.dump();
        return answer["value"];
    }
    std::string error(const std::string& cmd, Json args) {
        auto answer = call(cmd, std::move(args));
        EXPECT_FALSE(answer["ok"].get<bool>()) << cmd << ": " << answer.dump();
        return answer.value("error", "");
    }

    // A project with one machine, "box", on the loopback sshd (its port from the services'
    // environment); answers the machine.
    Json add_loopback_vm() {
        auto project = value("create_project", {{"name", "Lab"}, {"color", "#0af"}});
        return value("create_vm", {{"projectId", project["id"]},
                                   {"name", "box"},
                                   {"host", "127.0.0.1"},
                                   {"port", std::stoi(env_or_empty("ZORVA_SSHD_PORT"))},
                                   {"protocol", "ssh"},
                                   {"tags", Json::array()}});
    }
    // The password login of the loopback sshd's user of `shell` ("BASH", "DASH", "KSH" or
    // "MKSH") on the machine, or that user with another password.
    Json add_loopback_login(const Json& vm, const std::string& shell,
                            std::optional<std::string> password = std::nullopt) {
        const std::string user = env_or_empty(("ZORVA_SSH_USER_" + shell).c_str());
        if (!password) password = env_or_empty(("ZORVA_SSH_PASSWORD_" + shell).c_str());
        return value("add_credential", {{"vmId", vm["id"]},
                                        {"username", user},
                                        {"secret", *password},
                                        {"secretType", "password"},
                                        {"passphrase", nullptr}});
    }

    pid_t pid() const { return pid_; }
    // The event lines met while waiting for answers, in order.
    std::vector<Json> events;

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
    int last_id_ = 0;
    std::map<int, std::string> names_;
    std::map<int, Json> answers_;
};

}  // namespace zorva::testing
