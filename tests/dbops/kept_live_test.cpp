// The browse commands' kept connections against the loopback sshd and the harness's Redis and
// MariaDB: one connection per target shared by sequential and overlapping calls, its closes
// (idle, target deleted, vault lock), the vault lock and a credential's deletion ending
// connections in use and being made, bursts within the server's session limit, and what happens
// when the server drops it: replaced between calls, never a statement run twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "common/events.hpp"
#include "common/eventually.hpp"
#include "db/inventory.hpp"
#include "dbops/commands.hpp"
#include "ssh/resolve.hpp"
#include "ssh/sshd_peers.hpp"
#include "store_fixture.hpp"

namespace zorva::dbops {
namespace {

using namespace std::chrono_literals;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct NullSink : EventSink {
    void emit(std::string_view, std::string) override {}
};

// Waits for a condition, as long as a loaded machine may need.
bool eventually(const std::function<bool()>& done) {
    return zorva::testing::eventually(60s, done);
}

class KeptLive : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* v :
             {"ZORVA_SSHD_PORT", "ZORVA_REDIS_PORT", "ZORVA_REDIS_AUTH_PORT", "ZORVA_MYSQL_PORT"}) {
            if (env(v).empty()) {
                if (env("ZORVA_REQUIRE_SERVICES") == "1") FAIL() << v << " is not set";
                GTEST_SKIP() << "no database peers (run scripts/services start)";
            }
        }
        sshd_port = static_cast<std::uint16_t>(std::stoi(env("ZORVA_SSHD_PORT")));
        store.unlock();
        auto project = db::project_insert(*store.db, "kept", "#000000");
        vm_id = db::vm_insert(*store.db, project->id, "loopback", "127.0.0.1", sshd_port, "ssh", {})
                    ->id;
        auto c = vault::store_credential(*store.db, store.vault, vm_id, env("ZORVA_SSH_USER_DASH"),
                                         env("ZORVA_SSH_PASSWORD_DASH"), "password", std::nullopt);
        ASSERT_TRUE(c);
        cred = c->id;
        deps = ConnectDeps{store.db, &store.vault, std::make_shared<NullSink>()};
    }

    std::int64_t target(const char* engine, const char* port_var,
                        std::optional<std::string> user = std::nullopt,
                        std::optional<std::string> password = std::nullopt) {
        auto t = db::db_target_insert(*store.db, vm_id, engine, engine, "127.0.0.1",
                                      static_cast<std::uint16_t>(std::stoi(env(port_var))), cred);
        EXPECT_TRUE(t);
        if (user || password) {
            std::optional<std::string_view> pw;
            if (password) pw = *password;
            EXPECT_TRUE(vault::store_db_credential(*store.db, store.vault, t->id, user, pw));
        }
        return t->id;
    }
    // Connections this process holds to the sshd, seen from the server's side.
    std::size_t open_to_sshd() const { return zorva::testing::server_ends_of(sshd_port).size(); }

    // A Redis target on a machine of its own behind the sshd on `port`, reached as the dash or
    // the bash user.
    std::int64_t redis_behind(std::uint16_t port, const std::string& user = "DASH") {
        auto project = db::project_insert(*store.db, "other", "#000000");
        auto vm = db::vm_insert(*store.db, project->id, "m", "127.0.0.1", port, "ssh", {});
        auto c = vault::store_credential(
            *store.db, store.vault, vm->id, env(("ZORVA_SSH_USER_" + user).c_str()),
            env(("ZORVA_SSH_PASSWORD_" + user).c_str()), "password", std::nullopt);
        EXPECT_TRUE(c);
        auto t = db::db_target_insert(
            *store.db, vm->id, "redis", "redis", "127.0.0.1",
            static_cast<std::uint16_t>(std::stoi(env("ZORVA_REDIS_PORT"))), c->id);
        EXPECT_TRUE(t);
        return t->id;
    }
    // One browse call's remote side on the target's kept connection.
    TextResult<std::unique_ptr<RemoteExec>> kept_exec(KeptConnections& kept, std::int64_t t) {
        auto access = load_target_access(*store.db, store.vault, t);
        if (!access) return fail(access.error().text());
        return connect_kept(deps, kept, t, *access);
    }

    testing::MemoryStore store;
    std::uint16_t sshd_port = 0;
    std::int64_t vm_id = 0, cred = 0;
    ConnectDeps deps;
};

