// Connecting to the loopback sshd: authentication paths, the time limit, name and TCP failures,
// and the connection actor under many concurrent channel users.
#include "ssh/connection.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "common/task_group.hpp"
#include "db/inventory.hpp"
#include "sshd_fixture.hpp"
#include "tcp_sockets.hpp"

namespace zorva::ssh {
namespace {

using namespace testing;
using namespace std::chrono_literals;

struct ConnectionTest : ::testing::Test {
    TempStore store;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    ConnectContext ctx() { return ConnectContext{store.db, sink}; }
    // The bash user with its password: the connection most cases start from.
    SshResult<SshConnection> connect_bash(const ssh::testing::Sshd& sshd, ConnectContext c) {
        return connect_with_timeout(std::move(c), sshd.host, sshd.port, sshd.user_bash,
                                    password_auth(sshd.password_bash), WINDOW_INTERACTIVE);
    }
    SshResult<SshConnection> connect_bash(const ssh::testing::Sshd& sshd) {
        return connect_bash(sshd, ctx());
    }
};

// Runs a command on a fresh channel and answers its stdout and exit status.
std::pair<std::string, std::optional<int>> run(SshConnection& c, const std::string& cmd) {
    auto ch = c.open_session_channel();
    EXPECT_TRUE(ch) << ch.error().text();
    if (!ch) return {};
    auto ex = ch->request_exec(cmd);
    EXPECT_TRUE(ex) << ex.error().text();
    std::string out;
    for (;;) {
        auto r = ch->read(Stream::Stdout, out);
        EXPECT_TRUE(r) << r.error().text();
        if (!r || *r == ReadStatus::End) break;
    }
    ch->wait_closed(std::chrono::steady_clock::now() + 60s);
    return {out, ch->exit_status()};
}

TEST_F(ConnectionTest, PasswordAndKeysLogIn) {
    ZORVA_NEED_SSHD(sshd);
    struct Case {
        const char* name;
        std::string user;
        SshAuth auth;
        const char* expect_shell;
    };
    std::vector<Case> cases;
    cases.push_back({"password bash", sshd.user_bash, password_auth(sshd.password_bash), "bash"});
    cases.push_back({"password dash", sshd.user_dash, password_auth(sshd.password_dash), "dash"});
    cases.push_back(
        {"ed25519", sshd.user_bash, key_auth(read_text_file(sshd.key_ed25519)), "bash"});
    cases.push_back({"rsa", sshd.user_dash, key_auth(read_text_file(sshd.key_rsa)), "dash"});
    cases.push_back({"ed25519 with pass phrase", sshd.user_bash,
                     key_auth(read_text_file(sshd.key_ed25519_enc), sshd.passphrase), "bash"});
    cases.push_back({"rsa with pass phrase", sshd.user_bash,
                     key_auth(read_text_file(sshd.key_rsa_enc), sshd.passphrase), "bash"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = connect_with_timeout(ctx(), sshd.host, sshd.port, c.user, std::move(c.auth),
                                         WINDOW_INTERACTIVE);
        ASSERT_TRUE(conn) << conn.error().text();
        auto [out, status] = run(*conn, "echo $0; id -un; exit 3");
        EXPECT_NE(out.find(c.expect_shell), std::string::npos) << out;
        EXPECT_NE(out.find(c.user), std::string::npos) << out;
        EXPECT_EQ(status, 3);
    }
}

TEST_F(ConnectionTest, RefusalsAndKeyProblemsGiveTheirTexts) {
    ZORVA_NEED_SSHD(sshd);
    std::string other_key = read_text_file(sshd.key_ed25519);
    struct Case {
        const char* name;
        SshAuth auth;
        std::string expected;
    };
    std::string user = sshd.user_bash;
    std::vector<Case> cases;
    cases.push_back({"wrong password", password_auth("not-the-password"),
                     "authentication failed for user `" + user + "`"});
    cases.push_back({"pass phrase missing", key_auth(read_text_file(sshd.key_rsa_enc)),
                     SshError(SshError::PassphraseRequired{}).text()});
    cases.push_back({"pass phrase wrong", key_auth(read_text_file(sshd.key_ed25519_enc), "nope"),
                     "the stored passphrase does not open this private key"});
    cases.push_back({"not a key", key_auth("hello"),
                     "invalid SSH private key: the text is not a PEM, OpenSSH or PuTTY private "
                     "key"});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = connect_with_timeout(ctx(), sshd.host, sshd.port, user, std::move(c.auth),
                                         WINDOW_INTERACTIVE);
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error().text(), c.expected);
    }
    // Every attempt got as far as the host-key check: the key was trusted on first use.
    auto row = db::known_host_get(*store.db, sshd.host, sshd.port);
    ASSERT_TRUE(row && *row);
}

TEST_F(ConnectionTest, UnreachableTargetsFailWithConnectTexts) {
    // A port nobody listens on: bind one, close it, connect to it.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    std::uint16_t dead_port = ntohs(a.sin_port);
    ::close(s);

    auto refused = connect_with_timeout(ctx(), "127.0.0.1", dead_port, "u", password_auth("p"),
                                        WINDOW_INTERACTIVE);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "connection failed: Connection refused");

