// Remote listings through an open session (sftp_list) against OpenSSH's sftp client on the same
// loopback sshd, and a folder of links against a plain folder. See README.md.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "db/db.hpp"
#include "sftp/commands/browse_commands.hpp"
#include "sftp/session.hpp"
#include "ssh/connection.hpp"

using namespace zorva;
using namespace zorva::bench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

void make_files(const fs::path& dir, int count) {
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i) std::ofstream(dir / ("file-" + std::to_string(i) + ".txt"));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int listings = 20;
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
    make_files(root / "big", 10000);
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
    ssh::ConnectContext ctx{std::make_shared<db::Db>(std::move(*opened)), nullptr};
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
        std::fprintf(stderr, "session: %s\n", started.error().c_str());
        return 1;
    }
    sftp::SftpSessions sessions;
    const auto id = sftp::register_session(sessions, std::move(*started)).session_id;

    auto ours = [&](const fs::path& dir, std::size_t want) {
        auto t = Clock::now();
        for (int i = 0; i < listings; ++i) {
            auto listed = sftp::sftp_list(sessions, id, dir.string());
            if (!listed || listed->size() != want) {
                std::fprintf(stderr, "listing failed: %s\n",
                             listed ? "wrong count" : listed.error().c_str());
                std::exit(1);
            }
        }
        return ms_since(t);
    };
    // One sftp -b batch; the empty batch measures what the peer pays to connect.
    auto batch_file = root / "batch", empty_file = root / "empty";
    {
        std::ofstream b(batch_file);
        for (int i = 0; i < listings; ++i) b << "ls -l " << (root / "big").string() << "\n";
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

    std::vector<double> our_big, peer_net, plain, links;
    for (int r = 0; r < rounds; ++r) {
        our_big.push_back(ours(root / "big", 10000));
        double full = peer(batch_file), empty = peer(empty_file);
        peer_net.push_back(full - empty);
        plain.push_back(ours(root / "plain", 1000));
        links.push_back(ours(root / "links", 1000));
    }
    const double a = median(our_big), b = median(peer_net), p = median(plain), l = median(links);
    std::printf(
        "%d listings of 10000 entries: ours %.1f ms, OpenSSH sftp ls -l %.1f ms (batch "
        "minus empty batch), ratio %.2f (median of %d rounds)\n",
        listings, a, b, a / b, rounds);
    std::printf(
        "%d listings of 1000 entries: plain %.1f ms, 1000 links %.1f ms, ratio %.2f "
        "(budget 2.00)\n",
        listings, p, l, l / p);
    (void)sftp::sftp_close(sessions, id);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