TEST_F(KeptLive, CallsShareOneConnectionPerTargetAndMayOverlap) {
    KeptConnections kept;
    auto remote = kept_remote(deps, kept);
    // A login with a password: every call writes and removes its own credential file.
    auto t =
        target("redis", "ZORVA_REDIS_AUTH_PORT", std::nullopt, env("ZORVA_REDIS_AUTH_PASSWORD"));
    ASSERT_TRUE(dbops_list_databases(remote, t));
    auto version = dbops_detect_version(remote, t);
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(kept.made(), 1u);
    EXPECT_EQ(open_to_sshd(), 1u);

    std::vector<std::future<TextResult<std::string>>> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back(
            std::async(std::launch::async, [&] { return dbops_detect_version(remote, t); }));
    for (auto& c : calls) {
        auto r = c.get();
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, *version);
    }
    EXPECT_EQ(kept.made(), 1u);
    EXPECT_EQ(open_to_sshd(), 1u);

    // Another target has a connection of its own.
    auto plain = target("redis", "ZORVA_REDIS_PORT");
    ASSERT_TRUE(dbops_list_databases(remote, plain));
    EXPECT_EQ(kept.made(), 2u);
    EXPECT_EQ(kept.kept(), 2u);
    EXPECT_EQ(open_to_sshd(), 2u);
}

