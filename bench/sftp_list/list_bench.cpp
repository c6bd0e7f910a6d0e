// Remote listings through an open session (sftp_list) against OpenSSH's sftp client on the same
// loopback sshd, and a folder of links against a plain folder. See README.md.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "db/db.hpp"
#include "sftp/commands/browse_commands.hpp"
#include "sftp/json_forms.hpp"
#include "sftp/session.hpp"
#include "ssh/connection.hpp"

using namespace zorva;
using namespace zorva::bench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double load_average() {
    double one = 0;
    std::ifstream("/proc/loadavg") >> one;
    return one;
}

// Resident memory of this process in MB; `peak` the high-water mark since reset_peak().
double rss_mb(bool peak = false) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = peak ? "VmHWM:" : "VmRSS:";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size()) / 1024.0;
    return 0;
}

void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void make_files(const fs::path& dir, int count) {
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) std::ofstream(dir / ("file-" + std::to_string(i) + ".txt"));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int files = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int listings = files > 20000 ? 2 : 20;
    std::string port = env("ZORVA_SSHD_PORT"), user = env("ZORVA_SSH_USER_BASH"),
                key_path = env("ZORVA_SSH_KEY_ED25519");
    if (port.empty() || user.empty() || key_path.empty()) {
        std::fprintf(stderr, "no sshd: run scripts/services start sshd (or bench/sftp_list/run)\n");
        return 2;
    }
    std::stringstream ss;
    ss << std::ifstream(key_path).rdbuf();

    // The folders, readable by the sshd's user.
    char pattern[] = "/tmp/zorva-list-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    make_files(root / "big", files);
    make_files(root / "plain", 1000);
    fs::create_directories(root / "links");
    for (int i = 0; i < 1000; ++i)
        fs::create_symlink(root / "plain" / ("file-" + std::to_string(i) + ".txt"),
                           root / "links" / ("link-" + std::to_string(i)));
    for (const auto& p : fs::recursive_directory_iterator(root))
        fs::permissions(p.path(), fs::perms(0755), fs::perm_options::add);
    fs::permissions(root, fs::perms(0755));

    auto store_dir = root / "store";
    auto opened = db::Db::open(store_dir / "zorva.db");
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().text().c_str());
        return 1;
    }
    ssh::ConnectContext ctx;
    ctx.db = std::make_shared<db::Db>(std::move(*opened));
    auto conn = ssh::connect_with_timeout(
        ctx, "127.0.0.1", static_cast<std::uint16_t>(std::stoi(port)), user,
        ssh::SshAuth{ssh::SshAuth::Key{SecretString(ss.str()), std::nullopt}},
        sftp::SFTP_CHANNEL_WINDOW);
    if (!conn) {
        std::fprintf(stderr, "connect: %s\n", conn.error().text().c_str());
        return 1;
    }
    auto opener = sftp::channel_opener(*conn);
    auto started = sftp::start_session(std::move(*conn), std::move(opener));
    if (!started) {
        std::fprintf(stderr, "session: %s\n", started.error().text().c_str());
        return 1;
    }
    sftp::SftpSessions sessions;
    const auto id = sftp::register_session(sessions, std::move(*started)).session_id;

    // Each listing up to its answer as the page receives it, the way a task command runs: on a
    // thread of its own, the body's value written as JSON text and dropped, then the text put in
    // its envelope.
    std::size_t answer_bytes = 0;
    auto one_listing = [&](const fs::path& dir, std::size_t want) {
        std::thread task([&] {
            std::string text;
            {
                auto listed = sftp::sftp_list(sessions, id, dir.string());
                if (!listed || listed->size() != want) {
                    std::fprintf(stderr, "listing failed: %s\n",
                                 listed ? "wrong count" : listed.error().c_str());
                    std::exit(1);
                }
                text = json_text(*listed);
            }
            text.insert(0, "{\"ok\":true,\"value\":");
            text += '}';
            answer_bytes = text.size();
        });
        task.join();
    };
    auto ours = [&](const fs::path& dir, std::size_t want) {
        auto t = Clock::now();
        for (int i = 0; i < listings; ++i) one_listing(dir, want);
        return ms_since(t);
    };
    // One sftp -b batch; the empty batch measures what the peer pays to connect.
    auto long_file = root / "batch-l", short_file = root / "batch-1", empty_file = root / "empty";
    {
        std::ofstream l(long_file), one(short_file);
        for (int i = 0; i < listings; ++i) {
            l << "ls -l " << (root / "big").string() << "\n";
            one << "ls -1 " << (root / "big").string() << "\n";
        }
        std::ofstream e(empty_file);
    }
    auto peer = [&](const fs::path& batch) {
        std::string cmd = "sftp -q -b '" + batch.string() + "' -i '" + key_path +
                          "' -o BatchMode=yes -o StrictHostKeyChecking=no "
                          "-o UserKnownHostsFile=/dev/null -o GlobalKnownHostsFile=/dev/null "
                          "-P " +
                          port + " " + user + "@127.0.0.1 >/dev/null";
        auto t = Clock::now();
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "peer sftp failed\n");
            std::exit(1);
        }
        return ms_since(t);
    };

    // Memory of the big listing: before, at its peak, after the answer and 2 s later, for the
    // first listing and after five.
    {
        const double before = rss_mb();
        double peak = 0, after = 0, later = 0;
        for (int i = 1; i <= 5; ++i) {
            reset_peak();
            one_listing(root / "big", static_cast<std::size_t>(files));
            peak = std::max(peak, rss_mb(true));
            after = rss_mb();
            if (i == 1 || i == 5) {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                later = rss_mb();
                std::printf(
                    "memory, listing %d of %d entries: %.1f MB before the first, %.1f MB at the "
                    "peak, %.1f MB after the answer, %.1f MB 2 s later\n",
                    i, files, before, peak, after, later);
            }
        }
    }

    // Rounds rotate which side goes first, so a drift in the machine's speed falls on both.
    std::vector<double> our_big, peer_long, peer_short, ratio_long, ratio_short, plain, links;
    for (int r = 0; r < rounds; ++r) {
        double a = 0, l = 0, o = 0;
        auto run_ours = [&] { a = ours(root / "big", static_cast<std::size_t>(files)); };
        auto run_peer = [&] {
            double empty = peer(empty_file);
            l = peer(long_file) - empty;
            o = peer(short_file) - empty;
        };
        if (r % 2) run_peer(), run_ours();
        else run_ours(), run_peer();
        our_big.push_back(a);
        peer_long.push_back(l);
        peer_short.push_back(o);
        ratio_long.push_back(l / a);
        ratio_short.push_back(o / a);
        plain.push_back(ours(root / "plain", 1000));
        links.push_back(ours(root / "links", 1000));
    }
    auto range = [](const std::vector<double>& v) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", median(v),
                      *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
        return std::string(text);
    };
    std::printf(
        "%d listings of %d entries, median of %d interleaved rounds (load average %.1f):\n"
        "  ours, with the answer encoded as the page gets it (%zu bytes): %.1f ms\n"
        "  OpenSSH sftp ls -l %.1f ms, ratio %s\n"
        "  OpenSSH sftp ls -1 %.1f ms, ratio %s\n"
        "  (the peer's batch less an empty batch; ratio = peer time / ours, min-max of rounds)\n",
        listings, files, rounds, load_average(), answer_bytes, median(our_big),
        median(peer_long), range(ratio_long).c_str(), median(peer_short),
        range(ratio_short).c_str());
    const double p = median(plain), l = median(links);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("  the peer's largest process: %.1f MB at its peak\n", children.ru_maxrss / 1024.0);
    std::printf(
        "%d listings of 1000 entries: plain %.1f ms, 1000 links %.1f ms, ratio %.2f "
        "(budget 2.00)\n",
        listings, p, l, l / p);
    (void)sftp::sftp_close(sessions, id);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
