// Terminal throughput (cat of a large file through a session) and keystroke echo round trip,
// against OpenSSH's `ssh -tt` on the same sshd, measured in one run. See README.md.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "common/base64.hpp"
#include "common/events.hpp"
#include "common/text.hpp"
#include "db/db.hpp"
#include "ssh/commands/terminal_commands.hpp"
#include "ssh/connection.hpp"
#include "ssh/terminal.hpp"

using namespace zorva;
using namespace zorva::bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

extern char** environ;

namespace {

constexpr std::uint32_t COLS = 200, ROWS = 50;
constexpr int KEYSTROKES = 200;
constexpr auto TYPING_PAUSE = 20ms;  // a fast typist; lets each echo settle before the next key
constexpr auto ECHO_LIMIT = 3s;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "terminal bench: %s\n", what.c_str());
    std::exit(1);
}

// The peak resident set (since start or the last reset) of a process, in MB.
std::optional<double> vm_hwm_mb(const std::string& proc_status) {
    std::ifstream status(proc_status);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) * 1024 / 1e6;
    return std::nullopt;
}

// Stands in for the page: counts the delivered output bytes (from the Base64 length, so the
// count costs next to nothing during the flood) and, while asked to, keeps the decoded tail to
// look for a marker.
class CountingSink : public EventSink {
  public:
    void emit(std::string_view name, std::string payload) override {
        std::lock_guard lock(m_);
        if (name == "ssh-output") {
            auto a = payload.find("\"data\":\"") + 8;
            auto b = payload.rfind('"');
            std::string_view data = std::string_view(payload).substr(a, b - a);
            std::size_t n = data.size() / 4 * 3;
            if (!data.empty() && data.back() == '=') n -= data[data.size() - 2] == '=' ? 2 : 1;
            bytes_ += n;
            if (keep_text_) {
                if (auto decoded = base64_decode(data)) tail_ += *decoded;
                if (tail_.size() > 8192) tail_.erase(0, tail_.size() - 8192);
            }
        } else if (name == "ssh-exit") {
            exit_payload_ = payload;
        }
        cv_.notify_all();
    }

    std::uint64_t bytes() {
        std::lock_guard lock(m_);
        return bytes_;
    }
    void reset() {
        std::lock_guard lock(m_);
        bytes_ = 0;
        tail_.clear();
        exit_payload_.reset();
    }
    void keep_text(bool on) {
        std::lock_guard lock(m_);
        keep_text_ = on;
        tail_.clear();
    }
    bool wait_text(std::string_view marker, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return tail_.find(marker) != std::string::npos; });
    }
    bool wait_more_than(std::uint64_t before, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, limit, [&] { return bytes_ > before; });
    }
    std::optional<std::string> wait_exit(std::chrono::milliseconds limit) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, limit, [&] { return exit_payload_.has_value(); });
        return exit_payload_;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t bytes_ = 0;
    bool keep_text_ = false;
    std::string tail_;
    std::optional<std::string> exit_payload_;
};

struct Setup {
    std::string port, user, key_path, key;
    std::shared_ptr<db::Db> db;
    std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
    std::shared_ptr<ssh::SshSessions> sessions = std::make_shared<ssh::SshSessions>();

    std::vector<std::string> ssh_args() const {
        return {"ssh", "-q",
                "-F",  "/dev/null",
                "-o",  "BatchMode=yes",
                "-o",  "StrictHostKeyChecking=no",
                "-o",  "UserKnownHostsFile=/dev/null",
                "-o",  "GlobalKnownHostsFile=/dev/null",
                "-o",  "IdentitiesOnly=yes",
                "-i",  key_path,
                "-p",  port,
                "-tt", user + "@127.0.0.1"};
    }
};

// Connects and opens a terminal session whose output goes to the sink.
std::uint64_t open_ours(Setup& s) {
    auto conn = ssh::connect_with_timeout(
        ssh::ConnectContext{s.db, nullptr}, "127.0.0.1",
        static_cast<std::uint16_t>(std::stoi(s.port)), s.user,
        ssh::SshAuth{ssh::SshAuth::Key{SecretString(s.key), std::nullopt}},
        ssh::WINDOW_INTERACTIVE);
    if (!conn) die("connect: " + conn.error().text());
    auto id = ssh::open_terminal(std::move(*conn), COLS, ROWS, s.sessions, s.sink);
    if (!id) die("open_terminal: " + id.error().text());
    return *id;
}

void send(Setup& s, std::uint64_t id, std::string_view text) {
    if (auto r = ssh::ssh_send_data(*s.sessions, id, base64_encode(text)); !r)
        die("ssh_send_data: " + r.error());
}

