// Remote commands against the loopback sshd: capture limits, standard input and error,
// exit statuses and signals, streaming to and from local files with progress, stopping a
// running command, and a stop or deadline while a frozen server leaves the channel open or the
// command request unanswered. One connection serves the whole suite, as callers reuse theirs.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "common/unique_fd.hpp"
#include "ssh/connection_actor.hpp"
#include "ssh/exec.hpp"
#include "sshd_fixture.hpp"
#include "sshd_peers.hpp"

namespace zorva::ssh {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ExecTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto sshd = sshd_from_env();
        if (!sshd) return;
        store_ = new TempStore();
        auto c = connect_with_timeout(
            ConnectContext{store_->db, std::make_shared<RecordingSink>()}, sshd->host, sshd->port,
            sshd->user_bash, key_auth(read_text_file(sshd->key_ed25519)), WINDOW_INTERACTIVE);
        if (c)
            conn_ = new SshConnection(std::move(*c));
        else
            connect_error_ = c.error().text();
    }
    static void TearDownTestSuite() {
        delete conn_;
        conn_ = nullptr;
        delete store_;
        store_ = nullptr;
    }
    void SetUp() override {
        if (!sshd_from_env()) {
            if (services_required()) FAIL() << "ZORVA_SSHD_PORT is not set";
            GTEST_SKIP() << "no loopback sshd (run scripts/services start)";
        }
        ASSERT_TRUE(conn_) << connect_error_;
        dir_ = store_->dir / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir_);
    }
    SshConnection& conn() { return *conn_; }
    std::string path(const char* name) { return (dir_ / name).string(); }
    static std::string pattern(std::size_t n) {
        std::string s(n, '\0');
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        return s;
    }
    static std::string text_of(const SshResult<std::string>& r) {
        return r ? *r : "error: " + r.error().text();
    }

    static inline TempStore* store_ = nullptr;
    static inline SshConnection* conn_ = nullptr;
    static inline std::string connect_error_;
    fs::path dir_;
};

constexpr const char* TOO_LONG = "connection failed: command output exceeded 1048576 bytes";