TEST_F(KeptLive, ClosedWhenIdleWhenItsTargetIsDeletedAndWhenAllAreClosed) {
    struct Case {
        const char* name;
        std::chrono::milliseconds idle;
        std::function<void(KeptConnections&, std::int64_t target)> close;
    };
    const std::vector<Case> cases = {
        {"idle", 300ms, [](KeptConnections&, std::int64_t) {}},
        {"target deleted", 1h,
         [this](KeptConnections& kept, std::int64_t t) {
             ASSERT_TRUE(dbops_delete_target(*store.db, kept, t));
         }},
        {"vault lock", 1h,
         [](KeptConnections& kept, std::int64_t) { end_kept_on_vault_lock(kept); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeptConnections kept(c.idle);
        auto remote = kept_remote(deps, kept);
        auto t = target("redis", "ZORVA_REDIS_PORT");
        auto other = target("redis", "ZORVA_REDIS_PORT");
        ASSERT_TRUE(dbops_list_databases(remote, t));
        ASSERT_TRUE(dbops_list_databases(remote, other));
        c.close(kept, t);
        // Closed on the server's side too; a deleted target takes only its own.
        const std::size_t left = std::string(c.name) == "target deleted" ? 1 : 0;
        EXPECT_TRUE(eventually([&] { return kept.kept() == left && open_to_sshd() == left; }))
            << kept.kept() << " kept, " << open_to_sshd() << " open";
        // The next call connects afresh.
        ASSERT_TRUE(dbops_list_databases(remote, other));
        EXPECT_EQ(kept.made(), 3u - left);
    }
}

TEST_F(KeptLive, AConnectionTheServerDroppedIsReplacedOnTheNextCall) {
    KeptConnections kept;
    auto remote = kept_remote(deps, kept);
    auto t = target("redis", "ZORVA_REDIS_PORT");
    ASSERT_TRUE(dbops_list_databases(remote, t));
    // Called at once after the drop, a call meets the connection either already known closed
    // or still looking open until its channel fails; both ways it runs on a new one.
    for (unsigned round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        for (int pid : zorva::testing::peers_of_our_connections(sshd_port)) ::kill(pid, SIGKILL);
        auto r = dbops_list_databases(remote, t);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(kept.made(), 1u + round);
    }
}

// A view whose rows take a minute, in a database of its own (others list the seeded one) and
// made through a console of its own: a preview of it is a statement still running when a test
// cuts it off.
class SlowView {
  public:
    SlowView(const ConnectDeps& deps, std::int64_t target) {
        auto id = dbops_console_open(consoles_, real_remote(deps), target);
        EXPECT_TRUE(id) << id.error();
        console_ = id.value_or(0);
        EXPECT_TRUE(run("CREATE DATABASE IF NOT EXISTS " + database + "; CREATE OR REPLACE VIEW " +
                        database + ".slow AS SELECT SLEEP(60) AS s"));
    }
    ~SlowView() {
        end_running();
        EXPECT_TRUE(run("DROP DATABASE IF EXISTS " + database));
    }
    // The server goes on with a query whose client was cut off, holding the view meanwhile.
    void end_running() {
        (void)run(
            "SET @k = (SELECT CONCAT('KILL QUERY ', id) FROM information_schema.processlist "
            "WHERE info LIKE '%" +
            database + "%' AND id <> CONNECTION_ID() LIMIT 1); PREPARE k FROM @k; EXECUTE k;");
        EXPECT_TRUE(eventually([&] { return running() == 0; }));
    }
    // Until the server runs a statement that reads the view.
    bool wait_running() {
        return eventually([&] { return running() > 0; });
    }
    int running() {
        const std::string count =
            "SELECT COUNT(*) FROM information_schema.processlist WHERE info "
            "LIKE '%" +
            database + "%' AND info NOT LIKE '%processlist%'";
        auto r = dbops_console_query(consoles_, console_, std::nullopt, count);
        if (!r || r->rows.empty() || r->rows[0].empty()) return -1;
        return std::stoi(r->rows[0][0]);
    }
    TextResult<QueryResult> run(const std::string& sql, std::stop_token stop = {}) {
        return dbops_console_query(consoles_, console_, std::nullopt, sql, std::move(stop));
    }

    const std::string database = "zorva_kept_" + std::to_string(::getpid());

  private:
    ConsoleSessions consoles_;
    std::uint64_t console_ = 0;
};

TEST_F(KeptLive, AStatementCutOffByTheServerIsNotRunAgain) {
    KeptConnections kept;
    auto remote = kept_remote(deps, kept);
    auto t = target("mysql", "ZORVA_MYSQL_PORT", env("ZORVA_MYSQL_USER_NOPW"));
    ASSERT_TRUE(dbops_list_databases(remote, t));
    const auto served_by = zorva::testing::peers_of_our_connections(sshd_port);
    ASSERT_FALSE(served_by.empty());

    SlowView slow(deps, t);
    auto preview = std::async(
        std::launch::async, [&] { return dbops_table_data(remote, t, slow.database, "slow", 1); });
    EXPECT_TRUE(slow.wait_running());
    for (int pid : served_by) ::kill(pid, SIGKILL);
    EXPECT_FALSE(preview.get());
    EXPECT_EQ(kept.made(), 1u);  // no second connection, so no second run
}

TEST_F(KeptLive, AStopEndsItsCallsCommandAndNeverTheSharedConnection) {
    KeptConnections kept;
    auto t = target("mysql", "ZORVA_MYSQL_PORT", env("ZORVA_MYSQL_USER_NOPW"));
    auto remote = kept_remote(deps, kept);
    ASSERT_TRUE(dbops_list_databases(remote, t));
    SlowView slow(deps, t);

    // A browse call whose command stops it.
    std::stop_source browse_stop;
    ConnectDeps stopping = deps;
    stopping.stop = browse_stop.get_token();
    auto preview = std::async(std::launch::async, [&, r = kept_remote(stopping, kept)] {
        return dbops_table_data(r, t, slow.database, "slow", 1);
    });
    EXPECT_TRUE(slow.wait_running());
    browse_stop.request_stop();
    auto stopped = preview.get();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "connection failed: command was cancelled");
    ASSERT_TRUE(dbops_list_databases(remote, t));
    EXPECT_EQ(kept.made(), 1u);
    slow.end_running();

    // A console statement whose command stops it; the console goes on.
    std::stop_source statement_stop;
    auto statement = std::async(std::launch::async, [&] {
        return slow.run("SELECT * FROM " + slow.database + ".slow", statement_stop.get_token());
    });
    EXPECT_TRUE(slow.wait_running());
    statement_stop.request_stop();
    auto cut = statement.get();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "connection failed: command was cancelled");
    EXPECT_TRUE(slow.run("SELECT 1"));
}

