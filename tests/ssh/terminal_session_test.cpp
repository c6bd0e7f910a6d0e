// Terminal sessions on the loopback sshd: pseudo-terminal size, keystrokes and their echo,
// standard error in the same stream, and the three ways a session ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "common/base64.hpp"
#include "common/json.hpp"
#include "db/inventory.hpp"
#include "ssh/commands/terminal_commands.hpp"
#include "ssh/terminal.hpp"
#include "sshd_fixture.hpp"
#include "vault/commands/vault_commands.hpp"
#include "vault/key_store.hpp"
#include "vault/vault_state.hpp"

namespace zorva::ssh {
namespace {

using namespace testing;
using namespace std::chrono_literals;

constexpr auto STALL = 60s;

// Keeps each session's output and its exit event; notes whether the entry was still
// registered when "ssh-exit" came.
class TerminalSink : public EventSink {
  public:
    explicit TerminalSink(std::shared_ptr<SshSessions> sessions) : sessions_(std::move(sessions)) {}

    void emit(std::string_view name, std::string payload) override {
        auto j = Json::parse(payload);
        auto id = j["sessionId"].get<std::uint64_t>();
        std::lock_guard lock(m_);
        auto& s = by_id_[id];
        if (name == "ssh-output") {
            EXPECT_FALSE(s.exit) << "output after ssh-exit";
            s.output += *base64_decode(j["data"].get<std::string>());
        } else if (name == "ssh-exit") {
            s.exit = j;
            s.registered_at_exit = sessions_->get(id).has_value();
        }
        cv_.notify_all();
    }
    // Waits as long as output keeps coming: a busy machine makes a flood slow, but only a stuck
    // session goes a whole STALL without a byte.
    bool wait_output(std::uint64_t id, std::string_view needle, std::size_t from = 0) {
        std::unique_lock lock(m_);
        const auto& out = by_id_[id].output;
        // Only the new bytes (and a needle's width before them) are searched each time.
        std::size_t checked = from;
        auto found = [&] {
            bool hit = out.size() > checked && out.find(needle, checked) != std::string::npos;
            if (out.size() >= needle.size()) checked = std::max(checked, out.size() - needle.size());
            return hit;
        };
        for (;;) {
            if (found()) return true;
            const auto seen = out.size();
            if (!cv_.wait_for(lock, STALL, [&] { return out.size() != seen; })) return false;
        }
    }
    std::optional<Json> wait_exit(std::uint64_t id) {
        std::unique_lock lock(m_);
        cv_.wait_for(lock, STALL, [&] { return by_id_[id].exit.has_value(); });
        return by_id_[id].exit;
    }
    std::size_t output_size(std::uint64_t id) {
        std::lock_guard lock(m_);
        return by_id_[id].output.size();
    }
    bool registered_at_exit(std::uint64_t id) {
        std::lock_guard lock(m_);
        return by_id_[id].registered_at_exit;
    }

  private:
    struct Seen {
        std::string output;
        std::optional<Json> exit;
        bool registered_at_exit = false;
    };
    std::shared_ptr<SshSessions> sessions_;
    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::uint64_t, Seen> by_id_;
};

class TerminalSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto sshd = sshd_from_env();
        if (!sshd) {
            if (services_required()) FAIL() << "ZORVA_SSHD_PORT is not set";
            GTEST_SKIP() << "no loopback sshd (run scripts/services start)";
        }
        sshd_ = *sshd;
    }
    // A session as the bash user, or as `user` (the client keys are every user's).
    std::uint64_t open(std::uint32_t cols = 80, std::uint32_t rows = 24, std::string user = {}) {
        auto conn =
            connect_with_timeout(ConnectContext{store_.db, sink_}, sshd_.host, sshd_.port,
                                 user.empty() ? sshd_.user_bash : user,
                                 key_auth(read_text_file(sshd_.key_ed25519)), WINDOW_INTERACTIVE);
        EXPECT_TRUE(conn) << conn.error().text();
        if (!conn) return 0;
        auto id = open_terminal(std::move(*conn), cols, rows, sessions_, sink_);
        EXPECT_TRUE(id) << id.error().text();
        return id ? *id : 0;
    }
    void type(std::uint64_t id, std::string_view keys) {
        auto r = ssh_send_data(*sessions_, id, base64_encode(keys));
        ASSERT_TRUE(r) << r.error();
    }
    // Types a command and waits for what it prints (commands print computed text, so the
    // echo of the typed line never matches).
    bool run(std::uint64_t id, std::string_view command, std::string_view expect) {
        auto from = sink_->output_size(id);
        type(id, std::string(command) + "\n");
        return sink_->wait_output(id, expect, from);
    }