TEST_F(ExecTest, CaptureAnswersStdoutWithinTheLimitAndIgnoresStatus) {
    struct Case {
        const char* command;
        std::string want;  // the text, or "error: " and the failure text
    };
    const Case cases[] = {
        {"head -c 1048576 /dev/zero", std::string(1048576, '\0')},
        {"head -c 1048577 /dev/zero", std::string("error: ") + TOO_LONG},
        {"echo oops >&2; exit 1", ""},
        {"printf 'a\\377b\\n'; exit 7",
         "a\xEF\xBF\xBD"
         "b\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(text_of(exec_capture(conn(), c.command)), c.want);
    }
    // The connection stays usable after a failed command.
    EXPECT_EQ(text_of(exec_capture(conn(), "echo still here")), "still here\n");
}

TEST_F(ExecTest, TruncatingCaptureKeepsWhatFits) {
    auto small = exec_capture_truncating(conn(), "printf hello");
    ASSERT_TRUE(small) << small.error().text();
    EXPECT_EQ(small->text, "hello");
    EXPECT_FALSE(small->truncated);
    auto big = exec_capture_truncating(conn(), "head -c 3000000 /dev/zero");
    ASSERT_TRUE(big) << big.error().text();
    EXPECT_TRUE(big->truncated);
    EXPECT_LE(big->text.size(), 1048576u);
    EXPECT_GT(big->text.size(), 1048576u - 65536u);
}

TEST_F(ExecTest, WithStdinResults) {
    const std::string eight_mib = pattern(8 << 20);
    struct Case {
        const char* command;
        std::string_view input;
        std::string want;
    };
    const Case cases[] = {
        {"wc -c", eight_mib, "8388608\n"},
        {"cat", "", ""},
        {"cat; echo done", "abc\n", "abc\ndone\n"},
        {"printf ' word \\n' >&2; exit 2", "", "error: connection failed: word"},
        {"exit 2", "", "error: connection failed: command exited with status 2"},
        {"echo fine >&2; echo out", "", "out\n"},
        {"kill -KILL $$", "", "error: connection failed: command was ended by signal SIGKILL"},
        // A client that answers a lot while fed: output is read while input is sent, and the
        // cap still stops it.
        {"cat", eight_mib, std::string("error: ") + TOO_LONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(text_of(exec_with_stdin(conn(), c.command, c.input)), c.want);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    }
}

TEST_F(ExecTest, ToFileStreamsWithProgress) {
    struct Case {
        const char* command;
        std::size_t size;    // bytes the file ends with
        std::size_t events;  // progress events expected
        std::string error;   // empty: success
    };
    const Case cases[] = {
        {"head -c 1572864 /dev/zero", 1572864, 3, ""},
        {"head -c 100 /dev/zero", 100, 1, ""},
        {"printf out; echo ' bad ' >&2; exit 1", 3, 1,
         "connection failed: command exited with status 1: bad"},
        {"exit 3", 0, 1, "connection failed: command exited with status 3"},
        {"printf abc; kill -TERM $$", 3, 1,
         "connection failed: command was ended by signal SIGTERM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::vector<std::uint64_t> events;
        auto file = path("dump");
        auto r = exec_to_file(conn(), c.command, std::nullopt, file,
                              [&](std::uint64_t n) { events.push_back(n); });
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(*r, c.size);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
        }
        EXPECT_EQ(fs::file_size(file), c.size);
        // When the output arrives in pieces that end exactly on a 512 KiB step, the last step's
        // event and the final event carry the same total.
        bool repeated = events.size() == c.events + 1 && events.size() > 1 &&
                        events[events.size() - 2] == events.back();
        ASSERT_TRUE(events.size() == c.events || repeated) << events.size();
        EXPECT_EQ(events.back(), c.size);  // the final event, also after a failure
        if (c.events == 3) {
            EXPECT_GE(events[0], 524288u);
            EXPECT_LT(events[0], 1048576u);
            EXPECT_GE(events[1], 1048576u);
        }
    }
}

TEST_F(ExecTest, ToFileWithInputDoesNotStallAndLocalFailuresAreReported) {
    const std::string input = pattern(8 << 20);
    auto file = path("echoed");
    auto r = exec_to_file(conn(), "cat", input, file, {});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, input.size());
    std::ifstream in(file, std::ios::binary);
    std::string back((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(back == input);

    auto bad = exec_to_file(conn(), "echo x", std::nullopt, "/nonexistent-dir/out", {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(
        bad.error().text(),
        "connection failed: could not create /nonexistent-dir/out: No such file or directory");
    if (::geteuid() != 0) {  // root writes anywhere
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        auto ro = exec_to_file(conn(), "echo x", std::nullopt, path("ro"), {});
        fs::permissions(dir_, fs::perms::owner_all);
        ASSERT_FALSE(ro);
        EXPECT_TRUE(ro.error().text().starts_with("connection failed: could not create "));
    }
    auto full = exec_to_file(conn(), "head -c 100 /dev/zero", std::nullopt, "/dev/full", {});
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().text(), "connection failed: No space left on device");
}

TEST_F(ExecTest, FromFileStreamsWithProgress) {
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(path(name), std::ios::binary) << bytes;
        return path(name);
    };
    const auto empty = write("empty", "");
    const auto dump = write("dump", pattern(1572864));
    const auto big = write("big", pattern(8 << 20));
    struct Case {
        std::string command;
        std::string file;
        std::size_t events;
        std::string error;
    };
    const Case cases[] = {
        {"cat >/dev/null", empty, 1, ""},
        // 64 KiB reads reach each 512 KiB step exactly; the final event repeats the total.
        {"test \"$(wc -c)\" = 1572864", dump, 4, ""},
        {"cat >/dev/null; echo ' no table ' >&2; exit 4", dump, 4,
         "connection failed: command exited with status 4: no table"},
        {"cat >/dev/null; exit 5", empty, 1, "connection failed: command exited with status 5"},
        // Answers every byte it is fed; the answer is read (and dropped) while feeding.
        {"cat", big, 17, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::vector<std::uint64_t> events;
        auto r = exec_from_file(conn(), c.command, c.file,
                                [&](std::uint64_t n) { events.push_back(n); });
        auto size = fs::file_size(c.file);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(*r, size);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
        }
        ASSERT_EQ(events.size(), c.events);
        EXPECT_EQ(events.back(), size);
    }
    auto missing = exec_from_file(conn(), "cat >/dev/null", path("missing"), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "connection failed: could not open " + path("missing") +
                                          ": No such file or directory");
    // Only a regular file's contents are sent: a FIFO with no writer would never answer.
    const auto fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& special : {dir_.string(), fifo, std::string("/dev/zero")}) {
        auto r = exec_from_file(conn(), "cat >/dev/null", special, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "connection failed: not a regular file: " + special);
    }
}

TEST_F(ExecTest, RunningCommandsCanBeStopped) {
    struct Case {
        const char* name;
        std::function<SshResult<std::uint64_t>(const ExecControl&)> run;
    };
    auto file = path("stopped");
    const auto sparse = path("sparse");
    std::ofstream(sparse).close();
    fs::resize_file(sparse, std::uintmax_t{1} << 30);
    const Case cases[] = {
        {"capture",
         [&](const ExecControl& c) -> SshResult<std::uint64_t> {
             auto r = exec_capture(conn(), "sleep 30", c);
             if (!r) return std::unexpected(r.error());
             return r->size();
         }},
        {"to_file",
         [&](const ExecControl& c) {
             return exec_to_file(conn(), "cat /dev/zero", std::nullopt, file, {}, c);
         }},
        {"from_file",
         [&](const ExecControl& c) { return exec_from_file(conn(), "sleep 30", sparse, {}, c); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        std::jthread stopper([&] {
            std::this_thread::sleep_for(300ms);
            stop.request_stop();
        });
        auto started = std::chrono::steady_clock::now();
        auto r = c.run(ExecControl{stop.get_token(), std::nullopt});
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // well before the sleep ends
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "connection failed: command was cancelled");
    }
    auto late =
        exec_capture(conn(), "sleep 30", ExecControl{{}, std::chrono::steady_clock::now() + 300ms});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().text(), "connection failed: command did not finish in time");
    EXPECT_EQ(text_of(exec_capture(conn(), "echo after")), "after\n");
}

// Pids of this machine's processes whose command line holds `marker` (the loopback sshd runs
// the commands here).
std::vector<int> processes_with(const std::string& marker) {
    std::vector<int> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Read by hand: a process may end while it is read.
        UniqueFd fd(::open((e.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC));
        std::string cmdline(4096, '\0');
        ssize_t n = fd ? ::read(fd.get(), cmdline.data(), cmdline.size()) : -1;
        if (n <= 0) continue;
        cmdline.resize(static_cast<std::size_t>(n));
        if (cmdline.find(marker) != std::string::npos) out.push_back(std::stoi(name));
    }
    return out;
}

TEST_F(ExecTest, AHaltedCommandEndsOnTheMachineToo) {
    // A hung probe kept running after its deadline, one more each round, and outlived the
    // program. Each command is a pipeline, so the whole group must go, not only the shell.
    const auto input = path("input");
    std::ofstream(input) << "x";
    struct Case {
        const char* name;
        bool by_stop;  // else by a deadline
        std::function<bool(const std::string&, const ExecControl&)> run;
    };
    const Case cases[] = {
        {"capture", false,
         [&](const std::string& cmd, const ExecControl& c) {
             return !exec_capture_truncating(conn(), cmd, c);
         }},
        {"with_stdin", false,
         [&](const std::string& cmd, const ExecControl& c) {
             return !exec_with_stdin(conn(), cmd, "in", c);
         }},
        {"to_file", true,
         [&](const std::string& cmd, const ExecControl& c) {
             return !exec_to_file(conn(), cmd, std::nullopt, path("out"), {}, c);
         }},
        {"from_file", true,
         [&](const std::string& cmd, const ExecControl& c) {
             return !exec_from_file(conn(), cmd, input, {}, c);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A sleep length no other process on the machine has.
        const auto marker = fmt::format("3600.{}{}", ::getpid(), std::rand() % 100000);
        const auto command = fmt::format("sleep {} | cat; echo done", marker);
        std::stop_source stop;
        std::jthread stopper([&](std::stop_token mine) {
            // Stop once the command runs, however slow the machine is today.
            while (!mine.stop_requested() && processes_with(marker).empty())
                std::this_thread::sleep_for(20ms);
            if (c.by_stop) stop.request_stop();
        });
        ExecControl control{stop.get_token(), std::nullopt};
        if (!c.by_stop) control.deadline = std::chrono::steady_clock::now() + 1500ms;
        EXPECT_TRUE(c.run(command, control));
        stopper.request_stop();
        stopper.join();
        auto give_up = std::chrono::steady_clock::now() + 60s;
        while (!processes_with(marker).empty() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(50ms);
        auto left = processes_with(marker);
        EXPECT_TRUE(left.empty()) << left.size() << " processes of the command remain";
        for (int pid : left) ::kill(pid, SIGKILL);
    }
    EXPECT_EQ(text_of(exec_capture(conn(), "echo after")), "after\n");
}

TEST_F(ExecTest, LostConnectionIsNeverASuccess) {
    auto sshd = *sshd_from_env();
    auto own = connect_with_timeout(ConnectContext{store_->db, std::make_shared<RecordingSink>()},
                                    sshd.host, sshd.port, sshd.user_bash,
                                    key_auth(read_text_file(sshd.key_ed25519)), WINDOW_INTERACTIVE);
    ASSERT_TRUE(own) << own.error().text();
    // Drop the connection once the first bytes are in the file, however long a busy machine
    // takes to send them (progress is reported only at the end of so small a stream).
    const auto out = path("cut");
    std::jthread dropper([&](std::stop_token stop) {
        const auto give_up = std::chrono::steady_clock::now() + 120s;
        std::error_code ec;
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < give_up &&
               !(std::filesystem::file_size(out, ec) >= 1000 && !ec))
            std::this_thread::sleep_for(10ms);
        own->disconnect();
    });
    std::vector<std::uint64_t> events;
    auto r = exec_to_file(*own, "head -c 1000 /dev/zero; sleep 30", std::nullopt, out,
                          [&](std::uint64_t n) { events.push_back(n); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "connection failed: command ended without an exit status (connection lost)");
    EXPECT_EQ(events, std::vector<std::uint64_t>{1000});
}

// What the connection's actor holds: channel opens under way, open channels, requests waiting
// for the server's answer. Asked on the actor's own thread, which a frozen server does not hold.
struct ActorState {
    std::size_t opens = 0, channels = 0, requests = 0;
    bool idle() const { return opens == 0 && channels == 0 && requests == 0; }
};

ActorState actor_state(const SshConnection& conn) {
    const auto& holder = detail::Access::holder_of(conn);
    auto answer = std::make_shared<std::promise<ActorState>>();
    auto got = answer->get_future();
    bool posted = holder->actor->post([answer](detail::Actor& a) {
        ActorState s{a.opens.size(), a.channels.size(), 0};
        for (const auto& ch : a.channels) s.requests += ch->requests.size();
        answer->set_value(s);
    });
    EXPECT_TRUE(posted) << "the connection ended";
    return posted ? got.get() : ActorState{};
}

// One process's state letter from /proc ('T' stopped); none once it is gone.
char process_state(int pid) {
    auto stat = read_text_file(fmt::format("/proc/{}/stat", pid));
    auto at = stat.rfind(')');
    return at == std::string::npos || at + 2 >= stat.size() ? '\0' : stat[at + 2];
}

// The sshd processes serving this process's connections, stopped (SIGSTOP) until it goes: the TCP
// peer stays alive and its kernel keeps taking bytes, so nothing tells the client, but no SSH
// message is answered.
class FrozenServer {
  public:
    explicit FrozenServer(std::set<int> pids) : pids_(std::move(pids)) {
        for (int pid : pids_) ::kill(pid, SIGSTOP);
        for (int pid : pids_)
            for (char st = process_state(pid); st != 'T' && st != 'Z' && st != '\0';
                 st = process_state(pid))
                std::this_thread::sleep_for(5ms);
    }
    ~FrozenServer() {
        for (int pid : pids_) ::kill(pid, SIGCONT);
    }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;

  private:
    std::set<int> pids_;
};

// A step that does not end in a generous time fails the test, naming the step, and the server is
// resumed, so that the test ends rather than hanging until ctest's limit.
class Watchdog {
  public:
    Watchdog(std::string step, std::set<int> frozen)
        : thread_([this, step = std::move(step), frozen = std::move(frozen)] {
              std::unique_lock lock(mutex_);
              if (cv_.wait_for(lock, 120s, [&] { return done_; })) return;
              ADD_FAILURE() << step << " did not end while the server was frozen";
              for (int pid : frozen) ::kill(pid, SIGCONT);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

struct FrozenCase {
    const char* name;
    bool while_opening;  // else while the exec request waits for its answer
    bool by_stop;        // else by a deadline, with no stop
};

void PrintTo(const FrozenCase& c, std::ostream* os) {
    *os << c.name;
}

class ExecFrozenServerTest : public ExecTest, public ::testing::WithParamInterface<FrozenCase> {};

// A hung sshd answers neither the channel open nor the exec request, yet a stopped call, or the
// credential-file removal bounded to a few seconds, must return.
TEST_P(ExecFrozenServerTest, TheWaitEndsAndNothingIsLeftOnTheConnection) {
    const auto& c = GetParam();
    // An answered command first: the server's session process exists only after the login.
    ASSERT_EQ(text_of(exec_capture(conn(), "echo ready")), "ready\n");
    const auto server = zorva::testing::peers_of_our_connections(sshd_from_env()->port);
    ASSERT_FALSE(server.empty()) << "no sshd process serves the connection";
    const auto marker = fmt::format("3600.{}{}", ::getpid(), std::rand() % 100000);

    std::optional<FrozenServer> frozen;
    std::stop_source stop;
    ExecControl control{stop.get_token(), std::nullopt};
    if (!c.by_stop) control.deadline = std::chrono::steady_clock::now() + 2s;
    if (c.while_opening)
        frozen.emplace(server);
    else
        control.on_channel_open = [&] { frozen.emplace(server); };
    std::jthread stopper;
    if (c.by_stop)
        stopper = std::jthread([&](std::stop_token mine) {
            // Once the call waits for the server's answer.
            for (;;) {
                auto s = actor_state(conn());
                if (mine.stop_requested() || (c.while_opening ? s.opens : s.requests) == 1) break;
                std::this_thread::sleep_for(10ms);
            }
            stop.request_stop();
        });

    SshResult<std::string> r;
    {
        Watchdog dog("the command's call", server);
        r = exec_capture(conn(), fmt::format("sleep {}", marker), control);
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), std::string("connection failed: ") +
                                    (c.by_stop ? EXEC_CANCELLED_TEXT : EXEC_DEADLINE_TEXT));
    stopper = {};
    frozen.reset();

    // Once the server answers, what the call left is closed (a started command sent KILL first),
    // and the connection, which a command's stop never closes, carries on.
    auto give_up = std::chrono::steady_clock::now() + 120s;
    ActorState s;
    while (!(s = actor_state(conn())).idle() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(s.idle()) << s.opens << " opens, " << s.channels << " channels, " << s.requests
                          << " requests left";
    EXPECT_TRUE(conn().is_open());
    EXPECT_EQ(text_of(exec_capture(conn(), "echo after")), "after\n");
    for (int pid : processes_with(marker)) ::kill(pid, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Frozen, ExecFrozenServerTest,
                         ::testing::Values(FrozenCase{"StoppedWhileOpening", true, true},
                                           FrozenCase{"LateWhileOpening", true, false},
                                           FrozenCase{"StoppedWhileRequesting", false, true},
                                           FrozenCase{"LateWhileRequesting", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zorva::ssh
