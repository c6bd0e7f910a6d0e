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

TEST_F(KeptLive, AStatementCutOffByTheServerIsNotRunAgain) {
    KeptConnections kept;
    auto remote = kept_remote(deps, kept);
    auto t = target("mysql", "ZORVA_MYSQL_PORT", env("ZORVA_MYSQL_USER_NOPW"));
    ASSERT_TRUE(dbops_list_databases(remote, t));
    const auto served_by = testing::peers_of_our_connections(sshd_port);
    ASSERT_FALSE(served_by.empty());

    // A view whose rows take a minute: its preview is a statement running when the link drops.
    ConsoleSessions consoles;
    auto console = dbops_console_open(consoles, real_remote(deps), t);
    ASSERT_TRUE(console) << console.error();
    const std::string view = "kept_slow_" + std::to_string(::getpid());
    ASSERT_TRUE(dbops_console_query(
        consoles, *console, std::nullopt,
        "CREATE OR REPLACE VIEW zorva_shop." + view + " AS SELECT SLEEP(60) AS s"));
    auto preview = std::async(std::launch::async,
                              [&] { return dbops_table_data(remote, t, "zorva_shop", view, 1); });
    const std::string running =
        "SELECT COUNT(*) FROM information_schema.processlist WHERE info "
        "LIKE '%" +
        view + "%' AND info NOT LIKE '%processlist%'";
    EXPECT_TRUE(eventually([&] {
        auto r = dbops_console_query(consoles, *console, std::nullopt, running);
        return r && !r->rows.empty() && r->rows[0] == std::vector<std::string>{"1"};
    }));
    for (int pid : served_by) ::kill(pid, SIGKILL);
    auto r = preview.get();
    EXPECT_FALSE(r);
    EXPECT_EQ(kept.made(), 1u);  // no second connection, so no second run
    // The server still runs the query, which would hold the view until it ends.
    (void)dbops_console_query(consoles, *console, std::nullopt,
                              "SET @k = (SELECT CONCAT('KILL QUERY ', id) FROM "
                              "information_schema.processlist WHERE info LIKE '%" +
                                  view +
                                  "%' AND id <> CONNECTION_ID() LIMIT 1); PREPARE k FROM "
                                  "@k; EXECUTE k;");
    EXPECT_TRUE(dbops_console_query(consoles, *console, std::nullopt,
                                    "DROP VIEW IF EXISTS zorva_shop." + view));
}

}  // namespace
}  // namespace zorva::dbops
