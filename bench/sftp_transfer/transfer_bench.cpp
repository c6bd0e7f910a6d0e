// File and folder transfers through an open session (the command bodies the page calls) against
// OpenSSH's sftp client on the same loopback sshd, directly and through a relay that delays each
// direction. See README.md.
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
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "common/events.hpp"
#include "db/db.hpp"
#include "delay_proxy.hpp"
#include "sftp/commands/browse_commands.hpp"
#include "sftp/commands/transfer_commands.hpp"
#include "sftp/commands/tree_commands.hpp"
#include "sftp/session.hpp"
#include "ssh/connection.hpp"

using namespace zorva;
using namespace zorva::bench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "transfer bench: %s\n", what.c_str());
    std::exit(1);
}

double cpu_seconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

struct Measure {
    double wall = 0;
    double cpu = 0;  // ours: this process; the peer: sftp and its ssh
    std::uint64_t events = 0;
};

class CountingSink : public EventSink {
  public:
    void emit(std::string_view, std::string) override { ++count; }
    std::atomic<std::uint64_t> count{0};
};

struct Config {
    std::string user, key_path;
    std::uint16_t sshd_port = 0;
    fs::path root;
    int rounds = 3;
};

// Runs the measurement `rounds` times and keeps the run with the median wall time.
template <class Run>
Measure median_of(int rounds, Run run) {
    std::vector<Measure> runs;
    for (int i = 0; i < rounds; ++i) runs.push_back(run());
    std::sort(runs.begin(), runs.end(),
              [](const Measure& a, const Measure& b) { return a.wall < b.wall; });
    return runs[runs.size() / 2];
}

class Ours {
  public:
    Ours(const Config& c, std::uint16_t port) {
        std::stringstream key;
        key << std::ifstream(c.key_path).rdbuf();
        auto opened = db::Db::open(c.root / ("store-" + std::to_string(port)) / "zorva.db");
        if (!opened) die(opened.error().text());
        ssh::ConnectContext ctx{std::make_shared<db::Db>(std::move(*opened)), nullptr};
        auto conn = ssh::connect_with_timeout(
            ctx, "127.0.0.1", port, c.user,
            ssh::SshAuth{ssh::SshAuth::Key{SecretString(key.str()), std::nullopt}},
            sftp::SFTP_CHANNEL_WINDOW);
        if (!conn) die("connect: " + conn.error().text());
        auto opener = sftp::channel_opener(*conn);
        auto started = sftp::start_session(std::move(*conn), std::move(opener));
        if (!started) die("session: " + started.error());
        id_ = sftp::register_session(sessions_, std::move(*started)).session_id;
    }
    ~Ours() { (void)sftp::sftp_close(sessions_, id_); }

    template <class Run>
    Measure time(Run run) {
        CountingSink sink;
        double cpu = cpu_seconds(RUSAGE_SELF);
        auto t = Clock::now();
        run(sink, sessions_, id_);
        Measure m;
        m.wall = std::chrono::duration<double>(Clock::now() - t).count();
        m.cpu = cpu_seconds(RUSAGE_SELF) - cpu;
        m.events = sink.count.load();
        return m;
    }

  private:
    sftp::SftpSessions sessions_;
    std::uint64_t id_ = 0;
};

// One sftp -b batch; its time less that of an empty batch, so neither side pays for connecting.
Measure peer(const Config& c, std::uint16_t port, const std::string& options,
             const std::string& commands) {
    auto run = [&](const std::string& batch_text) {
        auto batch = c.root / "batch";
        std::ofstream(batch) << batch_text;
        std::string cmd = "sftp -q " + options + " -b '" + batch.string() + "' -i '" + c.key_path +
                          "' -o BatchMode=yes -o StrictHostKeyChecking=no "
                          "-o UserKnownHostsFile=/dev/null -o GlobalKnownHostsFile=/dev/null "
                          "-P " +
                          std::to_string(port) + " " + c.user + "@127.0.0.1 >/dev/null";
        double cpu = cpu_seconds(RUSAGE_CHILDREN);
        auto t = Clock::now();
        if (std::system(cmd.c_str()) != 0) die("peer sftp failed: " + batch_text);
        return Measure{std::chrono::duration<double>(Clock::now() - t).count(),
                       cpu_seconds(RUSAGE_CHILDREN) - cpu, 0};
    };
    Measure empty = run("");
    Measure full = run(commands);
    return Measure{full.wall - empty.wall, full.cpu - empty.cpu, 0};
}

void fresh_dir(const fs::path& p) {
    fs::remove_all(p);
    fs::create_directories(p);
    fs::permissions(p, fs::perms::all);  // the sshd's user writes here
}

