// A database password never stays on the machine when the program is killed during a browse call:
// the headless core, killed with SIGKILL while a table read waits for another session's lock,
// then started again and connected to the same machine. Seen in the loopback machine's /tmp.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "../dbops/temp_files.hpp"
#include "common/json.hpp"
#include "headless_core_client.hpp"

namespace {

namespace fs = std::filesystem;
using zorva::Json;
using namespace std::chrono_literals;

using zorva::testing::env_or_empty;
using zorva::testing::eventually;

// The first line psql prints for one statement, as the harness's trusted login on loopback.
std::string psql(const std::string& database, const std::string& sql) {
    const std::string command =
        "psql -X -A -t -q -h 127.0.0.1 -p " + env_or_empty("ZORVA_PG_PORT") + " -U " +
        env_or_empty("ZORVA_PG_USER_NOPW") + " -d " + database + " -c \"" + sql + "\" 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return "?";
    char line[256] = {};
    std::string out = std::fgets(line, sizeof line, p) ? line : "";
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(DbopsCredential, AProgramKilledMidCallLeavesNoPasswordOnTheMachine) {
    ZORVA_NEED_SERVICES("loopback sshd and PostgreSQL", "ZORVA_SSHD_PORT", "ZORVA_PG_PORT",
                        "ZORVA_PG_USER_NOPW");
    const std::string word = zorva::testing::random_word();
    const std::string user = "zorva_k" + word, password = "pw " + word + " k",
                      database = "zorva_kill_" + word;
    const fs::path dir = fs::temp_directory_path() / ("zorva-cred-it-" + word);
    fs::create_directories(dir / "data");
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        (void)psql("postgres",
                   "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                   "WHERE usename = '" +
                       user + "' OR datname = '" + database + "'");
        (void)psql("postgres", "DROP DATABASE IF EXISTS " + database);
        (void)psql("postgres", "DROP ROLE IF EXISTS " + user);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }};
    ASSERT_EQ(psql("postgres", "CREATE ROLE " + user + " LOGIN SUPERUSER PASSWORD '" + password +
                                   "'; SELECT 'made'"),
              "made");
    (void)psql("postgres", "CREATE DATABASE " + database);
    ASSERT_EQ(psql(database, "CREATE TABLE t (id int); SELECT 'made'"), "made");
    // Another session holds the table for as long as it lives.
    ASSERT_EQ(std::system(("psql -X -q -h 127.0.0.1 -p " + env_or_empty("ZORVA_PG_PORT") + " -U " +
                           env_or_empty("ZORVA_PG_USER_NOPW") + " -d " + database +
                           " -c 'BEGIN; LOCK TABLE t IN ACCESS EXCLUSIVE MODE; SELECT "
                           "pg_sleep(600)' >/dev/null 2>&1 &")
                              .c_str()),
              0);
    ASSERT_TRUE(eventually(1min, [&] {
        return psql(database,
                    "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = "
                    "l.relation WHERE c.relname = 't' AND l.mode = "
                    "'AccessExclusiveLock' AND l.granted") != "0";
    }));

    const std::string master = "correct horse battery staple";
    Json target;
    {
        zorva::testing::Core core(dir / "data");
        core.value("vault_setup", {{"masterPassword", master}});
        auto vm = core.add_loopback_vm();
        auto cred = core.add_loopback_login(vm, "DASH");
        target =
            core.value("dbops_create_target", {{"vmId", vm["id"]},
                                               {"engine", "postgres"},
                                               {"name", "pg"},
                                               {"host", "127.0.0.1"},
                                               {"port", std::stoi(env_or_empty("ZORVA_PG_PORT"))},
                                               {"sshCredentialId", cred["id"]}});
        core.value("dbops_add_credential",
                   {{"targetId", target["id"]}, {"username", user}, {"secret", password}});

        // The read waits for the lock; the program is killed meanwhile.
        std::thread reader([&] {
            try {
                (void)core.call("dbops_table_data", {{"targetId", target["id"]},
                                                     {"database", database},
                                                     {"table", "t"},
                                                     {"limit", nullptr}});
            } catch (const std::exception&) {
                // The core ended before answering: what the kill does.
            }
        });
        const bool waiting = eventually(1min, [&] {
            return psql("postgres", "SELECT count(*) FROM pg_stat_activity WHERE usename = '" +
                                        user + "' AND wait_event_type = 'Lock'") != "0";
        });
        ::kill(core.pid(), SIGKILL);
        reader.join();
        ASSERT_TRUE(waiting);
    }
    // Started again, the program connects to the machine again.
    zorva::testing::Core core(dir / "data");
    core.value("vault_unlock", {{"masterPassword", master}});
    core.value("dbops_list_databases", {{"targetId", target["id"]}});
    EXPECT_EQ(zorva::dbops::testing::temp_files_holding(password), std::vector<fs::path>{});
}

}  // namespace