    Sshd sshd_;
    TempStore store_;
    std::shared_ptr<SshSessions> sessions_ = std::make_shared<SshSessions>();
    std::shared_ptr<TerminalSink> sink_ = std::make_shared<TerminalSink>(sessions_);
};

TEST_F(TerminalSessionTest, EchoSizesStderrAndExitCode) {
    auto id = open(0, 1);
    ASSERT_EQ(id, 1u);
    EXPECT_TRUE(run(id, "echo $TERM-$((6*7))", "xterm-256color-42"));
    EXPECT_TRUE(run(id, "echo size-$(stty size | tr ' ' x)", "size-2x2"));
    ASSERT_TRUE(ssh_resize(*sessions_, id, 120, 40));
    EXPECT_TRUE(run(id, "echo size-$(stty size | tr ' ' x)", "size-40x120"));
    ASSERT_TRUE(ssh_resize(*sessions_, id, 65535, 65535));  // no upper bound
    EXPECT_TRUE(run(id, "echo size-$(stty size | tr ' ' x)", "size-65535x65535"));
    ASSERT_TRUE(ssh_resize(*sessions_, id, 4294967295u, 2147483648u));  // past the int range
    EXPECT_TRUE(run(id, "echo size-$(stty size | tr ' ' x)", "size-65535x65535"));
    ASSERT_TRUE(ssh_resize(*sessions_, id, 80, 24));
    EXPECT_TRUE(run(id, "echo err-$((1+1)) >&2", "err-2"));
    type(id, "exit 3\n");
    auto exit = sink_->wait_exit(id);
    ASSERT_TRUE(exit);
    EXPECT_EQ(dump_json(*exit),
              R"j({"sessionId":1,"exitCode":3,"message":"session closed (exit code 3)"})j");
    EXPECT_FALSE(sink_->registered_at_exit(id));
    EXPECT_EQ(ssh_send_data(*sessions_, id, "eA==").error(), "unknown session 1");
    EXPECT_EQ(ssh_resize(*sessions_, id, 80, 24).error(), "unknown session 1");
}

// Users whose login shells are ksh93 and mksh get a working session that ends with their status.
TEST_F(TerminalSessionTest, SessionsUnderOtherLoginShells) {
    for (const char* var : {"ZORVA_SSH_USER_KSH", "ZORVA_SSH_USER_MKSH"}) {
        SCOPED_TRACE(var);
        ASSERT_FALSE(env_or_empty(var).empty());
        auto id = open(80, 24, env_or_empty(var));
        ASSERT_TRUE(run(id, "echo shell-$((6*7))", "shell-42"));
        type(id, "exit 3\n");
        auto exit = sink_->wait_exit(id);
        ASSERT_TRUE(exit);
        EXPECT_EQ((*exit)["exitCode"], 3);
    }
}

TEST_F(TerminalSessionTest, KilledShellEndsWithoutExitCode) {
    auto id = open();
    ASSERT_TRUE(run(id, "echo ready-$((2+3))", "ready-5"));
    type(id, "kill -KILL $$\n");
    auto exit = sink_->wait_exit(id);
    ASSERT_TRUE(exit);
    EXPECT_EQ((*exit)["exitCode"], nullptr);
    EXPECT_EQ((*exit)["message"], "session closed");
}

TEST_F(TerminalSessionTest, DisconnectEndsOneSessionAndLeavesTheOther) {
    auto first = open();
    auto second = open();
    ASSERT_EQ(second, first + 1);
    ASSERT_TRUE(run(first, "echo one-$((1*1))", "one-1"));
    EXPECT_TRUE(ssh_disconnect(*sessions_, first));
    auto exit = sink_->wait_exit(first);
    ASSERT_TRUE(exit);
    EXPECT_EQ((*exit)["message"], "session closed");
    EXPECT_TRUE(run(second, "echo two-$((1+1))", "two-2"));
    EXPECT_TRUE(ssh_disconnect(*sessions_, second));
    EXPECT_TRUE(sink_->wait_exit(second));
    EXPECT_EQ(ssh_disconnect(*sessions_, first).error(), "unknown session 1");
}

