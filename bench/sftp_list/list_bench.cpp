// Remote listings through an open session (sftp_list) against OpenSSH's sftp client on the same
// loopback sshd, and a folder of links against a plain folder. See README.md.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_handle.hpp"
#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "bench_util.hpp"
#include "common/json.hpp"
#include "db/db.hpp"
#include "sftp/commands/browse_commands.hpp"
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
    for (int i = 0; i < count; ++i) {
        int fd = ::open((dir / ("file-" + std::to_string(i) + ".txt")).c_str(),
                        O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
}

// Files whose 255-byte names are control characters after a number: the costliest names to
// answer (six bytes a byte in JSON, twice an entry).
void make_control_names(const fs::path& dir, int count) {
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        std::string name = std::to_string(i);
        for (int k = 0; name.size() < 255; ++k) name += static_cast<char>(1 + k % 31);
        int fd = ::open((dir / name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int files = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int control = argc > 3 ? std::atoi(argv[3]) : 0;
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
    if (control > 0) make_control_names(root / "control", control);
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
    auto sessions = std::make_shared<sftp::SftpSessions>();
    const auto id = sftp::register_session(*sessions, std::move(*started)).session_id;
    auto states = std::make_shared<app::AppStates>();
    states->db = ctx.db;
    states->sftp_sessions = sessions;
    auto runtime = std::make_shared<app::Runtime>();
    const app::AppHandle app(runtime, states, std::make_shared<NullSink>());

    // Each listing up to its answer as the page receives it: dispatched by name with the page's
    // arguments, run as a task of the runtime, the answer put in the bridge's envelope and
    // written out (to /dev/null) before it is dropped. Answers the entries counted in the
    // answer (when `count`, else 0), or its failure text.
    std::size_t answer_bytes = 0;
    std::FILE* sink = std::fopen("/dev/null", "w");
    auto list_once = [&](const fs::path& dir, bool count) -> std::pair<std::size_t, std::string> {
        Json args = {{"sessionId", id}, {"path", dir.string()}};
        auto parsed = app::CommandArgs::parse(dump_json(args));
        std::promise<std::pair<std::size_t, std::string>> answered;
        auto answer = answered.get_future();
        app::dispatch_command(app, {"sftp_list", std::move(*parsed), [&](app::CommandAnswer a) {
                                        if (!a.ok) return answered.set_value({0, a.text});
                                        std::size_t entries = 0;
                                        if (count)  // names hold no brace here
                                            entries = static_cast<std::size_t>(
                                                std::count(a.text.begin(), a.text.end(), '{'));
                                        std::string envelope = app::answer_envelope(std::move(a));
                                        std::fwrite(envelope.data(), 1, envelope.size(), sink);
                                        answer_bytes = envelope.size();
                                        answered.set_value({entries, std::string()});
                                    }});
        return answer.get();
    };
    // The count is checked in the memory runs; the timed rounds take the answer as it is.
    auto one_listing = [&](const fs::path& dir, std::size_t want, bool count = false) {
        auto [entries, failure] = list_once(dir, count);
        if (!failure.empty() || (count && entries != want)) {
            std::fprintf(stderr, "listing failed: %s\n",
                         failure.empty() ? "wrong count" : failure.c_str());
            std::exit(1);
        }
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
    // The peer's own peak comes from /usr/bin/time: a child's maximum in this process's rusage
    // starts from this process's peak (exec records the old image's high-water mark).
    const bool timed = fs::exists("/usr/bin/time");
    const fs::path peer_rss = root / "peer-rss";
    double peer_peak_mb = 0;
    auto peer = [&](const fs::path& batch) {
        std::string cmd = (timed ? "/usr/bin/time -f %M -o '" + peer_rss.string() + "' " : "") +
                          "sftp -q -b '" + batch.string() + "' -i '" + key_path +
                          "' -o BatchMode=yes -o StrictHostKeyChecking=no "
                          "-o UserKnownHostsFile=/dev/null -o GlobalKnownHostsFile=/dev/null "
                          "-P " +
                          port + " " + user + "@127.0.0.1 >/dev/null";
        auto t = Clock::now();
        if (std::system(cmd.c_str()) != 0) {
            std::fprintf(stderr, "peer sftp failed\n");
            std::exit(1);
        }
        const double took = ms_since(t);
        double kb = 0;
        if (timed && std::ifstream(peer_rss) >> kb)
            peer_peak_mb = std::max(peer_peak_mb, kb / 1024);
        return took;
    };

    // Memory of the big listing: before, at its peak, after the answer and 2 s later, for the
    // first listing and after five.
    {
        const double before = rss_mb();
        double peak = 0, after = 0, later = 0;
        for (int i = 1; i <= 5; ++i) {
            reset_peak();
            one_listing(root / "big", static_cast<std::size_t>(files), true);
            peak = std::max(peak, rss_mb(true));
            after = rss_mb();
            if (i == 1 || i == 5) {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                later = rss_mb();
                std::printf(
                    "memory, listing %d of %d entries (answer %zu bytes): %.1f MB before the "
                    "first, %.1f MB at the peak, %.1f MB after the answer, %.1f MB 2 s later\n",
                    i, files, answer_bytes, before, peak, after, later);
            }
        }
    }
    // The same for a folder of control-character names, and OpenSSH's sftp listing it.
    if (control > 0) {
        const double before = rss_mb();
        reset_peak();
        auto [entries, failure] = list_once(root / "control", false);
        std::printf(
            "memory, listing %d files of control-character names: %s; %.1f MB before, %.1f MB "
            "at the peak\n",
            control,
            failure.empty() ? ("answer of " + std::to_string(answer_bytes) + " bytes").c_str()
                            : ("refused: " + failure).c_str(),
            before, rss_mb(true));
        (void)entries;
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
    if (timed) std::printf("  the peer's largest process: %.1f MB at its peak\n", peer_peak_mb);
    std::printf(
        "%d listings of 1000 entries: plain %.1f ms, 1000 links %.1f ms, ratio %.2f "
        "(budget 2.00)\n",
        listings, p, l, l / p);
    (void)sftp::sftp_close(*sessions, id);
    std::fclose(sink);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