// A text file of 80-byte lines, readable by the sshd's login user.
std::filesystem::path make_file(const std::filesystem::path& dir, std::uint64_t size) {
    auto path = dir / "data.txt";
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    std::uint32_t state = 12345;
    std::uint64_t at = 0;
    while (at < size) {
        std::size_t n = std::min<std::uint64_t>(block.size(), size - at);
        for (std::size_t i = 0; i < n; ++i, ++at) {
            state = state * 1103515245u + 12345u;
            block[i] = at % 80 == 79 ? '\n' : static_cast<char>('a' + (state >> 16) % 26);
        }
        out.write(block.data(), static_cast<std::streamsize>(n));
    }
    if (!out.flush()) die("could not write " + path.string());
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    return path;
}

// The seconds from connecting to the session's end, for `exec cat file` typed into the shell.
double run_ours(Setup& s, const std::string& file, std::uint64_t size) {
    s.sink->reset();
    auto t = Clock::now();
    auto id = open_ours(s);
    send(s, id, "exec cat " + shell_quote(file) + "\n");
    auto exit = s.sink->wait_exit(600s);
    double secs = seconds_since(t);
    if (!exit) die("our session did not end");
    if (exit->find("\"exitCode\":0") == std::string::npos) die("our cat failed: " + *exit);
    if (s.sink->bytes() < size) die("our session delivered fewer bytes than the file holds");
    return secs;
}

struct PeerRun {
    double seconds;
    double peak_rss_mb;
};

// `ssh -tt host cat file > /dev/null`, from the start of the process to its end.
PeerRun run_peer(const Setup& s, const std::string& file) {
    auto args = s.ssh_args();
    args.push_back("cat " + shell_quote(file));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    auto t = Clock::now();
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "ssh", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) die(std::string("could not start ssh: ") + std::strerror(rc));
    // The child's own rusage peak would start from ours (the spawn shares our memory until the
    // exec), so its peak is read from /proc while it runs instead.
    int status = 0;
    double peak = 0;
    auto proc_status = "/proc/" + std::to_string(pid) + "/status";
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) die("wait for ssh failed");
        peak = std::max(peak, vm_hwm_mb(proc_status).value_or(0));
        std::this_thread::sleep_for(5ms);
    }
    double secs = seconds_since(t);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("peer ssh cat failed");
    return {secs, peak};
}

// OpenSSH's client on a pseudo-terminal of our own, as a terminal emulator would run it.
class PeerShell {
  public:
    explicit PeerShell(const Setup& s) {
        winsize ws{};
        ws.ws_col = COLS;
        ws.ws_row = ROWS;
        auto args = s.ssh_args();
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
        if (pid_ < 0) die("forkpty failed");
        if (pid_ == 0) {
            execvp("ssh", argv.data());
            _exit(127);
        }
    }
    ~PeerShell() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }

    void write_text(std::string_view text) {
        if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            die("write to the peer's terminal failed");
    }
    // Reads whatever arrives within the limit; false when nothing did.
    bool read_some(std::string& out, std::chrono::milliseconds limit) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        char buf[65536];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return false;
        out.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    bool wait_text(std::string_view marker, std::chrono::milliseconds limit) {
        std::string seen;
        auto end = Clock::now() + limit;
        while (seen.find(marker) == std::string::npos) {
            if (Clock::now() >= end) return false;
            read_some(seen, 100ms);
        }
        return true;
    }
    // Reads until nothing arrives for `quiet`.
    void drain(std::chrono::milliseconds quiet) {
        std::string ignored;
        while (read_some(ignored, quiet)) {
        }
    }
    // Ends the shell and waits for ssh to go.
    void close_shell() {
        write_text(
            "\x15"
            "exit\n");
        std::string ignored;
        auto end = Clock::now() + 10s;
        while (Clock::now() < end && waitpid(pid_, nullptr, WNOHANG) == 0) read_some(ignored, 50ms);
        pid_ = -1;
    }

  private:
    int fd_ = -1;
    pid_t pid_ = -1;
};

// The shell evaluates the marker, so seeing "re1ady" means it reads and answers input.
constexpr std::string_view READY_LINE = "echo re$((1))ady\n";
constexpr std::string_view READY_MARK = "re1ady";