// A remote command that marks a file once it runs, then takes its time: a call in use.
class RunningCommand {
  public:
    explicit RunningCommand(RemoteExec& exec)
        : marker_("/tmp/zorva-kept-" + std::to_string(::getpid()) + "-" +
                  std::to_string(next_.fetch_add(1))),
          done_(std::async(std::launch::async, [&exec, m = marker_.string()] {
              return exec.capture("echo >" + m + "; sleep 30; echo late");
          })) {}
    ~RunningCommand() {
        if (done_.valid()) done_.wait();
        std::error_code ec;
        std::filesystem::remove(marker_, ec);
    }
    bool wait_running() {
        return eventually([&] { return std::filesystem::exists(marker_); });
    }
    ssh::SshResult<std::string> result() { return done_.get(); }

  private:
    static inline std::atomic<int> next_{0};
    std::filesystem::path marker_;
    std::future<ssh::SshResult<std::string>> done_;
};

TEST_F(KeptLive, AVaultLockEndsTheConnectionsInUseAndThoseBeingMade) {
    KeptConnections kept(1h);
    auto t = target("redis", "ZORVA_REDIS_PORT");

    // In use: the call fails at once with the vault's text, and the server sees the end.
    auto exec = kept_exec(kept, t);
    ASSERT_TRUE(exec) << exec.error();
    ASSERT_EQ(open_to_sshd(), 1u);
    {
        RunningCommand running(**exec);
        ASSERT_TRUE(running.wait_running());
        end_kept_on_vault_lock(kept);
        auto cut = running.result();
        ASSERT_FALSE(cut) << *cut;
        EXPECT_EQ(cut.error().text(), "vault is locked");
    }
    EXPECT_TRUE(eventually([&] { return open_to_sshd() == 0; }));
    EXPECT_EQ(kept.kept(), 0u);
    // The call goes on failing, without a new connection.
    auto after = (*exec)->capture("echo again");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().text(), "vault is locked");
    exec->reset();
    EXPECT_EQ(kept.made(), 1u);

    // Being made: a connect under way when the lock comes is closed when it ends, never kept;
    // a call that took its ticket after the lock waits for it, then connects on its own.
    auto target_of_vm = ssh::resolve_ssh_target(*store.db, store.vault, vm_id, cred);
    ASSERT_TRUE(target_of_vm);
    const KeptKey key{vm_id, cred, target_of_vm->host, target_of_vm->port, target_of_vm->username};
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<int> connects{0};
    KeptConnections::Connect connect = [&](TaskGroup& owner) {
        ++connects;
        opened.wait();
        ssh::ConnectContext ctx{store.db, std::make_shared<NullSink>()};
        ctx.tasks = &owner;
        return ssh::connect_with_timeout(ctx, *target_of_vm, ssh::WINDOW_INTERACTIVE);
    };
    auto before = kept.ticket();
    auto first =
        std::async(std::launch::async, [&] { return kept.acquire(before, t, key, connect); });
    ASSERT_TRUE(eventually([&] { return connects.load() == 1; }));
    end_kept_on_vault_lock(kept);
    auto later = kept.ticket();
    auto second =
        std::async(std::launch::async, [&] { return kept.acquire(later, t, key, connect); });
    gate.set_value();
    auto refused = first.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "vault is locked");
    {
        auto fresh = second.get();
        ASSERT_TRUE(fresh) << fresh.error().text();
        EXPECT_FALSE(fresh->reused());
        EXPECT_EQ(connects.load(), 2);
        EXPECT_EQ(kept.kept(), 1u);
        EXPECT_TRUE(eventually([&] { return open_to_sshd() == 1; })) << open_to_sshd() << " open";
    }

    // A ticket older than the lock fails even where a connection is kept, without connecting.
    auto stale = kept.ticket();
    auto kept_one = kept.acquire(stale, t, key, connect);
    ASSERT_TRUE(kept_one) << kept_one.error().text();
    EXPECT_TRUE(kept_one->reused());
    end_kept_on_vault_lock(kept);
    auto none = kept.acquire(stale, t, key, connect);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "vault is locked");
    EXPECT_EQ(connects.load(), 2);
}

