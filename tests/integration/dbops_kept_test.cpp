// The browse commands' kept connection through the headless core: two browse calls share one
// connection to the loopback sshd; locking the vault closes it, and so do deleting the target and
// deleting its machine; the lock ends a call in use, and deleting an SSH credential ends the
// connection made with it, also when its target was deleted while the call ran on it. Seen from
// the server's side of the core's connections.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "../ssh/sshd_peers.hpp"
#include "common/json.hpp"
#include "headless_core_client.hpp"

namespace {

namespace fs = std::filesystem;
using zorva::Json;
using namespace std::chrono_literals;

using zorva::testing::env_or_empty;

// Half the idle close's 60 s, so only the lock or the deletion can have closed a connection, and
// still ample for a close that takes milliseconds.
bool eventually(const std::function<bool()>& done) {
    return zorva::testing::eventually(30s, done);
}

// A target on the loopback machine reached with `ssh_credential`: Redis ("cache"), or MariaDB
// ("sql") with its login that has no password.
Json add_target(zorva::testing::Core& core, const Json& vm, const std::string& engine,
                const Json& ssh_credential) {
    const bool mysql = engine == "mysql";
    auto target = core.value(
        "dbops_create_target",
        {{"vmId", vm["id"]},
         {"engine", engine},
         {"name", mysql ? "sql" : "cache"},
         {"host", "127.0.0.1"},
         {"port", std::stoi(env_or_empty(mysql ? "ZORVA_MYSQL_PORT" : "ZORVA_REDIS_PORT"))},
         {"sshCredentialId", ssh_credential["id"]}});
    if (mysql)
        core.value("dbops_add_credential", {{"targetId", target["id"]},
                                            {"username", env_or_empty("ZORVA_MYSQL_USER_NOPW")},
                                            {"secret", nullptr}});
    return target;
}

// The headless core of one test, in a folder of its own that goes after it, with its vault set up
// and the loopback machine added; `ends` answers the server's ends of its connections to the
// loopback sshd.
struct KeptCore {
    struct Folder {
        fs::path path;
        ~Folder() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } dir{zorva::testing::fresh_dir("zorva-kept-it-")};
    zorva::testing::Core core{dir.path / "data"};
    const fs::path proc = "/proc/" + std::to_string(core.pid());
    const std::uint16_t sshd_port =
        static_cast<std::uint16_t>(std::stoi(env_or_empty("ZORVA_SSHD_PORT")));
    const std::string master = "correct horse battery staple";
    Json vm;