void echo_round_trips(Setup& s, std::vector<double>& ours, std::vector<double>& theirs) {
    s.sink->reset();
    s.sink->keep_text(true);
    auto id = open_ours(s);
    send(s, id, READY_LINE);
    if (!s.sink->wait_text(READY_MARK, 10s)) die("our shell did not answer");
    s.sink->keep_text(false);

    PeerShell peer(s);
    peer.write_text(READY_LINE);
    if (!peer.wait_text(READY_MARK, 10s)) die("the peer's shell did not answer");
    std::this_thread::sleep_for(300ms);  // the prompts
    peer.drain(200ms);

    for (int i = 0; i < KEYSTROKES; ++i) {
        std::this_thread::sleep_for(TYPING_PAUSE);
        auto before = s.sink->bytes();
        auto t = Clock::now();
        send(s, id, "x");
        if (!s.sink->wait_more_than(before, ECHO_LIMIT)) die("our echo did not come back");
        ours.push_back(seconds_since(t) * 1e3);

        std::this_thread::sleep_for(TYPING_PAUSE);
        peer.drain(0ms);  // anything left of the previous echo
        std::string echo;
        t = Clock::now();
        peer.write_text("x");
        if (!peer.read_some(echo, ECHO_LIMIT)) die("the peer's echo did not come back");
        theirs.push_back(seconds_since(t) * 1e3);
    }

    send(s, id,
         "\x15"
         "exit\n");
    if (!s.sink->wait_exit(10s)) die("our echo session did not end");
    peer.close_shell();
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size_mib = 256;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--size-mib" && i + 1 < argc)
            size_mib = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [--size-mib N] [--runs N]\n", argv[0]);
            return 2;
        }
    }
    if (size_mib == 0 || runs < 1) {
        std::fprintf(stderr, "--size-mib and --runs take positive numbers\n");
        return 2;
    }
    Setup s;
    s.port = env("ZORVA_SSHD_PORT");
    s.user = env("ZORVA_SSH_USER_BASH");
    s.key_path = env("ZORVA_SSH_KEY_ED25519");
    if (s.port.empty() || s.user.empty() || s.key_path.empty()) {
        std::fprintf(stderr, "no sshd: run scripts/services start sshd (or bench/terminal/run)\n");
        return 2;
    }
    std::stringstream ks;
    ks << std::ifstream(s.key_path).rdbuf();
    s.key = ks.str();

    // A folder of this run's own, readable by the server's user for the test file; the store
    // goes one level down because opening it makes its own folder private.
    auto tmpl = (std::filesystem::temp_directory_path() / "zorva-terminal-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) die("could not make a temporary folder");
    std::filesystem::path dir = tmpl;
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    auto opened = db::Db::open(dir / "store" / "zorva.db");
    if (!opened) die(opened.error().text());
    s.db = std::make_shared<db::Db>(std::move(*opened));

    std::uint64_t size = size_mib << 20;
    auto file = make_file(dir, size).string();
    // Resets the peak resident set, so what follows counts from here.
    std::ofstream("/proc/self/clear_refs") << "5";

    std::vector<double> ours_secs, peer_secs;
    double peer_rss = 0;
    // Rounds alternate which side goes first, so a drift in the machine's speed falls on both.
    for (int i = 0; i < runs; ++i) {
        auto peer_round = [&] {
            auto p = run_peer(s, file);
            peer_secs.push_back(p.seconds);
            peer_rss = std::max(peer_rss, p.peak_rss_mb);
        };
        if (i % 2) peer_round();
        ours_secs.push_back(run_ours(s, file, size));
        if (i % 2 == 0) peer_round();
    }
    double ours_rss = vm_hwm_mb("/proc/self/status").value_or(0);
    double mib = static_cast<double>(size_mib);
    double a = mib / median(ours_secs), b = mib / median(peer_secs);
    std::printf("terminal throughput, cat of a %llu MiB file, median of %d runs each:\n",
                static_cast<unsigned long long>(size_mib), runs);
    std::printf("  ours (open_terminal, output to the event sink): %.2f s, %.1f MiB/s\n",
                median(ours_secs), a);
    std::printf("  OpenSSH ssh -tt host cat file > /dev/null:      %.2f s, %.1f MiB/s\n",
                median(peer_secs), b);
    std::printf("  ratio ours/peer %.2f (goal: at least 0.8)\n", a / b);
    std::printf("  peak RSS during the runs: ours %.1f MB (goal: under 200 MB), peer ssh %.1f MB\n",
                ours_rss, peer_rss);
    std::fflush(stdout);

    std::vector<double> ours_ms, peer_ms;
    echo_round_trips(s, ours_ms, peer_ms);
    double e = median(ours_ms), f = median(peer_ms);
    std::printf("keystroke echo round trip, %d keystrokes each, interleaved, median:\n",
                KEYSTROKES);
    std::printf("  ours (ssh_send_data to ssh-output): %.3f ms\n", e);
    std::printf("  OpenSSH ssh -tt on a pty:           %.3f ms\n", f);
    std::printf("  ratio ours/peer %.2f\n", e / f);

    s.db.reset();
    std::filesystem::remove_all(dir);
    return 0;
}