TEST_F(KeptLive, DeletingACredentialEndsTheConnectionsMadeWithIt) {
    KeptConnections kept(1h);
    auto doomed = target("redis", "ZORVA_REDIS_PORT");
    auto other = redis_behind(sshd_port, "BASH");
    ASSERT_TRUE(dbops_list_databases(kept_remote(deps, kept), other));
    const auto others_end = zorva::testing::server_ends_of(sshd_port);
    ASSERT_EQ(others_end.size(), 1u);

    auto exec = kept_exec(kept, doomed);
    ASSERT_TRUE(exec) << exec.error();
    {
        RunningCommand running(**exec);
        ASSERT_TRUE(running.wait_running());
        ASSERT_TRUE(db::credential_delete(*store.db, cred));
        end_kept_of_credential(kept, cred);
        auto cut = running.result();
        ASSERT_FALSE(cut) << *cut;
        EXPECT_EQ(cut.error().text(), "not found: credential " + std::to_string(cred));
    }
    exec->reset();
    // Only the other credential's connection is left, on both sides.
    EXPECT_TRUE(
        eventually([&] { return zorva::testing::server_ends_of(sshd_port) == others_end; }));
    EXPECT_EQ(kept.kept(), 1u);
    ASSERT_TRUE(dbops_list_databases(kept_remote(deps, kept), other));
    EXPECT_EQ(kept.made(), 2u);
}

// A burst of calls on a cold target makes one connection, and their commands keep within the
// server's session limit on it, so none fails for a refused channel: at OpenSSH's own limit (10)
// and at 2.
TEST_F(KeptLive, ABurstMakesOneConnectionAndKeepsWithinTheSessionLimit) {
    constexpr int CALLS = 20;
    for (const char* port_var :
         {"ZORVA_SSHD_PORT_STOCK_SESSIONS", "ZORVA_SSHD_PORT_TWO_SESSIONS"}) {
        SCOPED_TRACE(port_var);
        if (env(port_var).empty()) {
            if (env("ZORVA_REQUIRE_SERVICES") == "1") FAIL() << port_var << " is not set";
            GTEST_SKIP() << "no sshd with a session limit (run scripts/services start)";
        }
        const auto port = static_cast<std::uint16_t>(std::stoi(env(port_var)));
        KeptConnections kept;
        auto t = redis_behind(port);

        // Each command holds its channel for a second, so the calls overlap.
        std::vector<std::future<std::string>> calls;
        for (int i = 0; i < CALLS; ++i)
            calls.push_back(std::async(std::launch::async, [&, i]() -> std::string {
                auto exec = kept_exec(kept, t);
                if (!exec) return exec.error();
                auto out = (*exec)->capture("sleep 1; echo " + std::to_string(i));
                return out ? *out : out.error().text();
            }));
        for (int i = 0; i < CALLS; ++i) EXPECT_EQ(calls[i].get(), std::to_string(i) + "\n");
        EXPECT_EQ(kept.made(), 1u);
        EXPECT_EQ(zorva::testing::server_ends_of(port).size(), 1u);

        // Browse calls side by side on the now warm connection.
        auto remote = kept_remote(deps, kept);
        std::vector<std::future<TextResult<std::string>>> browse;
        for (int i = 0; i < CALLS; ++i)
            browse.push_back(
                std::async(std::launch::async, [&] { return dbops_detect_version(remote, t); }));
        for (auto& b : browse) {
            auto r = b.get();
            EXPECT_TRUE(r) << r.error();
        }
        EXPECT_EQ(kept.made(), 1u);
    }
}

}  // namespace
}  // namespace zorva::dbops
