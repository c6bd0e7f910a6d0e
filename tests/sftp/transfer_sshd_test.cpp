// The transfer commands on the loopback sshd: a file, and a folder tree, up and down again over
// SSH channels are byte for byte the same, and later transfers reuse the pooled channels.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "common/events.hpp"
#include "eventually.hpp"
#include "sftp/commands/browse_commands.hpp"
#include "sftp/commands/delete_commands.hpp"
#include "sftp/commands/transfer_commands.hpp"
#include "sftp/commands/tree_commands.hpp"
#include "sftp/transfer.hpp"
#include "ssh/sshd_fixture.hpp"  // the SSH tests' loopback sshd helpers
#include "ssh/tcp_sockets.hpp"

namespace zorva::sftp {
namespace {

using namespace zorva::ssh::testing;
using testing::eventually;
namespace fs = std::filesystem;

struct CountingSink : EventSink {
    std::atomic<int> done{0};
    void emit(std::string_view, std::string payload) override {
        if (payload.find("\"done\":true") != std::string::npos) ++done;
    }
};

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TransferSshdTest, UploadAndDownloadOverSshChannels) {
    ZORVA_NEED_SSHD(sshd);
    TempStore store;
    auto sink = std::make_shared<RecordingSink>();
    auto connection = ssh::connect_with_timeout(
        ssh::ConnectContext{store.db, sink}, sshd.host, sshd.port, sshd.user_bash,
        key_auth(read_text_file(sshd.key_ed25519)), ssh::WINDOW_SFTP);
    ASSERT_TRUE(connection) << connection.error().text();
    auto started = start_session(*connection, channel_opener(*connection));
    ASSERT_TRUE(started) << started.error().text();
    const std::string home = started->initial_path;
    SftpSessions sessions;
    auto id = register_session(sessions, std::move(*started)).session_id;

    const fs::path dir =
        fs::temp_directory_path() / ("zorva-transfer-sshd-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string original(10 * 1024 * 1024 + 1, '\0');
    std::mt19937_64 random(11);
    for (auto& c : original) c = static_cast<char>(random());
    // The test user's home is shared by every run on this machine: a name of this run's own.
    const std::string name = "zorva-sshd-transfer-" + std::to_string(::getpid()) + ".bin";
    {
        std::ofstream out(dir / name, std::ios::binary);
        out << original;
    }
    CountingSink events;
    auto up = sftp_upload(events, sessions, id, (dir / name).string(), home);
    ASSERT_TRUE(up) << up.error();
    const std::string remote = home + "/" + name;
    auto down = sftp_download(events, sessions, id, remote, (dir / "copy.bin").string());
    ASSERT_TRUE(down) << down.error();
    EXPECT_TRUE(read_all(dir / "copy.bin") == original);
    EXPECT_EQ(events.done.load(), 2);
    EXPECT_EQ((*sessions.find(id))->idle_channels.size(), 1u) << "one channel served both";
    EXPECT_TRUE((*sessions.find(id))->browser->remove(remote));
    fs::remove_all(dir);
}

// Every file and folder below root, each file with its bytes; links as "->".
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        auto rel = it->path().lexically_relative(root).string();
        if (it->is_symlink())
            out[rel] = "->";
        else if (it->is_directory())
            out[rel + "/"] = "";
        else
            out[rel] = read_all(it->path());
    }
    return out;
}

