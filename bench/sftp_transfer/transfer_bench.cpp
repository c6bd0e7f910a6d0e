// File and folder transfers through an open session, called as the page calls them (through the
// command dispatcher, answers and events encoded as the page gets them), against OpenSSH's sftp
// client on the same loopback sshd, directly and through a relay that delays each direction.
// See README.md.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_handle.hpp"
#include "app/args.hpp"
#include "app/dispatcher.hpp"
#include "bench_util.hpp"
#include "common/events.hpp"
#include "common/json.hpp"
#include "db/db.hpp"
#include "delay_proxy.hpp"
#include "sftp/commands/browse_commands.hpp"
#include "sftp/session.hpp"
#include "ssh/connection.hpp"

using namespace zorva;
using namespace zorva::bench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// std::exit does not unwind the stack, so main's final remove_all is not reached and the work
// folder stays on disk after a failed run.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "transfer bench: %s\n", what.c_str());
    std::exit(1);
}

// User plus system time, in seconds. RUSAGE_SELF covers every thread of this process;
// RUSAGE_CHILDREN covers only children that have ended and been waited for. The totals only grow,
// so callers read them before and after a run and subtract.
double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

struct Measure {
    double wall = 0;
    double cpu = 0;  // ours: this process; the peer: its client processes
    // Filled by Ours::time alone; the peers' measures leave it at 0.
    std::uint64_t events = 0;
};

