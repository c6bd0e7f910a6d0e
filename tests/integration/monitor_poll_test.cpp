// One real monitoring poll through the headless core: a machine on the loopback sshd with a
// password credential and monitoring settings made by `monitor_set_enabled`, polled with
// `monitor_poll_now`; the sample is stored and "monitor-sample" reaches the page before the
// answer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace {

using zorva::Json;

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The headless core on two pipes: each request is sent once the one before was answered, since
// task commands (the vault's among them) answer out of order.
class Core {
  public:
    explicit Core(const std::filesystem::path& data) {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            setenv("ZORVA_DATA_DIR", data.c_str(), 1);
            execl(ZORVA_HEADLESS_CORE, ZORVA_HEADLESS_CORE, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~Core() { finish(); }

    // Sends one request and answers its answer; event lines met on the way are kept.
    Json call(const Json& request) {
        std::fprintf(to_, "%s\n", request.dump().c_str());
        std::fflush(to_);
        char* line = nullptr;
        std::size_t cap = 0;
        Json answer;
        while (getline(&line, &cap, from_) > 0) {
            Json j = Json::parse(line);
            if (j.contains("event")) {
                events.push_back(std::move(j));
                continue;
            }
            if (j["id"] == request["id"]) {
                answer = std::move(j);
                break;
            }
        }
        std::free(line);
        return answer;
    }
    int finish() {
        if (pid_ <= 0) return status_;
        std::fclose(to_);
        std::fclose(from_);
        int raw = 0;
        waitpid(pid_, &raw, 0);
        pid_ = -1;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return status_;
    }
    std::vector<Json> events;

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

TEST(HeadlessMonitor, PollNowStoresTheSampleAndEmitsIt) {
    if (env_or_empty("ZORVA_SSHD_PORT").empty()) {
        if (env_or_empty("ZORVA_REQUIRE_SERVICES") == "1") FAIL() << "no loopback sshd";
        GTEST_SKIP() << "no loopback sshd (run scripts/services start)";
    }
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() /
               ("zorva-monitor-core-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    Core core(dir / "data");
    auto ok = [&](Json request) {
        Json answer = core.call(request);
        EXPECT_TRUE(answer["ok"].get<bool>()) << request.dump() << " -> " << answer.dump();
        return answer;
    };
    ok({{"id", 1},
        {"cmd", "vault_setup"},
        {"args", {{"masterPassword", "correct horse battery"}}}});
    ok({{"id", 2}, {"cmd", "create_project"}, {"args", {{"name", "Lab"}, {"color", "#0af"}}}});
    auto vm = ok({{"id", 3},
                  {"cmd", "create_vm"},
                  {"args",
                   {{"projectId", 1},
                    {"name", "loopback"},
                    {"host", "127.0.0.1"},
                    {"port", std::stoi(env_or_empty("ZORVA_SSHD_PORT"))},
                    {"protocol", "ssh"},
                    {"tags", Json::array()}}}})["value"]["id"];
    auto cred = ok({{"id", 4},
                    {"cmd", "add_credential"},
                    {"args",
                     {{"vmId", vm},
                      {"username", env_or_empty("ZORVA_SSH_USER_DASH")},
                      {"secret", env_or_empty("ZORVA_SSH_PASSWORD_DASH")},
                      {"secretType", "password"}}}})["value"]["id"];
    // Monitoring stays off, so only the immediate poll samples; the credential is what it needs.
    ok({{"id", 5},
        {"cmd", "monitor_set_enabled"},
        {"args", {{"vmId", vm}, {"enabled", false}, {"credentialId", cred}}}});
    auto config = ok({{"id", 6}, {"cmd", "monitor_config"}, {"args", {{"vmId", vm}}}})["value"];
    EXPECT_EQ(config["credentialId"], cred);
    EXPECT_EQ(config["intervalSecs"], 60);
    auto answer = ok({{"id", 7}, {"cmd", "monitor_poll_now"}, {"args", {{"vmId", vm}}}});
    auto latest = ok({{"id", 8}, {"cmd", "monitor_latest"}, {"args", {{"vmId", vm}}}})["value"];
    EXPECT_EQ(latest["ts"], answer["value"]["at"]);
    EXPECT_EQ(core.finish(), 0);
    const Json* sample = nullptr;
    for (const auto& l : core.events)
        if (l["event"] == "monitor-sample") sample = &l;
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ((*sample)["payload"]["snapshot"], answer["value"]);
    EXPECT_EQ(answer["value"]["vmId"], vm);
    EXPECT_TRUE(answer["value"]["memTotalKb"].is_number());
    std::filesystem::remove_all(dir);
}

}  // namespace
