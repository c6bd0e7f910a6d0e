// Time to a ready, authenticated connection against OpenSSH's own client on the same sshd,
// and 32 connections opened at once. See README.md.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "db/db.hpp"
#include "ssh/connection.hpp"

using namespace zorva;
using Clock = std::chrono::steady_clock;
using ssh::SshResult;

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    std::string port = env("ZORVA_SSHD_PORT"), user = env("ZORVA_SSH_USER_BASH"),
                key_path = env("ZORVA_SSH_KEY_ED25519");
    if (port.empty() || user.empty() || key_path.empty()) {
        std::fprintf(stderr, "no sshd: run scripts/services start sshd (or bench/ssh/run)\n");
        return 2;
    }
    std::stringstream ss;
    ss << std::ifstream(key_path).rdbuf();
    std::string key = ss.str();

    auto dir = std::filesystem::temp_directory_path() / "zorva-ssh-bench";
    std::filesystem::remove_all(dir);
    auto opened = db::Db::open(dir / "zorva.db");
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().text().c_str());
        return 1;
    }
    ssh::ConnectContext ctx{std::make_shared<db::Db>(std::move(*opened)), nullptr};
    auto p = static_cast<std::uint16_t>(std::stoi(port));
    auto connect = [&] {
        return ssh::connect_with_timeout(
            ctx, "127.0.0.1", p, user,
            ssh::SshAuth{ssh::SshAuth::Key{SecretString(key), std::nullopt}},
            ssh::WINDOW_INTERACTIVE);
    };
    std::string peer =
        "ssh -q -o BatchMode=yes -o StrictHostKeyChecking=no "
        "-o UserKnownHostsFile=/dev/null -o GlobalKnownHostsFile=/dev/null "
        "-o IdentitiesOnly=yes -F /dev/null -i " +
        key_path + " -p " + port + " " + user + "@127.0.0.1 true";

    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
        auto t = Clock::now();
        auto c = connect();
        if (!c) {
            std::fprintf(stderr, "connect: %s\n", c.error().text().c_str());
            return 1;
        }
        auto ch = c->open_session_channel();
        if (!ch || !ch->request_exec("true")) return 1;
        ch->wait_closed();
        ours.push_back(ms_since(t));

        t = Clock::now();
        if (std::system(peer.c_str()) != 0) {
            std::fprintf(stderr, "peer ssh failed\n");
            return 1;
        }
        theirs.push_back(ms_since(t));
    }
    double a = median(ours), b = median(theirs);
    std::printf("connect + exec true: ours %.1f ms, OpenSSH ssh %.1f ms, ratio %.2f (%d runs)\n", a,
                b, a / b, runs);

    constexpr int N = 32;
    std::atomic<int> ok{0};
    auto t = Clock::now();
    std::vector<std::thread> threads;
    std::vector<ssh::SshConnection> held(N);
    for (int i = 0; i < N; ++i)
        threads.emplace_back([&, i] {
            auto c = connect();
            if (c) {
                held[i] = std::move(*c);
                ++ok;
            }
        });
    for (auto& th : threads) th.join();
    std::printf("%d connections at once: %d authenticated in %.1f ms\n", N, ok.load(), ms_since(t));
    held.clear();
    bool all = ok.load() == N;

    // Many at once, each running `true`, against as many `ssh` processes started at once.
    constexpr int MANY = 200;
    std::atomic<int> ours_ok{0};
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    t = Clock::now();
    threads.clear();
    for (int i = 0; i < MANY; ++i)
        threads.emplace_back([&] {
            auto c = connect();
            SshResult<void> done = c ? SshResult<void>{} : std::unexpected(c.error());
            if (c) {
                auto ch = c->open_session_channel();
                if (ch)
                    done = ch->request_exec("true");
                else
                    done = std::unexpected(ch.error());
                if (done && !ch->wait_closed())
                    done = std::unexpected(ssh::SshError::Protocol{"no close"});
            }
            if (done) {
                ++ours_ok;
            } else {
                std::lock_guard lock(failures_mutex);
                failures.push_back(done.error().text());
            }
        });
    for (auto& th : threads) th.join();
    const double ours_many = ms_since(t);

    t = Clock::now();
    std::vector<pid_t> pids;
    for (int i = 0; i < MANY; ++i) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", peer.c_str(), nullptr);
            ::_exit(127);
        }
        pids.push_back(pid);
    }
    int theirs_ok = 0;
    for (pid_t pid : pids) {
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            ++theirs_ok;
    }
    const double theirs_many = ms_since(t);
    std::printf(
        "%d at once (key login + exec true): ours %d ok in %.1f ms, OpenSSH ssh %d ok in %.1f ms, "
        "ratio %.2f\n",
        MANY, ours_ok.load(), ours_many, theirs_ok, theirs_many, ours_many / theirs_many);
    for (std::size_t i = 0; i < failures.size() && i < 5; ++i)
        std::printf("  failure: %s\n", failures[i].c_str());
    all = all && ours_ok.load() == MANY;
    std::filesystem::remove_all(dir);
    return all ? 0 : 1;
}