// Events go out as the page gets them: each one encoded as a line and written to a pipe that
// another thread drains, so their cost is inside our time as it is inside the program's.
class EncodingSink : public EventSink {
  public:
    // The reader starts in the constructor's body, when all members, even lines_ declared after
    // it, are already initialized. It captures this, so the sink must stay at its address while
    // the thread runs.
    EncodingSink() {
        if (::pipe(fds_) != 0) die("pipe");
        reader_ = std::thread([this] {
            char buf[65536];
            for (;;) {
                // Returns 0 once the write end is closed and the pipe is empty, which is how the
                // thread learns to stop.
                auto n = ::read(fds_[0], buf, sizeof buf);
                if (n <= 0) break;
                for (ssize_t i = 0; i < n; ++i) lines_ += buf[i] == '\n';
            }
        });
    }
    // The write end has to close first: the reader leaves its loop only at end of file, so joining
    // before that would wait forever. The read end closes last, when no thread reads it any more.
    ~EncodingSink() {
        ::close(fds_[1]);
        reader_.join();
        ::close(fds_[0]);
    }
    // The name is encoded here, but the payload is pasted in as it stands, so it must already be
    // JSON text: name x with payload {"a":1} gives {"event":"x","payload":{"a":1}} and a newline.
    void emit(std::string_view name, std::string payload) override {
        auto line = "{\"event\":" + dump_json(Json(std::string(name))) + ",\"payload\":" + payload +
                    "}\n";
        // Held across the whole loop, because one line may take several writes and lines from
        // different threads must not mix. The line itself is built before the lock is taken.
        std::lock_guard lock(mutex_);
        ++count;
        for (std::size_t off = 0; off < line.size();) {
            // Blocks while the pipe is full, so a reader that falls behind slows the emitting
            // thread, and that wait is part of the measured time.
            auto n = ::write(fds_[1], line.data() + off, line.size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
    }
    // Atomic because Ours::time reads it without taking the mutex.
    std::atomic<std::uint64_t> count{0};

  private:
    int fds_[2]{};
    std::mutex mutex_;
    std::thread reader_;
    std::uint64_t lines_ = 0;
};

struct Config {
    std::string user, key_path;
    std::uint16_t sshd_port = 0;
    // Holds both ends of every transfer: the sshd runs on this machine, so "local" and "remote"
    // paths alike lie below this folder.
    fs::path root;
    int rounds = 3;
    bool peers = true;  // false: ours alone, for a profiler or a system-call count
};

// One logged-in SFTP session. The constructor connects and the destructor closes, both outside the
// span that time() measures, so our figures hold the command alone; the peers get the same
// treatment by subtracting an empty run.
class Ours {
  public:
    Ours(const Config& c, std::uint16_t port) {
        std::stringstream key;
        key << std::ifstream(c.key_path).rdbuf();
        // One store per port, such as store-2222 for port 2222, so direct and relayed runs do not
        // share one. Later rounds on the same port open the same store again.
        auto opened = db::Db::open(c.root / ("store-" + std::to_string(port)) / "zorva.db");
        if (!opened) die(opened.error().text());
        ssh::ConnectContext ctx;
        ctx.db = std::make_shared<db::Db>(std::move(*opened));
        auto conn = ssh::connect_with_timeout(
            ctx, "127.0.0.1", port, c.user,
            ssh::SshAuth{ssh::SshAuth::Key{SecretString(key.str()), std::nullopt}},
            sftp::SFTP_CHANNEL_WINDOW);
        if (!conn) die("connect: " + conn.error().text());
        // Taken in a statement of its own, before the connection is moved away: as arguments of
        // one call, the two could be evaluated in either order.
        auto opener = sftp::channel_opener(*conn);
        auto started = sftp::start_session(std::move(*conn), std::move(opener));
        if (!started) die("session: " + started.error().text());
        id_ = sftp::register_session(*sessions_, std::move(*started)).session_id;
        // Filled through a non-const pointer first, since states_ only gives const access
        // afterwards. It shares sessions_, so commands find the session registered above by its
        // id.
        auto states = std::make_shared<app::AppStates>();
        states->db = ctx.db;
        states->sftp_sessions = sessions_;
        states_ = std::move(states);
    }
    ~Ours() { (void)sftp::sftp_close(*sessions_, id_); }

    // Times one command called as the page calls it: dispatched by name with its arguments as
    // JSON, run as a task of the runtime, its answer encoded in the bridge's envelope; answers
    // the JSON text of the value, or ends the run on a failure.
    Measure time(const std::string& command, Json args, std::string* value = nullptr) {
        // A new sink for each call, so the event count starts from zero.
        auto sink = std::make_shared<EncodingSink>();
        app::AppHandle app(runtime_, states_, sink);
        // Callers pass only the command's own arguments; args is a copy, so their object is not
        // changed.
        args["sessionId"] = id_;
        auto parsed = app::CommandArgs::parse(dump_json(args));
        if (!parsed) die("arguments of " + command);
        // The callback holds a reference to this local, so the function must not return before
        // get() has delivered the answer.
        std::promise<app::CommandAnswer> answered;
        auto answer = answered.get_future();
        // The clocks start after the arguments have been turned into text and parsed, so that work
        // is not counted.
        double cpu = cpu_seconds(RUSAGE_SELF);
        auto t = Clock::now();
        bool known = app::dispatch_command(
            app, {command, std::move(*parsed), [&answered](app::CommandAnswer a) {
                      (void)app::answer_envelope(a);  // as the bridge sends it
                      // Comes after the envelope is encoded, so the encoding falls inside the
                      // measured time; the waiting thread wakes only now.
                      answered.set_value(std::move(a));
                  }});
        if (!known) die("no command " + command);
        auto a = answer.get();
        Measure m;
        m.wall = std::chrono::duration<double>(Clock::now() - t).count();
        m.cpu = cpu_seconds(RUSAGE_SELF) - cpu;
        // Read once the answer is in; events emitted later than this are not in the count.
        m.events = sink->count.load();
        // An error answer ends the run, so no failed command is ever reported as a time.
        if (!a.ok) die(command + ": " + a.text);
        if (value) *value = std::move(a.text);
        return m;
    }

  private:
    std::shared_ptr<sftp::SftpSessions> sessions_ = std::make_shared<sftp::SftpSessions>();
    std::shared_ptr<const app::AppStates> states_;
    std::shared_ptr<app::Runtime> runtime_ = std::make_shared<app::Runtime>();
    std::uint64_t id_ = 0;
};

// Shared by ssh, scp and sftp, which all take -i and -o. BatchMode makes a client fail instead of
// waiting at a prompt. The trailing space lets callers append directly, and the quotes require a
// key path without a single quote.
std::string ssh_options(const Config& c) {
    return "-i '" + c.key_path +
           "' -o BatchMode=yes -o StrictHostKeyChecking=no "
           "-o UserKnownHostsFile=/dev/null -o GlobalKnownHostsFile=/dev/null ";
}

// The CPU figure is the growth of the waited-for children's total: system() waits for the shell
// and the shell for its client, so the client's time is included. The sshd's work is not, as it is
// no child of ours.
Measure run_shell(const std::string& cmd, const std::string& what) {
    double cpu = cpu_seconds(RUSAGE_CHILDREN);
    auto t = Clock::now();
    if (std::system(cmd.c_str()) != 0) die("peer failed: " + what);
    return Measure{std::chrono::duration<double>(Clock::now() - t).count(),
                   cpu_seconds(RUSAGE_CHILDREN) - cpu, 0};
}

// For example, a full run of 2.5 s and an empty one of 0.3 s give 2.2 s; CPU time is treated the
// same way.
Measure less(const Measure& full, const Measure& empty) {
    return Measure{full.wall - empty.wall, full.cpu - empty.cpu, 0};
}

// One sftp -b batch; its time less that of an empty batch, so neither side pays for connecting.
Measure sftp_peer(const Config& c, std::uint16_t port, const std::string& options,
                  const std::string& commands) {
    auto run = [&](const std::string& batch_text) {
        auto batch = c.root / "batch";
        // The temporary stream is closed at the end of this statement, so the batch is complete on
        // disk before sftp opens it.
        std::ofstream(batch) << batch_text;
        return run_shell("sftp -q " + options + " -b '" + batch.string() + "' " + ssh_options(c) +
                             "-P " + std::to_string(port) + " " + c.user + "@127.0.0.1 >/dev/null",
                         "sftp " + batch_text);
    };
    // Measured again for each transfer, right before it, so both are taken under much the same
    // load.
    Measure empty = run("");
    return less(run(commands), empty);
}

// One scp copy, less an `ssh true` on the same options, likewise.
Measure scp_peer(const Config& c, std::uint16_t port, bool upload, bool tree,
                 const std::string& local, const std::string& remote) {
    const auto target = c.user + "@127.0.0.1:";
    const auto from = upload ? "'" + local + "'" : "'" + target + remote + "'";
    const auto to = upload ? "'" + target + remote + "'" : "'" + local + "'";
    // The port is -p for ssh but -P for scp and sftp.
    Measure empty = run_shell("ssh -q " + ssh_options(c) + "-p " + std::to_string(port) + " " +
                                  c.user + "@127.0.0.1 true",
                              "ssh true");
    Measure full = run_shell("scp -q " + std::string(tree ? "-r " : "") + ssh_options(c) + "-P " +
                                 std::to_string(port) + " " + from + " " + to,
                             "scp");
    return less(full, empty);
}

// Empties the folder by recreating it. The mode is set in a separate step because the umask trims
// the one a new folder is created with.
void fresh_dir(const fs::path& p) {
    fs::remove_all(p);
    fs::create_directories(p);
    fs::permissions(p, fs::perms::all);  // the sshd's user writes here
}

// One contestant: a name and one measured run (its own folders made fresh before it).
struct Contestant {
    std::string name;
    // Does its own preparation and returns only the timed part, so the duration of the call itself
    // means nothing.
    std::function<Measure()> run;
    // Entry r belongs to round r for every contestant; contest() relies on this to pair a peer
    // with ours.
    std::vector<Measure> runs;
};

// The first field, the one-minute average; stays 0 if the file cannot be read.
double load_average() {
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

// Runs every contestant once per round, the order rotated each round so a drift in the
// machine's speed falls on all of them; the first contestant is ours. Prints each one's median
// and, for the peers, the median of the per-round ratios (peer time / ours) with their range.
void contest(std::vector<Contestant>& all, int rounds, double units, const char* unit) {
    const double load_before = load_average();
    for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < all.size(); ++k) {
            // With four contestants, round 0 runs 0 1 2 3 and round 1 runs 1 2 3 0. Each still
            // runs exactly once per round.
            auto& c = all[(k + static_cast<std::size_t>(r)) % all.size()];
            c.runs.push_back(c.run());
        }
    std::printf("  %-30s %10s %9s %22s %22s %8s\n", "", unit, "CPU s", "ratio (min-max)",
                "CPU ratio (min-max)", "events");
    auto range = [](const std::vector<double>& v) {
        char text[64];
        // min_element and max_element are dereferenced, so v must not be empty; main keeps rounds
        // at 1 or more.
        std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", median(v),
                      *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };
    for (std::size_t k = 0; k < all.size(); ++k) {
        std::vector<double> walls, cpus, ratios, cpu_ratios;
        std::uint64_t events = 0;
        for (std::size_t r = 0; r < all[k].runs.size(); ++r) {
            walls.push_back(all[k].runs[r].wall);
            cpus.push_back(all[k].runs[r].cpu);
            events = std::max(events, all[k].runs[r].events);
            // Divided within the round and only then reduced to a median, so a slow round weighs
            // on both sides. Ours at 2.0 s and a peer at 3.0 s give 1.50: above 1 means that ours
            // was faster.
            ratios.push_back(all[k].runs[r].wall / all[0].runs[r].wall);
            cpu_ratios.push_back(all[k].runs[r].cpu / all[0].runs[r].cpu);
        }
        // Turns the median time into a rate: 1024 MiB is 1073.7 MB, which in 2 s makes 536.9 MB/s.
        // Our own row leaves the ratio columns blank.
        std::printf("  %-30s %10.1f %9.2f %22s %22s", all[k].name.c_str(), units / median(walls),
                    median(cpus), k > 0 ? range(ratios).c_str() : "",
                    k > 0 ? range(cpu_ratios).c_str() : "");
        if (k == 0) std::printf(" %8llu", static_cast<unsigned long long>(events));
        std::printf("\n");
    }
    std::printf("  load average %.1f before, %.1f after\n", load_before, load_average());
}

// Request size and number of requests in flight: 64 times 261120 bytes allows about 16.7 MB
// outstanding, which matters most when the round trip is long.
const char* const TUNED = "-B 261120 -R 64";

// The peers of one measurement: sftp with its defaults, sftp tuned, and scp, each moving
// `source` (local for an upload, remote for a download) to `target` after `fresh()`.
void add_peers(std::vector<Contestant>& all, const Config& c, std::uint16_t port, bool upload,
               bool tree, const fs::path& source, const fs::path& target,
               const std::function<void()>& fresh) {
    if (!c.peers) return;
    for (std::string options : {std::string(), std::string(TUNED)}) {
        // The closures run later, inside contest(), so the loop's options and the paths are
        // captured by value. The Config is held by reference, and so are the folders inside fresh;
        // both outlive that call.
        all.push_back({"sftp " + (options.empty() ? std::string("(defaults)") : options),
                       [&c, port, upload, tree, source, target, fresh, options] {
                           fresh();
                           // Gives, for example, "put /r/big.bin /r/up/big.bin". The paths are not
                           // quoted, so they must hold no spaces; the name main gives the work
                           // folder has none.
                           auto cmd = std::string(upload ? "put " : "get ") + (tree ? "-r " : "") +
                                      source.string() + " " + target.string();
                           return sftp_peer(c, port, options, cmd + "\n");
                       },
                       {}});
    }
    all.push_back({tree ? "scp -r" : "scp",
                   [&c, port, upload, tree, source, target, fresh] {
                       fresh();
                       // scp_peer wants the local path first, so a download passes target before
                       // source.
                       return upload ? scp_peer(c, port, true, tree, source.string(),
                                                target.string())
                                     : scp_peer(c, port, false, tree, target.string(),
                                                source.string());
                   },
                   {}});
}

// Needs big.bin to be written already. The same file is the local source of the upload and the
// remote source of the download.
void run_file(const Config& c, std::uint16_t port, const char* label, std::uint64_t bytes) {
    const auto source = c.root / "big.bin";
    const auto up = c.root / "up";
    const auto down = c.root / "down";
    for (bool upload : {true, false}) {
        std::printf("\n%s: one file of %.0f MiB, %s\n", label, bytes / 1048576.0,
                    upload ? "upload" : "download");
        const auto target = upload ? up / "big.bin" : down / "big.bin";
        // Clears both folders before each run, so no contestant overwrites an earlier copy and old
        // copies do not pile up on the disk.
        auto fresh = [&] {
            fresh_dir(up);
            fresh_dir(down);
        };
        std::vector<Contestant> all;
        // Ours must be pushed first: contest() takes index 0 as the base of all ratios.
        all.push_back({"ours", [&] {
                           fresh();
                           Ours o(c, port);
                           Json args = Json::object();
                           if (upload) {
                               args["localPath"] = source.string();
                               // The upload command takes the folder to put the file in, while the
                               // download command takes the full path of the new file.
                               args["remoteDir"] = up.string();
                           } else {
                               args["remotePath"] = source.string();
                               args["localPath"] = target.string();
                           }
                           return o.time(upload ? "sftp_upload" : "sftp_download", args);
                       }, {}});
        add_peers(all, c, port, upload, false, source, target, fresh);
        // The rate uses decimal megabytes, unlike the MiB of the heading.
        contest(all, c.rounds, static_cast<double>(bytes) / 1e6, "MB/s");
    }
}

void run_tree(const Config& c, std::uint16_t port, const char* label, int files) {
    const auto tree = c.root / "tree";
    const auto up = c.root / "up";
    const auto down = c.root / "down";
    // The relayed run may use fewer files than the direct one; leftovers would then break the
    // check of the file count below.
    fs::remove_all(tree);
    std::string block(4096, 'x');
    for (int i = 0; i < files; ++i) {
        auto dir = tree / ("d" + std::to_string(i % 10));
        // The first ten files each create their folder, d0 to d9, so later ones find it there:
        // file 23 goes to d3/f23.
        if (i < 10) fs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i))) << block;
    }
    // The sshd's user must be able to read the files and enter the folders. The iterator does not
    // visit the top folder itself, hence the separate call after the loop.
    for (const auto& p : fs::recursive_directory_iterator(tree))
        fs::permissions(p.path(), fs::perms(0755), fs::perm_options::add);
    fs::permissions(tree, fs::perms(0755));
    for (bool upload : {true, false}) {
        std::printf("\n%s: a tree of %d files of 4 KiB in 10 folders, %s\n", label, files,
                    upload ? "upload" : "download");
        // fresh() leaves the parent empty, so this path does not exist when a copy starts; scp -r
        // would place the copy inside a folder that does. Our commands are given the parent
        // instead.
        const auto target = upload ? up / "tree" : down / "tree";
        auto fresh = [&] {
            fresh_dir(up);
            fresh_dir(down);
        };
        std::vector<Contestant> all;
        all.push_back({"ours", [&] {
                           fresh();
                           Ours o(c, port);
                           Json args = Json::object();
                           if (upload) {
                               args["localDir"] = tree.string();
                               args["remoteParent"] = up.string();
                           } else {
                               args["remoteDir"] = tree.string();
                               args["localParent"] = down.string();
                           }
                           std::string summary;
                           auto m = o.time(upload ? "sftp_upload_dir" : "sftp_download_dir", args,
                                           &summary);
                           auto r = Json::parse(summary);
                           // An answer marked ok is not enough: the summary must name every file
                           // and no failure, or a partial copy would pass for a fast one.
                           if (r["files"] != files || r["failureCount"] != 0)
                               die("tree incomplete: " + summary);
                           return m;
                       }, {}});
        add_peers(all, c, port, upload, true, tree, target, fresh);
        contest(all, c.rounds, files, "files/s");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering shows each row as it is printed even when the output goes to a pipe, and
    // keeps it in order with what the child processes print.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::uint64_t size_mib = 1024, delay_size_mib = 128;
    int files = 10000, delay_files = 200, delay_ms = 20, rounds = 3;
    bool peers = true;
    ::signal(SIGPIPE, SIG_IGN);  // the relay writes to sockets the far side may have closed
    // Options come as pairs of name and number. A size of 0 skips the big file, --delay-ms 0 skips
    // the relayed part and --peers 0 leaves only ours.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        long v = std::atol(argv[i + 1]);
        if (a == "--size-mib")
            size_mib = static_cast<std::uint64_t>(v);
        else if (a == "--files")
            files = static_cast<int>(v);
        else if (a == "--delay-size-mib")
            delay_size_mib = static_cast<std::uint64_t>(v);
        else if (a == "--delay-files")
            delay_files = static_cast<int>(v);
        else if (a == "--delay-ms")
            delay_ms = static_cast<int>(v);
        else if (a == "--rounds")
            rounds = static_cast<int>(v);
        else if (a == "--peers")
            peers = v != 0;
        else
            die("unknown option " + a);
    }
    Config c;
    c.user = env("ZORVA_SSH_USER_BASH");
    c.key_path = env("ZORVA_SSH_KEY_ED25519");
    std::string port = env("ZORVA_SSHD_PORT");
    // Checked before std::stoi, which throws on an empty string.
    if (port.empty() || c.user.empty() || c.key_path.empty())
        die("no sshd: run scripts/services start sshd (or bench/sftp_transfer/run)");
    c.sshd_port = static_cast<std::uint16_t>(std::stoi(port));
    c.rounds = std::max(1, rounds);
    c.peers = peers;
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/zorva-transfer-bench-XXXXXX";
    if (!mkdtemp(pattern)) die("mkdtemp");
    c.root = pattern;
    // mkdtemp makes the folder private to its owner, but the sshd's login user has to reach the
    // files below it.
    fs::permissions(c.root, fs::perms(0755));

    // Pseudo-random bytes, so nothing on the way can shrink them.
    auto write_big = [&](std::uint64_t mib) {
        std::ofstream out(c.root / "big.bin", std::ios::binary);
        // 131072 words of 8 bytes make a block of 1 MiB. The generator's fixed seed gives the same
        // bytes on every run.
        std::vector<std::uint64_t> block(1024 * 1024 / 8);
        std::mt19937_64 random(1);
        for (std::uint64_t m = 0; m < mib; ++m) {
            for (auto& w : block) w = random();
            out.write(reinterpret_cast<const char*>(block.data()), 1024 * 1024);
        }
        out.close();
        fs::permissions(c.root / "big.bin", fs::perms(0644));
    };
    std::printf(
        "Loopback sshd on port %u; ours through sftp_upload/sftp_download and the folder "
        "commands with events encoded as the page gets them, the peers OpenSSH sftp -b (less an "
        "empty batch) and scp (less an ssh true); %d interleaved rounds, order rotated; ratio = "
        "peer time / ours, median of the rounds (min-max).\n",
        c.sshd_port, c.rounds);
    if (size_mib > 0) {
        write_big(size_mib);
        run_file(c, c.sshd_port, "Direct", size_mib * 1024 * 1024);
    }
    run_tree(c, c.sshd_port, "Direct", files);
    if (delay_ms > 0) {
        // Lives until the end of this block, so the relay outlasts every transfer that goes
        // through its port.
        DelayProxy proxy(c.sshd_port, std::chrono::milliseconds(delay_ms));
        char label[64];
        std::snprintf(label, sizeof label, "Through a relay adding %d ms each way", delay_ms);
        c.rounds = std::min(c.rounds, 2);  // the delay dominates; fewer rounds
        if (delay_size_mib > 0) {
            // Replaces the direct run's big.bin, since run_file takes its source from that fixed
            // path.
            write_big(delay_size_mib);
            run_file(c, proxy.port(), label, delay_size_mib * 1024 * 1024);
        }
        run_tree(c, proxy.port(), label, delay_files);
    }
    // With an error code the removal does not throw, so a cleanup problem cannot spoil a finished
    // run.
    std::error_code ec;
    fs::remove_all(c.root, ec);
    return 0;
}