    auto unknown = connect_with_timeout(ctx(), "no-such-host.invalid", 22, "u", password_auth("p"),
                                        WINDOW_INTERACTIVE);
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().text().starts_with("connection failed: "))
        << unknown.error().text();
    EXPECT_TRUE(unknown.error().is<SshError::Connect>());
}

TEST_F(ConnectionTest, SilentListenerRunsIntoTheLimit) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    std::uint16_t port = ntohs(a.sin_port);

    auto c = ctx();
    c.limit = 1s;
    auto start = std::chrono::steady_clock::now();
    auto r =
        connect_with_timeout(c, "127.0.0.1", port, "u", password_auth("p"), WINDOW_INTERACTIVE);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "timed out after 1s connecting to 127.0.0.1:" + std::to_string(port));
    EXPECT_LT(took, 10s);  // the 1 s limit, not the default 15 s
    ::close(s);
}

// A one-shot TCP server on loopback that plays a scripted part for the first client.
struct FakeServer {
    int listener = -1;
    std::uint16_t port = 0;
    std::thread thread;
    explicit FakeServer(std::function<void(int)> play) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 4);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this, play] {
            int c = ::accept(listener, nullptr, nullptr);
            if (c >= 0) {
                play(c);
                ::close(c);
            }
        });
    }
    ~FakeServer() {
        ::shutdown(listener, SHUT_RDWR);
        thread.join();
        ::close(listener);
    }
};

// Whether this process still holds the IPv4 TCP socket bound to local port `port`.
bool holds_socket_on_port(const std::string& port) {
    const int want = std::stoi(port);
    const auto mine = zorva::testing::socket_inodes_of("/proc/self/fd");
    for (const auto& s : zorva::testing::tcp_sockets())
        if (s.local_port == want && s.inode != "0" && mine.contains(s.inode)) return true;
    return false;
}

