// The browse commands' kept connections against the loopback sshd and the harness's Redis and
// MariaDB: one connection per target shared by sequential and overlapping calls, its closes
// (idle, target deleted, all closed as on a vault lock), and what happens when the server drops
// it: replaced between calls, never a statement run twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "common/events.hpp"
#include "db/inventory.hpp"
#include "dbops/commands.hpp"
#include "sshd_peers.hpp"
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
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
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
    std::size_t open_to_sshd() const { return testing::server_ends_of(sshd_port).size(); }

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
        {"all closed (vault lock)", 1h,
         [](KeptConnections& kept, std::int64_t) { kept.close_all(); }},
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
        for (int pid : testing::peers_of_our_connections(sshd_port)) ::kill(pid, SIGKILL);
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
    const auto served_by = testing::peers_of_our_connections(sshd_port);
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

}  // namespace
}  // namespace zorva::dbops