TEST_F(TerminalSessionTest, LargePasteAndFloodOfOutput) {
    auto id = open();
    // Raw mode: a canonical-mode line holds only 4095 bytes, whatever the sender does.
    ASSERT_TRUE(run(id, "stty raw -echo; echo raw-$((3*3))", "raw-9"));
    // A 1 MiB paste arrives whole.
    std::string paste(1 << 20, 'p');
    auto from = sink_->output_size(id);
    // Paste only once the shell has left its line editor: it may flush unread input when it
    // switches the terminal's modes.
    type(id, "echo ready-$((2*2)); head -c 1048576 | wc -c | sed 's/^/count-/'\n");
    ASSERT_TRUE(sink_->wait_output(id, "ready-4", from));
    for (std::size_t at = 0; at < paste.size(); at += 4096) type(id, paste.substr(at, 4096));
    EXPECT_TRUE(sink_->wait_output(id, "count-1048576", from));
    // 20 MB of output comes through in order and the session still answers.
    EXPECT_TRUE(
        run(id, "head -c 20000000 /dev/zero | tr '\\0' z; echo; echo end-$((4*4))", "end-16"));
    type(id, "exit\n");
    auto exit = sink_->wait_exit(id);
    ASSERT_TRUE(exit);
    EXPECT_EQ((*exit)["exitCode"], 0);
}

// A paste bigger than the write buffer into a program that answers every byte: the pump must
// keep reading output while its input waits for window space.
TEST_F(TerminalSessionTest, HugePasteIntoAnEchoingProgramDoesNotStall) {
    auto id = open();
    ASSERT_TRUE(run(id, "stty raw -echo; echo raw-$((3*3))", "raw-9"));
    const std::size_t size = 12 << 20;
    auto from = sink_->output_size(id);
    // Paste only once the shell has left its line editor: it may flush unread input when it
    // switches the terminal's modes, so bytes typed before that are lost.
    type(id, "echo ready-$((2*2)); head -c 12582912; echo; echo end-$((4*4))\n");
    ASSERT_TRUE(sink_->wait_output(id, "ready-4", from));
    const std::string piece(65536, 'q');
    for (std::size_t at = 0; at < size; at += piece.size()) type(id, piece);
    EXPECT_TRUE(sink_->wait_output(id, "end-16", from));
    EXPECT_GE(sink_->output_size(id) - from, size);
    EXPECT_TRUE(ssh_disconnect(*sessions_, id));
    EXPECT_TRUE(sink_->wait_exit(id));
}

class MemoryKeyStore : public vault::KeyStore {
  public:
    std::expected<void, vault::VaultError> store_key(const vault::DataKey&) override { return {}; }
    std::expected<std::optional<vault::DataKey>, vault::VaultError> load_key() override {
        return std::nullopt;
    }
    std::expected<void, vault::VaultError> delete_key() override { return {}; }
};

// The whole command: machine and credential from the store, secret from the vault, the session
// answered by id and the machine stamped as connected.
TEST_F(TerminalSessionTest, ConnectCommandFromStoredMachine) {
    auto& db = *store_.db;
    vault::VaultState vault;
    MemoryKeyStore keys;
    ASSERT_TRUE(vault::vault_setup_with(db, vault, keys, "correct horse"));
    auto project = db::project_insert(db, "p", "#000000");
    ASSERT_TRUE(project);
    auto vm = db::vm_insert(db, project->id, "box", sshd_.host, sshd_.port, "ssh", {});
    ASSERT_TRUE(vm);
    auto cred = vault::add_credential(db, vault, vm->id, sshd_.user_bash,
                                      read_text_file(sshd_.key_ed25519), "ssh_key", std::nullopt);
    ASSERT_TRUE(cred) << cred.error();
    EXPECT_FALSE(vm->last_connected_at);

    EXPECT_EQ(ssh_connect(store_.db, vault, sessions_, sink_, 999, cred->id, 80, 24).error(),
              "not found: vm 999");
    auto id = ssh_connect(store_.db, vault, sessions_, sink_, vm->id, cred->id, 80, 24);
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(run(*id, "echo via-$((10+1))", "via-11"));
    EXPECT_TRUE(db::vm_get(db, vm->id)->last_connected_at);
    EXPECT_TRUE(ssh_disconnect(*sessions_, *id));
    EXPECT_TRUE(sink_->wait_exit(*id));

    ASSERT_TRUE(vault::vault_lock_with(vault, keys));
    EXPECT_EQ(ssh_connect(store_.db, vault, sessions_, sink_, vm->id, cred->id, 80, 24).error(),
              "vault is locked");
}

}  // namespace
}  // namespace zorva::ssh