void run_file(const Config& c, std::uint16_t port, const char* label, std::uint64_t bytes) {
    const double mb = static_cast<double>(bytes) / 1e6;
    const auto source = c.root / "big.bin";
    const auto up = c.root / "up";
    const auto down = c.root / "down";
    std::printf("\n%s: one file of %.0f MiB\n", label, bytes / 1048576.0);
    std::printf("  %-34s %10s %10s %9s %8s\n", "", "MB/s", "CPU s", "ratio", "events");
    for (bool upload : {true, false}) {
        fresh_dir(up);
        fresh_dir(down);
        Measure ours = median_of(c.rounds, [&] {
            fresh_dir(up);
            fresh_dir(down);
            Ours o(c, port);
            return o.time([&](EventSink& sink, sftp::SftpSessions& s, std::uint64_t id) {
                auto r = upload ? sftp::sftp_upload(sink, s, id, source.string(), up.string())
                                : sftp::sftp_download(sink, s, id, source.string(),
                                                      (down / "big.bin").string());
                if (!r) die(r.error());
            });
        });
        std::printf("  %-34s %10.1f %10.2f %9s %8llu\n", upload ? "upload, ours" : "download, ours",
                    mb / ours.wall, ours.cpu, "", static_cast<unsigned long long>(ours.events));
        for (const char* options : {"", "-B 261120 -R 16"}) {
            auto cmd = upload ? "put " + source.string() + " " + (up / "big.bin").string()
                              : "get " + source.string() + " " + (down / "big.bin").string();
            auto p = median_of(c.rounds, [&] {
                fresh_dir(up);
                fresh_dir(down);
                return peer(c, port, options, cmd + "\n");
            });
            std::printf("  %-34s %10.1f %10.2f %9.2f\n",
                        (std::string("  sftp ") + (*options ? options : "(defaults)")).c_str(),
                        mb / p.wall, p.cpu, p.wall / ours.wall);
        }
    }
}

void run_tree(const Config& c, std::uint16_t port, const char* label, int files) {
    const auto tree = c.root / "tree";
    const auto up = c.root / "up";
    const auto down = c.root / "down";
    fs::remove_all(tree);
    std::string block(4096, 'x');
    for (int i = 0; i < files; ++i) {
        auto dir = tree / ("d" + std::to_string(i % 10));
        if (i < 10) fs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i))) << block;
    }
    for (const auto& p : fs::recursive_directory_iterator(tree))
        fs::permissions(p.path(), fs::perms(0755), fs::perm_options::add);
    fs::permissions(tree, fs::perms(0755));
    std::printf("\n%s: a tree of %d files of 4 KiB in 10 folders\n", label, files);
    std::printf("  %-34s %10s %10s %9s %10s\n", "", "files/s", "CPU s", "ratio", "events/s");
    for (bool upload : {true, false}) {
        fresh_dir(up);
        fresh_dir(down);
        Measure ours = median_of(c.rounds, [&] {
            fresh_dir(up);
            fresh_dir(down);
            Ours o(c, port);
            return o.time([&](EventSink& sink, sftp::SftpSessions& s, std::uint64_t id) {
                auto r = upload
                             ? sftp::sftp_upload_dir(sink, s, id, tree.string(), up.string())
                             : sftp::sftp_download_dir(sink, s, id, tree.string(), down.string());
                if (!r) die(r.error());
                if (r->files != static_cast<std::uint64_t>(files) || r->failure_count != 0)
                    die("tree incomplete: " + std::to_string(r->files) + " files");
            });
        });
        std::printf("  %-34s %10.0f %10.2f %9s %10.0f\n",
                    upload ? "upload, ours" : "download, ours", files / ours.wall, ours.cpu, "",
                    ours.events / ours.wall);
        for (const char* options : {"", "-B 261120 -R 16"}) {
            auto cmd = upload ? "put -r " + tree.string() + " " + (up / "tree").string()
                              : "get -r " + tree.string() + " " + (down / "tree").string();
            auto p = median_of(c.rounds, [&] {
                fresh_dir(up);
                fresh_dir(down);
                return peer(c, port, options, cmd + "\n");
            });
            std::printf("  %-34s %10.0f %10.2f %9.2f\n",
                        (std::string("  sftp ") + (*options ? options : "(defaults)")).c_str(),
                        files / p.wall, p.cpu, p.wall / ours.wall);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::uint64_t size_mib = 1024, delay_size_mib = 128;
    int files = 10000, delay_files = 200, delay_ms = 20, rounds = 3;
    ::signal(SIGPIPE, SIG_IGN);  // the relay writes to sockets the far side may have closed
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
        else
            die("unknown option " + a);
    }
    Config c;
    c.user = env("ZORVA_SSH_USER_BASH");
    c.key_path = env("ZORVA_SSH_KEY_ED25519");
    std::string port = env("ZORVA_SSHD_PORT");
    if (port.empty() || c.user.empty() || c.key_path.empty())
        die("no sshd: run scripts/services start sshd (or bench/sftp_transfer/run)");
    c.sshd_port = static_cast<std::uint16_t>(std::stoi(port));
    c.rounds = std::max(1, rounds);
    char pattern[] = "/tmp/zorva-transfer-bench-XXXXXX";
    if (!mkdtemp(pattern)) die("mkdtemp");
    c.root = pattern;
    fs::permissions(c.root, fs::perms(0755));

    // Pseudo-random bytes, so nothing on the way can shrink them.
    auto write_big = [&](std::uint64_t mib) {
        std::ofstream out(c.root / "big.bin", std::ios::binary);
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
        "commands, the peer OpenSSH sftp -b (time less an empty batch); median of %d runs.\n",
        c.sshd_port, c.rounds);
    write_big(size_mib);
    run_file(c, c.sshd_port, "Direct", size_mib * 1024 * 1024);
    run_tree(c, c.sshd_port, "Direct", files);
    if (delay_ms > 0) {
        DelayProxy proxy(c.sshd_port, std::chrono::milliseconds(delay_ms));
        char label[64];
        std::snprintf(label, sizeof label, "Through a relay adding %d ms each way", delay_ms);
        c.rounds = 1;  // the delay dominates; one run of each
        write_big(delay_size_mib);
        run_file(c, proxy.port(), label, delay_size_mib * 1024 * 1024);
        run_tree(c, proxy.port(), label, delay_files);
    }
    std::error_code ec;
    fs::remove_all(c.root, ec);
    return 0;
}