    KeptCore() {
        core.value("vault_setup", {{"masterPassword", master}});
        vm = core.add_loopback_vm();
    }
    auto ends() const { return zorva::testing::server_ends_of(sshd_port, proc); }
};

TEST(DbopsKept, OneConnectionClosedByTheVaultLockAndByTheTargetsOrMachinesDeletion) {
    ZORVA_NEED_SERVICES("loopback sshd and Redis", "ZORVA_SSHD_PORT", "ZORVA_REDIS_PORT");
    {
        KeptCore k;
        auto& core = k.core;
        const auto& vm = k.vm;
        const auto& master = k.master;
        auto open_to_sshd = [&] { return k.ends().size(); };
        auto cred = core.add_loopback_login(vm, "DASH");
        auto target = add_target(core, vm, "redis", cred);
        const Json by_target = {{"targetId", target["id"]}};

        core.value("dbops_list_databases", by_target);
        core.value("dbops_detect_version", by_target);
        EXPECT_EQ(open_to_sshd(), 1u);

        core.value("vault_lock", Json::object());
        EXPECT_TRUE(eventually([&] { return open_to_sshd() == 0; }));
        EXPECT_EQ(core.error("dbops_list_databases", by_target), "vault is locked");

        core.value("vault_unlock", {{"masterPassword", master}});
        core.value("dbops_list_databases", by_target);
        EXPECT_EQ(open_to_sshd(), 1u);
        core.value("dbops_delete_target", {{"id", target["id"]}});
        EXPECT_TRUE(eventually([&] { return open_to_sshd() == 0; }));

        // Deleting the machine deletes its targets, and closes their kept connections too.
        auto second = add_target(core, vm, "redis", cred);
        core.value("dbops_list_databases", {{"targetId", second["id"]}});
        EXPECT_EQ(open_to_sshd(), 1u);
        core.value("delete_vm", {{"id", vm["id"]}});
        EXPECT_TRUE(eventually([&] { return open_to_sshd() == 0; }));
    }
}

// A browse call in use when the vault locks fails with the vault's text at once (its statement
// would run for a minute), and its connection ends; deleting the SSH credential a kept
// connection was made with ends that one. Seen from the server's side of the core's connections.
TEST(DbopsKept, TheVaultLockEndsACallInUseAndACredentialsDeletionEndsItsConnection) {
    ZORVA_NEED_SERVICES("loopback sshd, Redis and MariaDB", "ZORVA_SSHD_PORT", "ZORVA_REDIS_PORT",
                        "ZORVA_MYSQL_PORT");
    {
        KeptCore k;
        auto& core = k.core;
        const auto& vm = k.vm;
        const auto& master = k.master;
        auto ends = [&] { return k.ends(); };
        auto dash = core.add_loopback_login(vm, "DASH");
        auto mysql = add_target(core, vm, "mysql", dash);
        // A view whose rows take a minute, made through a console (a connection of its own).
        const std::string database = "zorva_kept_it_" + std::to_string(core.pid());
        auto console = core.value("dbops_console_open", {{"targetId", mysql["id"]}});
        auto sql = [&](const std::string& statement) {
            return core.call("dbops_console_query",
                             {{"sessionId", console}, {"database", nullptr}, {"sql", statement}});
        };
        ASSERT_TRUE(sql("CREATE DATABASE IF NOT EXISTS " + database + "; CREATE OR REPLACE VIEW " +
                        database + ".slow AS SELECT SLEEP(60) AS s")["ok"]
                        .get<bool>());
        auto running = [&] {
            auto r = sql("SELECT COUNT(*) FROM information_schema.processlist WHERE info LIKE '%" +
                         database + "%' AND info NOT LIKE '%processlist%'");
            return r["ok"].get<bool>() ? r["value"]["rows"][0][0].get<std::string>() : "";
        };
        const auto console_end = ends();
        ASSERT_EQ(console_end.size(), 1u);

        auto preview = core.send(
            "dbops_table_data",
            {{"targetId", mysql["id"]}, {"database", database}, {"table", "slow"}, {"limit", 1}});
        EXPECT_TRUE(eventually([&] { return running() == "1"; }));
        EXPECT_EQ(ends().size(), 2u);
        core.value("vault_lock", Json::object());
        auto cut = core.answer(preview);
        EXPECT_FALSE(cut["ok"].get<bool>()) << cut.dump();
        EXPECT_EQ(cut.value("error", ""), "vault is locked");
        // Only the console's connection is left.
        EXPECT_TRUE(eventually([&] { return ends() == console_end; }));
        // The server goes on with the statement its client left; ended here, not in a minute.
        sql("SET @k = (SELECT CONCAT('KILL QUERY ', id) FROM information_schema.processlist "
            "WHERE info LIKE '%" +
            database + "%' AND id <> CONNECTION_ID() LIMIT 1); PREPARE k FROM @k; EXECUTE k;");
        EXPECT_TRUE(eventually([&] { return running() == "0"; }));
        sql("DROP DATABASE IF EXISTS " + database);
        core.value("dbops_console_close", {{"sessionId", console}});
        EXPECT_TRUE(eventually([&] { return ends().empty(); }));

        // Two credentials, a target on each: deleting one ends its target's connection alone.
        core.value("vault_unlock", {{"masterPassword", master}});
        auto bash = core.add_loopback_login(vm, "BASH");
        auto redis_with = [&](const Json& cred) { return add_target(core, vm, "redis", cred); };
        auto kept_target = redis_with(bash);
        core.value("dbops_list_databases", {{"targetId", kept_target["id"]}});
        const auto kept_end = ends();
        ASSERT_EQ(kept_end.size(), 1u);
        auto doomed = redis_with(dash);
        core.value("dbops_list_databases", {{"targetId", doomed["id"]}});
        EXPECT_EQ(ends().size(), 2u);
        core.value("delete_credential", {{"id", dash["id"]}});
        EXPECT_TRUE(eventually([&] { return ends() == kept_end; }));
        core.value("dbops_list_databases", {{"targetId", kept_target["id"]}});
        EXPECT_EQ(ends(), kept_end);
    }
}

// A table read held on a table another session keeps locked, its target deleted meanwhile (its
// connection is no longer kept, yet the call still runs on it): the vault's lock, and the
// deletion of the SSH credential the connection was made with, end the call at once with their
// text, and its connection closes while the table is still locked.
TEST(DbopsKept, AnEndReachesACallWhoseTargetWasDeleted) {
    ZORVA_NEED_SERVICES("loopback sshd and MariaDB", "ZORVA_SSHD_PORT", "ZORVA_MYSQL_PORT");
    {
        KeptCore k;
        auto& core = k.core;
        const auto& vm = k.vm;
        const auto& master = k.master;
        auto ends = [&] { return k.ends(); };
        auto mysql_with = [&](const Json& cred) { return add_target(core, vm, "mysql", cred); };
        // The lock is held by a console (a connection of its own, made with another credential).
        auto console =
            core.value("dbops_console_open",
                       {{"targetId", mysql_with(core.add_loopback_login(vm, "DASH"))["id"]}});
        auto sql = [&](const std::string& statement) {
            return core.send("dbops_console_query",
                             {{"sessionId", console}, {"database", nullptr}, {"sql", statement}});
        };
        auto count = [&](const std::string& where) {
            auto r = core.answer(
                sql("SELECT COUNT(*) FROM information_schema.processlist WHERE " + where));
            return r["ok"].get<bool>() ? r["value"]["rows"][0][0].get<std::string>() : "";
        };
        const std::string database = "zorva_kept_lock_" + std::to_string(core.pid());
        ASSERT_TRUE(core.answer(sql("CREATE DATABASE IF NOT EXISTS " + database +
                                    "; CREATE TABLE IF NOT EXISTS " + database +
                                    ".t (n INT); INSERT INTO " + database + ".t VALUES (1)"))["ok"]
                        .get<bool>());
        const auto console_end = ends();
        ASSERT_EQ(console_end.size(), 1u);

        auto bash = core.add_loopback_login(vm, "BASH");
        const std::pair<const char*, std::function<std::string()>> cases[] = {
            {"vault_lock",
             [&] {
                 core.value("vault_lock", Json::object());
                 return std::string("vault is locked");
             }},
            {"delete_credential",
             [&] {
                 core.value("delete_credential", {{"id", bash["id"]}});
                 return "not found: credential " + std::to_string(bash["id"].get<std::int64_t>());
             }},
        };
        for (const auto& [name, end] : cases) {
            SCOPED_TRACE(name);
            auto reader = mysql_with(bash);
            auto locker = sql("LOCK TABLES " + database + ".t WRITE; SELECT SLEEP(600)");
            ASSERT_TRUE(eventually([&] { return count("info LIKE 'SELECT SLEEP(600)%'") == "1"; }));
            auto read = core.send(
                "dbops_table_data",
                {{"targetId", reader["id"]}, {"database", database}, {"table", "t"}, {"limit", 1}});
            ASSERT_TRUE(eventually(
                [&] { return count("info LIKE 'SELECT * FROM `" + database + "`%'") == "1"; }));
            EXPECT_EQ(ends().size(), 2u);
            core.value("dbops_delete_target", {{"id", reader["id"]}});
            const std::string text = end();
            EXPECT_TRUE(eventually([&] { return ends() == console_end; }))
                << "the call's connection outlived the end";
            // The lock goes, so a read the end missed answers its rows.
            core.answer(
                sql("SET @k = (SELECT CONCAT('KILL ', id) FROM information_schema."
                    "processlist WHERE info LIKE 'SELECT SLEEP(600)%' LIMIT 1); "
                    "PREPARE k FROM @k; EXECUTE k;"));
            auto answer = core.answer(read);
            EXPECT_FALSE(answer["ok"].get<bool>()) << answer.dump();
            EXPECT_EQ(answer.value("error", ""), text);
            core.answer(locker);
            if (name == std::string("vault_lock"))
                core.value("vault_unlock", {{"masterPassword", master}});
        }
        core.answer(sql("DROP DATABASE IF EXISTS " + database));
        core.value("dbops_console_close", {{"sessionId", console}});
        EXPECT_TRUE(eventually([&] { return ends().empty(); }));
    }
}

}  // namespace