TEST(TransferSshdTest, FolderTreeUpAndDownOverSshChannels) {
    ZORVA_NEED_SSHD(sshd);
    TempStore store;
    auto sink = std::make_shared<RecordingSink>();
    auto connection = ssh::connect_with_timeout(
        ssh::ConnectContext{store.db, sink}, sshd.host, sshd.port, sshd.user_bash,
        key_auth(read_text_file(sshd.key_ed25519)), ssh::WINDOW_SFTP);
    ASSERT_TRUE(connection) << connection.error().text();
    auto started = start_session(*connection, channel_opener(*connection));
    ASSERT_TRUE(started) << started.error().text();
    const std::string home = started->initial_path;
    SftpSessions sessions;
    auto id = register_session(sessions, std::move(*started)).session_id;

    const std::string name = "zorva-sshd-tree-" + std::to_string(::getpid());
    const fs::path dir = fs::temp_directory_path() / name;
    const fs::path source = dir / name;
    fs::create_directories(source / "nested" / "deeper");
    fs::create_directories(source / "empty");
    std::mt19937_64 random(12);
    for (int i = 0; i < 30; ++i) {
        std::string bytes(i == 0 ? 3 * 1024 * 1024 + 3 : 1000 * i, '\0');
        for (auto& c : bytes) c = static_cast<char>(random());
        std::ofstream(source /
                          (i % 3 == 0   ? "nested/deeper"
                           : i % 3 == 1 ? "nested"
                                        : ".") /
                          ("f" + std::to_string(i)),
                      std::ios::binary)
            << bytes;
    }
    fs::create_symlink(source / "f2", source / "nested" / "link");
    CountingSink events;
    auto up = sftp_upload_dir(events, sessions, id, source.string(), home);
    ASSERT_TRUE(up) << up.error();
    EXPECT_EQ(up->files, 30u);
    EXPECT_EQ(up->skipped_symlinks, 1u);
    EXPECT_EQ(up->failure_count, 0u);
    const fs::path back = dir / "back";
    fs::create_directories(back);
    auto down = sftp_download_dir(events, sessions, id, home + "/" + name, back.string());
    ASSERT_TRUE(down) << down.error();
    EXPECT_EQ(down->files, 30u);
    EXPECT_EQ(down->failure_count, 0u);
    auto want = tree_of(source);
    want.erase("nested/link");
    EXPECT_TRUE(tree_of(back / name) == want) << "every folder and byte, the link left out";
    EXPECT_EQ(events.done.load(), 2) << "one final event per tree";
    EXPECT_LE((*sessions.find(id))->idle_channels.size(), 4u);
    auto removed = sftp_delete_dir(sessions, id, home + "/" + name);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->files, 30u);
    fs::remove_all(dir);
}

// The processes below `root` (children, theirs, and so on), read from /proc.
std::set<pid_t> descendants(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (command) state ppid ...": the command may hold spaces and parentheses.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent) children[parent].push_back(std::stoi(name));
    }
    std::set<pid_t> out;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        for (pid_t c : children[p])
            if (out.insert(c).second) todo.push_back(c);
    }
    return out;
}

// The socket inodes of a process's open descriptors.
std::set<std::string> socket_inodes(const std::string& pid) {
    return zorva::testing::socket_inodes_of("/proc/" + pid + "/fd");
}

// The local ports of this process's connections to `port`.
std::set<int> own_ports_to(int port) {
    auto mine = socket_inodes("self");
    std::set<int> out;
    for (auto& [local, remote, inode] : zorva::testing::tcp_sockets())
        if (remote == port && mine.count(inode)) out.insert(local);
    return out;
}

// The process below `daemon` that serves the connection coming from `client_port`: the one
// holding the server's end of it. Other tests may use the same daemon at the same time.
pid_t connection_process(pid_t daemon, int port, int client_port) {
    std::string inode;
    for (auto& [local, remote, i] : zorva::testing::tcp_sockets())
        if (local == port && remote == client_port) inode = i;
    if (inode.empty()) return 0;
    for (pid_t p : descendants(daemon))
        if (socket_inodes(std::to_string(p)).count(inode)) return p;
    return 0;
}

// How many rounds the close-after-kill case runs: a few in every run, hundreds when the
// sanitizer builds hunt for the rare fault (ZORVA_STRESS_ROUNDS).
int stress_rounds() {
    const char* v = std::getenv("ZORVA_STRESS_ROUNDS");
    return v ? std::max(1, std::atoi(v)) : 3;
}