TEST_F(ConnectionTest, BrokenHandshakesFailWithoutHanging) {
    auto send = [](int fd, std::string_view text) {
        [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
    };
    auto drain_a_little = [](int fd) {
        char buf[4096];
        [[maybe_unused]] auto n = ::read(fd, buf, sizeof buf);
    };
    struct Case {
        const char* name;
        std::function<void(int)> play;
    };
    std::vector<Case> cases{
        {"closes at once", [](int) {}},
        {"garbage banner",
         [&](int fd) {
             send(fd, "HTTP/1.1 400 Bad Request\r\n\r\n");
             drain_a_little(fd);
         }},
        {"drops after its version line",
         [&](int fd) {
             send(fd, "SSH-2.0-Fake_1.0\r\n");
             drain_a_little(fd);
         }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<unsigned> client_port{0};
        FakeServer server([&, play = c.play](int fd) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
            client_port = ntohs(peer.sin_port);
            play(fd);
        });
        auto start = std::chrono::steady_clock::now();
        auto r = connect_with_timeout(ctx(), "127.0.0.1", server.port, "u", password_auth("p"),
                                      WINDOW_INTERACTIVE);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().is<SshError::Connect>()) << r.error().text();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // not the 15 s limit
        // The failed attempt's socket is closed, whether libssh closed it or left it to us.
        ASSERT_NE(client_port.load(), 0u);
        const auto port = std::to_string(client_port.load());
        auto until = std::chrono::steady_clock::now() + 60s;
        while (holds_socket_on_port(port) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(holds_socket_on_port(port));
    }
    // Nothing was trusted: no key was ever presented.
    EXPECT_TRUE(sink->snapshot().empty());
}

TEST_F(ConnectionTest, ManyUsersShareOneConnection) {
    ZORVA_NEED_SSHD(sshd);
    auto conn = connect_bash(sshd);
    ASSERT_TRUE(conn) << conn.error().text();
    constexpr int USERS = 16, ROUNDS = 4;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int u = 0; u < USERS; ++u) {
        threads.emplace_back([&, u] {
            for (int r = 0; r < ROUNDS; ++r) {
                // Each command prints a distinct pattern long enough to span many packets.
                std::string cmd = "head -c 200000 /dev/zero | tr '\\0' '" +
                                  std::string(1, char('a' + u)) + "'; echo; echo done" +
                                  std::to_string(r) + " >&2";
                auto ch = conn->open_session_channel();
                if (!ch || !ch->request_exec(cmd)) return;
                std::string out, err;
                while (true) {
                    auto st = ch->read(Stream::Stdout, out);
                    if (!st || *st == ReadStatus::End) break;
                }
                while (true) {
                    auto st = ch->read(Stream::Stderr, err);
                    if (!st || *st == ReadStatus::End) break;
                }
                if (out == std::string(200000, char('a' + u)) + "\n" &&
                    err == "done" + std::to_string(r) + "\n")
                    ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), USERS * ROUNDS);
}

TEST_F(ConnectionTest, InputIsDeliveredInOrderAndEndsWithEof) {
    ZORVA_NEED_SSHD(sshd);
    auto conn = connect_bash(sshd);
    ASSERT_TRUE(conn) << conn.error().text();
    auto ch = conn->open_session_channel();
    ASSERT_TRUE(ch);
    ASSERT_TRUE(ch->request_exec("sha256sum"));
    // 8 MiB, written in uneven pieces, more than any window: exercises the flow control.
    std::string all;
    std::mt19937 rng(7);
    while (all.size() < 8 * 1024 * 1024) {
        std::string piece(1 + rng() % 70000, '\0');
        for (auto& c : piece) c = char(rng());
        all += piece;
        ASSERT_TRUE(ch->write(std::move(piece)));
    }
    ASSERT_TRUE(ch->send_eof());
    std::string out;
    while (true) {
        auto st = ch->read(Stream::Stdout, out, SIZE_MAX, std::chrono::steady_clock::now() + 60s);
        ASSERT_TRUE(st) << st.error().text();
        ASSERT_NE(*st, ReadStatus::TimedOut);
        if (*st == ReadStatus::End) break;
    }
    // The same digest computed locally by the shell's tool, fed through a file.
    auto path = store.dir / "input.bin";
    {
        std::ofstream f(path, std::ios::binary);
        f.write(all.data(), static_cast<std::streamsize>(all.size()));
    }
    FILE* p = ::popen(("sha256sum < " + path.string()).c_str(), "r");
    char buf[128] = {};
    ASSERT_NE(::fgets(buf, sizeof buf, p), nullptr);
    ::pclose(p);
    EXPECT_EQ(out, std::string(buf));
}

TEST_F(ConnectionTest, SlowReaderLosesNothing) {
    ZORVA_NEED_SSHD(sshd);
    // Both windows the program asks for; each lies above the window libssh keeps by itself, so
    // the actor widens it, and a reader that takes nothing must still hold the server back.
    for (std::uint32_t window : {WINDOW_INTERACTIVE, WINDOW_SFTP}) {
        SCOPED_TRACE(window);
        auto conn = connect_with_timeout(ctx(), sshd.host, sshd.port, sshd.user_bash,
                                         password_auth(sshd.password_bash), window);
        ASSERT_TRUE(conn) << conn.error().text();
        auto ch = conn->open_session_channel();
        ASSERT_TRUE(ch);
        // Three times the window of output: the server must be held back, not dropped.
        const std::size_t total = 3 * std::size_t(window);
        ASSERT_TRUE(ch->request_exec(fmt::format(
            "f=$(mktemp); head -c {} /dev/urandom > $f; sha256sum < $f >&2; cat $f; rm $f",
            total)));
        // The buffer fills up (however slowly a busy machine makes the data) and then stays
        // bounded.
        const auto give_up = std::chrono::steady_clock::now() + 120s;
        while (ch->buffered(Stream::Stdout) < window / 2 &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(20ms);
        EXPECT_GE(ch->buffered(Stream::Stdout), window / 2);
        std::this_thread::sleep_for(500ms);
        EXPECT_LE(ch->buffered(Stream::Stdout), 2 * std::size_t(window));
        std::string out, err;
        while (true) {
            auto st = ch->read(Stream::Stdout, out, 100000, std::chrono::steady_clock::now() + 30s);
            ASSERT_TRUE(st) << st.error().text();
            ASSERT_NE(*st, ReadStatus::TimedOut);
            if (*st == ReadStatus::End) break;
        }
        while (true) {
            auto st = ch->read(Stream::Stderr, err);
            ASSERT_TRUE(st);
            if (*st == ReadStatus::End) break;
        }
        ASSERT_EQ(out.size(), total);
        unsigned char digest[32];
        SHA256(reinterpret_cast<const unsigned char*>(out.data()), out.size(), digest);
        std::string hex;
        for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
        EXPECT_EQ(err.substr(0, 64), hex);
    }
}

TEST_F(ConnectionTest, KeepalivesKeepItUsableAndIdlenessEndsIt) {
    ZORVA_NEED_SSHD(sshd);
    auto c = ctx();
    c.keepalive_interval = 100ms;
    c.idle_limit = 1500ms;
    auto conn = connect_bash(sshd, c);
    ASSERT_TRUE(conn) << conn.error().text();
    // Several keepalive rounds pass while a command runs whose output alone (nothing is sent)
    // keeps the connection busy for longer than the idle limit.
    auto [out, status] = run(*conn, "for i in 1 2 3 4 5 6; do sleep 0.4; echo $i; done");
    EXPECT_EQ(out, "1\n2\n3\n4\n5\n6\n");
    EXPECT_TRUE(conn->is_open());
    // Then nothing moves: keepalives alone do not count as activity.
    auto until = std::chrono::steady_clock::now() + 60s;
    while (conn->is_open() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(conn->is_open());
    auto ch = conn->open_session_channel();
    ASSERT_FALSE(ch);
    EXPECT_EQ(ch.error().text(), "ssh error: the connection is closed");
}

TEST_F(ConnectionTest, SubsystemPtyShellAndResize) {
    ZORVA_NEED_SSHD(sshd);
    auto conn = connect_with_timeout(ctx(), sshd.host, sshd.port, sshd.user_dash,
                                     password_auth(sshd.password_dash), WINDOW_SFTP);
    ASSERT_TRUE(conn) << conn.error().text();
    auto deadline = [] { return std::chrono::steady_clock::now() + 60s; };

    // The SFTP subsystem answers an INIT (version 3) with a VERSION packet (type 2).
    auto sftp = conn->open_session_channel();
    ASSERT_TRUE(sftp);
    ASSERT_TRUE(sftp->request_subsystem("sftp"));
    ASSERT_TRUE(sftp->write(std::string("\0\0\0\5\1\0\0\0\3", 9)));
    std::string reply;
    while (reply.size() < 5) {
        auto st = sftp->read(Stream::Stdout, reply, SIZE_MAX, deadline());
        ASSERT_TRUE(st && *st == ReadStatus::Data);
    }
    EXPECT_EQ(reply[4], '\2');
    auto bad = conn->open_session_channel();
    ASSERT_TRUE(bad);
    auto refused = bad->request_subsystem("no-such-subsystem");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("ssh error: ")) << refused.error().text();

    // A terminal: its type and size reach the shell, and a resize is seen by the next command.
    auto term = conn->open_session_channel();
    ASSERT_TRUE(term);
    ASSERT_TRUE(term->request_pty("xterm-256color", 80, 24));
    ASSERT_TRUE(term->request_shell());
    ASSERT_TRUE(term->write("echo T=$TERM; stty size\n"));
    std::string out;
    while (out.find("24 80") == std::string::npos) {
        auto st = term->read(Stream::Stdout, out, SIZE_MAX, deadline());
        ASSERT_TRUE(st && *st == ReadStatus::Data) << out;
    }
    EXPECT_NE(out.find("T=xterm-256color"), std::string::npos);
    ASSERT_TRUE(term->change_pty_size(100, 30));
    ASSERT_TRUE(term->write("stty size; exit 7\n"));
    while (true) {
        auto st = term->read(Stream::Stdout, out, SIZE_MAX, deadline());
        ASSERT_TRUE(st);
        ASSERT_NE(*st, ReadStatus::TimedOut);
        if (*st == ReadStatus::End) break;
    }
    EXPECT_NE(out.find("30 100"), std::string::npos) << out;
    ASSERT_TRUE(term->wait_closed(deadline()));
    EXPECT_EQ(term->exit_status(), 7);
}

TEST_F(ConnectionTest, DroppingTheLastHolderClosesTheConnection) {
    ZORVA_NEED_SSHD(sshd);
    auto conn = connect_bash(sshd);
    ASSERT_TRUE(conn) << conn.error().text();
    // The server's process for this connection is the parent of every command it runs.
    auto [pid_text, status] = run(*conn, "echo $PPID");
    pid_t server_pid = std::stoi(pid_text);
    auto alive = [&] { return ::kill(server_pid, 0) == 0; };
    ASSERT_TRUE(alive());

    auto ch = conn->open_session_channel();
    ASSERT_TRUE(ch);
    ASSERT_TRUE(ch->request_exec("cat"));
    auto copy = *conn;
    *conn = SshConnection{};
    EXPECT_TRUE(copy.is_open());  // a copy still holds it
    copy = SshConnection{};
    // The channel is a holder too: the connection still serves it.
    ASSERT_TRUE(ch->write("ping\n"));
    std::string out;
    while (out.size() < 5) {
        auto st = ch->read(Stream::Stdout, out, SIZE_MAX, std::chrono::steady_clock::now() + 60s);
        ASSERT_TRUE(st && *st == ReadStatus::Data);
    }
    EXPECT_EQ(out, "ping\n");
    EXPECT_TRUE(alive());

    *ch = Channel{};
    auto until = std::chrono::steady_clock::now() + 60s;
    while (alive() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(alive());
}

TEST_F(ConnectionTest, ServerGoingAwayEndsTheConnection) {
    ZORVA_NEED_SSHD(sshd);
    auto conn = connect_bash(sshd);
    ASSERT_TRUE(conn) << conn.error().text();
    auto [pid_text, status] = run(*conn, "echo $PPID");
    auto ch = conn->open_session_channel();
    ASSERT_TRUE(ch);
    ASSERT_TRUE(ch->request_exec("sleep 30"));
    ASSERT_EQ(::kill(std::stoi(pid_text), SIGKILL), 0);
    std::string out;
    auto st = ch->read(Stream::Stdout, out, SIZE_MAX, std::chrono::steady_clock::now() + 60s);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("ssh error: ")) << st.error().text();
    auto until = std::chrono::steady_clock::now() + 60s;
    while (conn->is_open() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(conn->is_open());
}

// The server's log line for the end of the connection whose client port is `port`: the first
// after this connection's login, as client ports are reused.
std::string disconnect_line(const std::string& log_path, const std::string& port) {
    const std::string login = " from 127.0.0.1 port " + port + " ssh2";
    const std::string head = "Received disconnect from 127.0.0.1 port " + port + ":";
    auto until = std::chrono::steady_clock::now() + 60s;
    do {
        const std::string log = read_text_file(log_path);
        const auto from = log.rfind(login);
        const auto at = from == std::string::npos ? from : log.find(head, from);
        if (at != std::string::npos) {
            auto rest = log.substr(at + head.size(), log.find('\n', at) - at - head.size());
            if (rest.ends_with('\r')) rest.pop_back();
            return rest;
        }
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    return "(no disconnect message in the server's log)";
}

TEST_F(ConnectionTest, TheServerGetsADisconnectMessageBeforeTheSocketCloses) {
    ZORVA_NEED_SSHD(sshd);
    // Closed from the page, and by the last holder going (as after the remote shell ends).
    for (bool explicit_close : {true, false}) {
        auto conn = connect_bash(sshd);
        ASSERT_TRUE(conn) << conn.error().text();
        auto [client, status] = run(*conn, "echo $SSH_CLIENT");
        const std::string port = client.substr(
            client.find(' ') + 1, client.find(' ', client.find(' ') + 1) - client.find(' ') - 1);
        if (explicit_close)
            conn->disconnect();
        else
            *conn = SshConnection{};
        // libssh 0.10 puts its own "Bye Bye" where the description is left empty.
        const auto line = disconnect_line(sshd.dir + "/sshd_main.log", port);
        EXPECT_TRUE(line == "11: " || line == "11: Bye Bye") << explicit_close << ": " << line;
        // And the socket is closed on our side too, not left half-closed for the program's life.
        auto until = std::chrono::steady_clock::now() + 60s;
        while (holds_socket_on_port(port) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(holds_socket_on_port(port)) << explicit_close;
    }
}

// A server that offers only Diffie-Hellman group exchange, where the group's size is the
// server's choice (2048 bits for what libssh asks): refused before anything is authenticated,
// since group exchange is not offered at all.
TEST_F(ConnectionTest, AServerOfferingOnlyGroupExchangeIsRefused) {
    ZORVA_NEED_SSHD(sshd);
    if (::geteuid() != 0) GTEST_SKIP() << "sshd -i needs root";
    const std::string conf = sshd.dir + "/sshd_main.conf";
    FakeServer server([&](int fd) {
        pid_t child = ::fork();
        if (child == 0) {
            ::dup2(fd, 0);
            ::dup2(fd, 1);
            ::execl("/usr/sbin/sshd", "sshd", "-i", "-f", conf.c_str(), "-o",
                    "KexAlgorithms=diffie-hellman-group-exchange-sha256", nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
    });
    auto r = connect_with_timeout(ctx(), "127.0.0.1", server.port, sshd.user_bash,
                                  password_auth(sshd.password_bash), WINDOW_INTERACTIVE);
    ASSERT_FALSE(r) << "logged in over group exchange";
    EXPECT_NE(r.error().text().find("kex"), std::string::npos) << r.error().text();
}

TEST_F(ConnectionTest, DisconnectEndsEveryChannel) {
    ZORVA_NEED_SSHD(sshd);
    auto conn = connect_bash(sshd);
    ASSERT_TRUE(conn) << conn.error().text();
    auto ch = conn->open_session_channel();
    ASSERT_TRUE(ch);
    ASSERT_TRUE(ch->request_exec("sleep 30"));
    std::string out;
    std::thread reader([&] {
        auto st = ch->read(Stream::Stdout, out);
        EXPECT_FALSE(st);  // the connection went away under a running command
        if (!st) {
            EXPECT_TRUE(st.error().text().starts_with("ssh error: "));
        }
    });
    std::this_thread::sleep_for(100ms);
    conn->disconnect();
    reader.join();
    EXPECT_FALSE(conn->is_open());
    EXPECT_TRUE(ch->closed());
    auto again = conn->open_session_channel();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "ssh error: the connection is closed");
}

// After a connection's thread has ended, a new thread may be given its id: a request from it is
// told the connection is closed, not that it would wait on the connection's own thread.
TEST_F(ConnectionTest, ARequestAfterTheConnectionsThreadEndedFindsItClosed) {
    ZORVA_NEED_SSHD(sshd);
    std::optional<SshConnection> conn;
    {
        TaskGroup owner;  // joins the connection's thread when it goes
        auto c = ctx();
        c.tasks = &owner;
        auto made = connect_bash(sshd, c);
        ASSERT_TRUE(made) << made.error().text();
        conn = std::move(*made);
        conn->disconnect();
    }
    // New threads mostly take over an ended thread's id; try a few so one surely does.
    for (int i = 0; i < 8; ++i) {
        std::string text;
        std::thread([&] {
            auto ch = conn->open_session_channel();
            text = ch ? "opened" : ch.error().text();
        }).join();
        EXPECT_EQ(text, "ssh error: the connection is closed");
    }
}

// A connection is open from the moment it is answered (callers decide on is_open whether to
// keep using one), not only once its I/O thread has started its loop.
TEST_F(ConnectionTest, AnAnsweredConnectionIsOpenAtOnce) {
    ZORVA_NEED_SSHD(sshd);
    // Side by side, so some answers come before the I/O thread has got far.
    std::atomic<int> answered{0}, open{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 4; ++i) {
                auto conn = connect_bash(sshd);
                if (!conn) continue;
                ++answered;
                if (conn->is_open()) ++open;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(open.load(), answered.load());
}

// A server at its session limit refuses a channel but keeps the connection: the refusal is told
// apart from a connection failure, and a channel opens again once one of ours has closed.
TEST_F(ConnectionTest, AChannelRefusedAtTheSessionLimitLeavesTheConnectionUp) {
    ZORVA_NEED_SSHD(sshd);
    const auto two = env_or_empty("ZORVA_SSHD_PORT_TWO_SESSIONS");
    if (two.empty()) {
        if (services_required()) FAIL() << "ZORVA_SSHD_PORT_TWO_SESSIONS is not set";
        GTEST_SKIP() << "no sshd at MaxSessions 2 (run scripts/services start)";
    }
    auto limited = sshd;
    limited.port = static_cast<std::uint16_t>(std::stoi(two));
    auto conn = connect_bash(limited);
    ASSERT_TRUE(conn) << conn.error().text();
    std::vector<Channel> held;
    for (int i = 0; i < 2; ++i) {
        auto ch = conn->open_session_channel();
        ASSERT_TRUE(ch) << ch.error().text();
        held.push_back(std::move(*ch));
    }
    auto refused = conn->open_session_channel();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<SshError::ChannelRefused>()) << refused.error().text();
    EXPECT_TRUE(refused.error().text().starts_with("ssh error: Channel opening failure"))
        << refused.error().text();
    EXPECT_TRUE(conn->is_open());

    held.back().request_close();
    EXPECT_TRUE(held.back().wait_closed(std::chrono::steady_clock::now() + 60s));
    // The server lets go of a closed session on its next turn, which a loaded machine may
    // delay: asked again until then.
    SshResult<Channel> again = std::unexpected(refused.error());
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!again && std::chrono::steady_clock::now() < until) {
        again = conn->open_session_channel();
        if (!again) {
            EXPECT_TRUE(again.error().is<SshError::ChannelRefused>()) << again.error().text();
            std::this_thread::sleep_for(20ms);
        }
    }
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_TRUE(conn->is_open());
}

}  // namespace
}  // namespace zorva::ssh
