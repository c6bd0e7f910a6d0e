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

#include "bench_util.hpp"
#include "db/db.hpp"
#include "ssh/connection.hpp"

using namespace zorva;
using namespace zorva::bench;
using Clock = std::chrono::steady_clock;
using ssh::SshResult;

namespace {

// MANY connections at once, each running `true` on one exec channel, against MANY `peer`
// processes started at once; prints both totals and the ratio. True when all of ours succeeded.
constexpr int MANY = 200;
// connect is called from all threads at the same time, so it must allow that. Both clocks start
// before the first thread or process is created and stop when the last has ended, so starting them
// counts on both sides.
template <class Connect>
bool many_at_once(const char* method, Connect connect, const std::string& peer) {
    std::atomic<int> ours_ok{0};
    std::vector<std::string> failures;
    std::mutex failures_mutex;
    auto t = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < MANY; ++i)
        threads.emplace_back([&] {
            auto c = connect();
            // Holds the first error of the chain; each later step runs only while it is still a
            // success.
            SshResult<void> done = c ? SshResult<void>{} : std::unexpected(c.error());
            if (c) {
                auto ch = c->open_session_channel();
                if (ch)
                    done = ch->request_exec("true");
                else
                    done = std::unexpected(ch.error());
                // Reaching wait_closed() means the channel was opened: otherwise done already
                // holds its error and the test stops before ch is used.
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
    // After the joins no thread touches failures any more, so it is read below without the lock.
    // Each thread's connection is also gone by then, so its teardown is in the time.
    for (auto& th : threads) th.join();
    const double ours = ms_since(t);

    t = Clock::now();
    std::vector<pid_t> pids;
    for (int i = 0; i < MANY; ++i) {
        // Forks only after our threads have been joined. The child does nothing but exec, and
        // leaves through _exit if that fails, so it does not flush output buffers copied from the
        // parent.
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
        // Only a normal exit with status 0 counts; a client killed by a signal or a shell that
        // could not start it does not.
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            ++theirs_ok;
    }
    const double theirs = ms_since(t);
    // The ratio is our time over theirs, so 100 ms against 200 ms gives 0.50 and below 1 means
    // ours was faster.
    std::printf(
        "%d at once (%s login + exec true): ours %d ok in %.1f ms, OpenSSH ssh %d ok in %.1f ms, "
        "ratio %.2f\n",
        MANY, method, ours_ok.load(), ours, theirs_ok, theirs, ours / theirs);
    for (std::size_t i = 0; i < failures.size() && i < 3; ++i)
        std::printf("  failure: %s\n", failures[i].c_str());
    // Failed peers are printed but do not change the result.
    return ours_ok.load() == MANY;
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

    // The path is the same for each run, so whatever an earlier run left is removed and the store
    // starts empty.
    auto dir = std::filesystem::temp_directory_path() / "zorva-ssh-bench";
    std::filesystem::remove_all(dir);
    auto opened = db::Db::open(dir / "zorva.db");
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().text().c_str());
        return 1;
    }
    ssh::ConnectContext ctx{std::make_shared<db::Db>(std::move(*opened)), nullptr};
    auto p = static_cast<std::uint16_t>(std::stoi(port));
    // Builds new credentials for each call, because connect moves them into the connection
    // attempt.
    auto key_auth = [&] {
        return ssh::SshAuth{ssh::SshAuth::Key{SecretString(key), std::nullopt}};
    };
    auto connect = [&](ssh::SshAuth auth) {
        return ssh::connect_with_timeout(ctx, "127.0.0.1", p, user, std::move(auth),
                                         ssh::WINDOW_INTERACTIVE);
    };
    // Holds no login options, so the key and password variants can each add their own. -F
    // /dev/null keeps the user's ssh configuration out of the comparison.
    const std::string peer_base =
        "ssh -q -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
        "-o GlobalKnownHostsFile=/dev/null -F /dev/null ";
    std::string peer = peer_base + "-o BatchMode=yes -o IdentitiesOnly=yes -i " + key_path +
                       " -p " + port + " " + user + "@127.0.0.1 true";

    std::vector<double> ours, theirs;
    // Ours and the peer take turns within each round, so a change in the machine's speed affects
    // both.
    for (int i = 0; i < runs; ++i) {
        auto t = Clock::now();
        auto c = connect(key_auth());
        if (!c) {
            std::fprintf(stderr, "connect: %s\n", c.error().text().c_str());
            return 1;
        }
        auto ch = c->open_session_channel();
        if (!ch || !ch->request_exec("true")) return 1;
        ch->wait_closed();
        // Taken while our connection is still open; it closes at the end of the round, outside
        // this time.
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
    // Sized before the threads start, so each writes its own slot without a lock and nothing is
    // reallocated. Keeping the connections here holds all of them open together until the last
    // thread is done.
    std::vector<ssh::SshConnection> held(N);
    for (int i = 0; i < N; ++i)
        threads.emplace_back([&, i] {
            auto c = connect(key_auth());
            if (c) {
                held[i] = std::move(*c);
                ++ok;
            }
        });
    for (auto& th : threads) th.join();
    std::printf("%d connections at once: %d authenticated in %.1f ms\n", N, ok.load(), ms_since(t));
    // Closes the 32 connections after the time is printed and before the larger test begins.
    held.clear();
    bool all = ok.load() == N;

    // Many at once, each running `true`, against as many `ssh` processes started at once, with
    // the same login method on both sides.
    all = many_at_once(
              "key", [&] { return connect(key_auth()); }, peer) &&
          all;
    const std::string password = env("ZORVA_SSH_PASSWORD_BASH");
    // A skipped password test leaves the overall result as it was.
    if (password.empty() || std::system("command -v sshpass >/dev/null") != 0) {
        std::printf("200 at once (password): skipped, no sshpass or no password\n");
    } else {
        ::setenv("SSHPASS", password.c_str(), 1);
        // sshpass -e takes the password from SSHPASS, set just above and inherited by the forked
        // clients, so it does not appear in their command lines.
        all = many_at_once(
                  "password",
                  [&] {
                      return connect(ssh::SshAuth{ssh::SshAuth::Password{SecretString(password)}});
                  },
                  "sshpass -e " + peer_base +
                      "-o PreferredAuthentications=password -o PubkeyAuthentication=no "
                      "-p " +
                      port + " " + user + "@127.0.0.1 true") &&
              all;
    }
    std::filesystem::remove_all(dir);
    // 1 when one of our connections failed; 2 is kept for a missing sshd setup.
    return all ? 0 : 1;
}