// A download runs over its own SSH connection, the server process of its channel is killed, and
// the session is closed at once: the download answers, and the session's last share closes the
// clients and the connection without a fault.
TEST(TransferSshdTest, CloseRightAfterTheChannelServerDies) {
    ZORVA_NEED_SSHD(sshd);
    pid_t daemon = 0;
    std::ifstream(sshd.dir + "/sshd-" + std::to_string(sshd.port) + ".pid") >> daemon;
    ASSERT_GT(daemon, 0) << "the loopback sshd's pid file";
    TempStore store;
    auto sink = std::make_shared<RecordingSink>();
    const fs::path dir =
        fs::temp_directory_path() / ("zorva-sshd-close-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The sshd runs on this machine: a readable file here is a remote file to it.
    const fs::path remote = dir / "big.bin";
    {
        std::string bytes(32 * 1024 * 1024, '\0');
        std::mt19937_64 random(13);
        for (auto& c : bytes) c = static_cast<char>(random());
        std::ofstream(remote, std::ios::binary) << bytes;
    }
    fs::permissions(dir, fs::perms::all, fs::perm_options::add);
    fs::permissions(remote, fs::perms::all, fs::perm_options::add);
    for (int round = 0; round < stress_rounds(); ++round) {
        SCOPED_TRACE(round);
        const auto ports_before = own_ports_to(sshd.port);
        // The session holds the connection's only share, as after sftp_open.
        auto started = [&]() -> SftpResult<StartedSession> {
            auto connection = ssh::connect_with_timeout(
                ssh::ConnectContext{store.db, sink}, sshd.host, sshd.port, sshd.user_bash,
                key_auth(read_text_file(sshd.key_ed25519)), ssh::WINDOW_SFTP);
            if (!connection) return std::unexpected(SftpError::Ssh{connection.error()});
            auto opener = channel_opener(*connection);
            return start_session(std::move(*connection), std::move(opener));
        }();
        ASSERT_TRUE(started) << started.error().text();
        SftpSessions sessions;
        auto id = register_session(sessions, std::move(*started)).session_id;
        pid_t served_by = 0;
        for (int client_port : own_ports_to(sshd.port))
            if (!ports_before.count(client_port))
                served_by = connection_process(daemon, sshd.port, client_port);
        ASSERT_GT(served_by, 0) << "the sshd process of this connection";
        const auto before = descendants(served_by);

        struct Moving : EventSink {
            std::atomic<bool> seen{false};
            void emit(std::string_view, std::string) override { seen = true; }
        } moving;
        const auto local = dir / "copy.bin";
        std::optional<TextResult<void>> answer;
        std::thread download(
            [&] { answer = sftp_download(moving, sessions, id, remote.string(), local.string()); });
        (void)eventually([&] { return moving.seen.load(); });
        EXPECT_TRUE(moving.seen);
        // The transfer channel's server: the process that came with it.
        int killed = 0;
        for (pid_t p : descendants(served_by))
            if (!before.count(p) && descendants(p).empty() && ::kill(p, SIGKILL) == 0) ++killed;
        EXPECT_EQ(killed, 1);
        EXPECT_TRUE(sftp_close(sessions, id));
        download.join();
        EXPECT_TRUE(answer.has_value());
        fs::remove(local);
        fs::remove(partial_path(local.string()));
    }
    fs::remove_all(dir);
}

// Whether a process below `root` waits in the open of a FIFO for its other end.
bool blocked_in_fifo_open(pid_t root) {
    for (pid_t p : descendants(root)) {
        std::ifstream wchan("/proc/" + std::to_string(p) + "/wchan");
        std::string where;
        if (wchan >> where && where == "wait_for_partner") return true;
    }
    return false;
}

// Runs `call` on a thread of its own, watching the server processes below `served_by`: one that
// waits in the open of the FIFO `fifo` is let go by opening (and closing) the FIFO's other end,
// so a faulty call ends instead of hanging. True when no server process ever waited.
bool never_blocks_on(const fs::path& fifo, pid_t served_by, const std::function<void()>& call) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        call();
        done = true;
    });
    bool blocked = false;
    while (!done) {
        if (blocked_in_fifo_open(served_by)) {
            blocked = true;
            int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    return !blocked;
}

// A FIFO in a folder the test user reads: listed with its type letter, refused by a download
// and left out of a folder download without the server ever opening it; and an open that does
// wait on it (the engine asked directly, as after a FIFO appeared since the stat) ends on the
// session's cancel flag, leaving a server process that ends once the FIFO is opened.
TEST(TransferSshdTest, RemoteFifoIsNeverOpenedAndABlockedOpenIsCancelled) {
    ZORVA_NEED_SSHD(sshd);
    pid_t daemon = 0;
    std::ifstream(sshd.dir + "/sshd-" + std::to_string(sshd.port) + ".pid") >> daemon;
    ASSERT_GT(daemon, 0) << "the loopback sshd's pid file";
    TempStore store;
    auto sink = std::make_shared<RecordingSink>();
    const fs::path dir =
        fs::temp_directory_path() / ("zorva-sshd-fifo-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "tree");
    const auto fifo = dir / "pipe";
    for (const auto& p : {fifo, dir / "tree" / "pipe"}) {
        ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
        ASSERT_EQ(::chmod(p.c_str(), 0644), 0) << "whatever the umask";
    }
    std::ofstream(dir / "tree" / "f") << "bytes";
    fs::permissions(dir, fs::perms::all, fs::perm_options::add);
    fs::permissions(dir / "tree", fs::perms::all, fs::perm_options::add);
    fs::permissions(dir / "tree" / "f", fs::perms::all, fs::perm_options::add);

    const auto ports_before = own_ports_to(sshd.port);
    auto connection = ssh::connect_with_timeout(
        ssh::ConnectContext{store.db, sink}, sshd.host, sshd.port, sshd.user_bash,
        key_auth(read_text_file(sshd.key_ed25519)), ssh::WINDOW_SFTP);
    ASSERT_TRUE(connection) << connection.error().text();
    auto started = start_session(*connection, channel_opener(*connection));
    ASSERT_TRUE(started) << started.error().text();
    SftpSessions sessions;
    auto id = register_session(sessions, std::move(*started)).session_id;
    pid_t served_by = 0;
    for (int client_port : own_ports_to(sshd.port))
        if (!ports_before.count(client_port))
            served_by = connection_process(daemon, sshd.port, client_port);
    ASSERT_GT(served_by, 0) << "the sshd process of this connection";

    auto listed = sftp_list(sessions, id, dir.string());
    ASSERT_TRUE(listed) << listed.error();
    std::string rwx;
    for (const auto& e : listed->entries())
        if (e.name == "pipe") rwx = e.rwx.value_or("");
    EXPECT_EQ(rwx, "prw-r--r--");

    CountingSink events;
    const auto local = dir / "local";
    fs::create_directories(local);
    TextResult<void> down;
    EXPECT_TRUE(never_blocks_on(fifo, served_by, [&] {
        down = sftp_download(events, sessions, id, fifo.string(), (local / "pipe").string());
    })) << "the server opened the FIFO";
    EXPECT_EQ(down ? "downloaded" : down.error(), fifo.string() + ": not a regular file");

    TextResult<TransferSummary> tree;
    EXPECT_TRUE(never_blocks_on(dir / "tree" / "pipe", served_by, [&] {
        tree = sftp_download_dir(events, sessions, id, (dir / "tree").string(), local.string());
    })) << "the server opened the FIFO of the tree";
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(tree->files, 1u);
    EXPECT_EQ(tree->skipped_special, 1u);
    EXPECT_EQ(tree->failure_count, 0u);

    auto entry = *sessions.find(id);
    std::optional<TransferResult> blocked;
    std::thread download([&] {
        ChannelSlot slot;
        blocked = download_file(
            *entry, fifo.string(), (local / "blocked").string(), std::nullopt, [](std::uint64_t) {},
            slot);
    });
    (void)eventually([&] { return blocked_in_fifo_open(served_by); });
    EXPECT_TRUE(blocked_in_fifo_open(served_by)) << "the server waits in the open";
    entry->cancel = true;
    download.join();
    ASSERT_TRUE(blocked.has_value());
    EXPECT_EQ(*blocked ? "downloaded" : blocked->error().message, "Transfer cancelled");
    EXPECT_FALSE(fs::exists(local / "blocked.zorva-part"));
    // Let the server process left in the open go: it ends, as its channel is gone.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    (void)eventually([&] { return !blocked_in_fifo_open(served_by); });
    EXPECT_FALSE(blocked_in_fifo_open(served_by));
    entry->cancel = false;
    EXPECT_TRUE(entry->browser->stat(dir.string())) << "the session still works";
    entry.reset();
    EXPECT_TRUE(sftp_close(sessions, id));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zorva::sftp
