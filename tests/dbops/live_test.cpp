// The database operations end to end against the harness's real MariaDB, PostgreSQL and Redis,
// reached "remotely": the engines' clients run through the loopback sshd as a test user whose
// login shell is dash (and bash, ksh93, mksh). Logins with passwords that hold # \ : ' " = and
// blanks.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "common/events.hpp"
#include "common/eventually.hpp"
#include "common/text.hpp"
#include "db/dbops_catalogue.hpp"
#include "db/inventory.hpp"
#include "dbops/backup_commands.hpp"
#include "dbops/backup_run.hpp"
#include "dbops/commands.hpp"
#include "ssh/sshd_peers.hpp"
#include "store_fixture.hpp"
#include "temp_files.hpp"

namespace zorva::dbops {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct NullSink : EventSink {
    void emit(std::string_view, std::string) override {}
};

// Records the tag of every credential file a client run made on the machine (this one), so the
// test can check it is gone. Each command may be given a prefix (what the machine's login sets
// before it runs, such as its TMPDIR).
class Tracking final : public RemoteExec {
  public:
    Tracking(std::unique_ptr<RemoteExec> inner, std::shared_ptr<std::set<std::string>> made,
             std::string prefix = {})
        : inner_(std::move(inner)), made_(std::move(made)), prefix_(std::move(prefix)) {}
    ssh::SshResult<std::string> capture(std::string_view command) override {
        return inner_->capture(prefix_ + std::string(command));
    }
    ssh::SshResult<std::string> with_stdin(std::string_view c, std::string_view i) override {
        constexpr std::string_view mark = "'zorva-cred-";
        if (auto at = c.find(mark); at != std::string_view::npos) {
            static std::mutex m;
            std::lock_guard lock(m);
            made_->insert(std::string(c.substr(at + 1, mark.size() - 1 + CREDENTIAL_TAG_LENGTH)));
        }
        return inner_->with_stdin(prefix_ + std::string(c), i);
    }
    ssh::SshResult<std::string> cleanup(std::string_view command) override {
        return inner_->cleanup(prefix_ + std::string(command));
    }
    std::unique_ptr<RemoteExec> for_call(std::stop_token stop) override {
        return std::make_unique<Tracking>(inner_->for_call(std::move(stop)), made_, prefix_);
    }

  private:
    std::unique_ptr<RemoteExec> inner_;
    std::shared_ptr<std::set<std::string>> made_;
    std::string prefix_;
};

class Live : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* v :
             {"ZORVA_SSHD_PORT", "ZORVA_SSH_USER_KSH", "ZORVA_SSH_USER_MKSH", "ZORVA_MYSQL_PORT",
              "ZORVA_PG_PORT", "ZORVA_REDIS_PORT", "ZORVA_REDIS_AUTH_PORT"}) {
            if (env(v).empty()) {
                if (env("ZORVA_REQUIRE_SERVICES") == "1") FAIL() << v << " is not set";
                GTEST_SKIP() << "no database peers (run scripts/services start)";
            }
        }
        store.unlock();
        auto project = db::project_insert(*store.db, "live", "#000000");
        vm_id =
            db::vm_insert(*store.db, project->id, "loopback", "127.0.0.1",
                          static_cast<std::uint16_t>(std::stoi(env("ZORVA_SSHD_PORT"))), "ssh", {})
                ->id;
        dash_cred = credential("ZORVA_SSH_USER_DASH", "ZORVA_SSH_PASSWORD_DASH");
        bash_cred = credential("ZORVA_SSH_USER_BASH", "ZORVA_SSH_PASSWORD_BASH");
        ksh_cred = credential("ZORVA_SSH_USER_KSH", "ZORVA_SSH_PASSWORD_KSH");
        mksh_cred = credential("ZORVA_SSH_USER_MKSH", "ZORVA_SSH_PASSWORD_MKSH");
        deps = ConnectDeps{store.db, &store.vault, std::make_shared<NullSink>()};
        remote = tracked(kept_remote(deps, kept));
        console_remote = tracked(real_remote(deps));
    }
    Remote tracked(Remote r, std::string prefix = {}) {
        r.connect = [connect = r.connect, made = made, prefix = std::move(prefix)](
                        std::int64_t id,
                        const TargetAccess& a) -> TextResult<std::unique_ptr<RemoteExec>> {
            auto exec = connect(id, a);
            if (!exec) return fail(std::move(exec.error()));
            return std::make_unique<Tracking>(std::move(*exec), made, prefix);
        };
        return r;
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/tmp", ec))
            for (const auto& prefix : *made)
                EXPECT_FALSE(e.path().filename().string().starts_with(prefix)) << e.path();
    }

    std::int64_t credential(const char* user, const char* pw) {
        auto c = vault::store_credential(*store.db, store.vault, vm_id, env(user), env(pw),
                                         "password", std::nullopt);
        EXPECT_TRUE(c);
        return c ? c->id : 0;
    }
    // A target with one login (user and password optional), reached as the dash user.
    std::int64_t target(const char* engine, const char* port_var, std::optional<std::string> user,
                        std::optional<std::string> password, std::int64_t cred = 0) {
        auto t = db::db_target_insert(*store.db, vm_id, engine, engine, "127.0.0.1",
                                      static_cast<std::uint16_t>(std::stoi(env(port_var))),
                                      cred ? cred : dash_cred);
        EXPECT_TRUE(t);
        if (user || password) {
            std::optional<std::string_view> pw;
            if (password) pw = *password;
            EXPECT_TRUE(vault::store_db_credential(*store.db, store.vault, t->id, user, pw));
        }
        return t->id;
    }

    testing::MemoryStore store;
    std::int64_t vm_id = 0, dash_cred = 0, bash_cred = 0, ksh_cred = 0, mksh_cred = 0;
    // The SSH logins, one per login shell.
    struct Login {
        const char* shell;
        std::int64_t cred;
        const char* user_var;  // the variable that names its user
    };
    std::vector<Login> logins() const {
        return {{"dash", dash_cred, "ZORVA_SSH_USER_DASH"},
                {"bash", bash_cred, "ZORVA_SSH_USER_BASH"},
                {"ksh93", ksh_cred, "ZORVA_SSH_USER_KSH"},
                {"mksh", mksh_cred, "ZORVA_SSH_USER_MKSH"}};
    }
    ConnectDeps deps;
    KeptConnections kept;
    Remote remote;          // the browse commands' way: the target's kept connection
    Remote console_remote;  // a connection of its own
    std::shared_ptr<std::set<std::string>> made = std::make_shared<std::set<std::string>>();
};

using Names = std::vector<std::string>;

// The seeded tables of a listing: another case adds `odd_values` to the same database while it
// runs beside this one.
std::size_t seeded_tables(const TextResult<std::vector<std::string>>& tables) {
    if (!tables) return 0;
    return static_cast<std::size_t>(
        std::count_if(tables->begin(), tables->end(),
                      [](const auto& n) { return !std::string_view(n).ends_with("odd_values"); }));
}

// Browsing under each login shell, down to a failing client.
TEST_F(Live, MysqlBrowseWithAHostilePassword) {
    for (const auto& login : logins()) {
        SCOPED_TRACE(login.shell);
        auto t = target("mysql", "ZORVA_MYSQL_PORT", env("ZORVA_MYSQL_USER"),
                        env("ZORVA_MYSQL_PASSWORD"), login.cred);
        auto dbs = dbops_list_databases(remote, t);
        ASSERT_TRUE(dbs) << dbs.error();
        EXPECT_NE(std::find(dbs->begin(), dbs->end(), "zorva_shop"), dbs->end());
        EXPECT_EQ(seeded_tables(dbops_list_tables(remote, t, "zorva_shop")), 3u);
        auto d = dbops_describe_table(remote, t, "zorva_shop", "customers");
        ASSERT_TRUE(d) << d.error();
        ASSERT_EQ(d->columns.size(), 3u);
        EXPECT_EQ(d->columns[2].name, "note");
        EXPECT_TRUE(d->columns[2].nullable);
        auto data = dbops_table_data(remote, t, "zorva_shop", "customers", 2);
        ASSERT_TRUE(data) << data.error();
        EXPECT_EQ(data->columns, Names({"id", "name", "note"}));
        EXPECT_EQ(data->rows, std::vector<Names>({{"1", "alice", "first"}, {"2", "bob", "NULL"}}));
        EXPECT_EQ(dbops_table_data(remote, t, "zorva_shop", "events", 5000)->rows.size(), 1000u);
        auto version = dbops_detect_version(remote, t);
        ASSERT_TRUE(version) << version.error();
        EXPECT_NE(version->find("MariaDB"), std::string::npos) << *version;
        // A failing client: its own error text, and the file is still removed (TearDown).
        auto bad = dbops_describe_table(remote, t, "zorva_shop", "nope");
        ASSERT_FALSE(bad);
        EXPECT_TRUE(bad.error().starts_with("connection failed: ")) << bad.error();
        EXPECT_NE(bad.error().find("ERROR 1146"), std::string::npos) << bad.error();
    }
    auto t =
        target("mysql", "ZORVA_MYSQL_PORT", env("ZORVA_MYSQL_USER"), env("ZORVA_MYSQL_PASSWORD"));
    // A database name that looks like an option is only ever a name.
    auto odd = dbops_table_data(remote, t, "--init-command=DROP DATABASE zorva_shop", "x", 1);
    ASSERT_FALSE(odd);
    EXPECT_NE(odd.error().find("ERROR 1146"), std::string::npos) << odd.error();
    EXPECT_EQ(seeded_tables(dbops_list_tables(remote, t, "zorva_shop")), 3u);
}

TEST_F(Live, PostgresBrowseUnderEachLoginShell) {
    for (const auto& login : logins()) {
        SCOPED_TRACE(login.shell);
        auto t = target("postgres", "ZORVA_PG_PORT", env("ZORVA_PG_USER"), env("ZORVA_PG_PASSWORD"),
                        login.cred);
        auto dbs = dbops_list_databases(remote, t);
        ASSERT_TRUE(dbs) << dbs.error();
        EXPECT_NE(std::find(dbs->begin(), dbs->end(), "zorva_shop"), dbs->end());
        auto tables = dbops_list_tables(remote, t, "zorva_shop");
        ASSERT_TRUE(tables) << tables.error();
        EXPECT_EQ(seeded_tables(tables), 4u);
        EXPECT_NE(std::find(tables->begin(), tables->end(), "sales.orders"), tables->end());
        auto d = dbops_describe_table(remote, t, "zorva_shop", "customers");
        ASSERT_TRUE(d) << d.error();
        ASSERT_EQ(d->columns.size(), 3u);
        EXPECT_EQ(d->columns[1].data_type, "text");
        EXPECT_FALSE(d->columns[1].nullable);
        EXPECT_TRUE(d->columns[2].nullable);
        auto data = dbops_table_data(remote, t, "zorva_shop", "sales.orders", std::nullopt);
        ASSERT_TRUE(data) << data.error();
        EXPECT_EQ(data->columns, Names({"id", "total"}));
        EXPECT_EQ(data->rows, std::vector<Names>({{"1", "9.50"}}));
        EXPECT_TRUE(data->raw.ends_with("(1 row)\n"));
        auto version = dbops_detect_version(remote, t);
        ASSERT_TRUE(version) << version.error();
        EXPECT_TRUE(version->starts_with("PostgreSQL 15")) << *version;
        EXPECT_EQ(version->find(" on "), std::string::npos);
    }
    // A login without a password (trusted) runs the client alone.
    auto plain = target("postgres", "ZORVA_PG_PORT", env("ZORVA_PG_USER_NOPW"), std::nullopt);
    EXPECT_TRUE(dbops_list_tables(remote, plain, "zorva_shop"));
    // A wrong password fails with the client's text.
    auto wrong = target("postgres", "ZORVA_PG_PORT", env("ZORVA_PG_USER"), std::string("nope"));
    auto r = dbops_list_databases(remote, wrong);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("password authentication failed"), std::string::npos) << r.error();
    // A login that needs a password and has none: the failure alone, never a prompt (which
    // would also have read the statement as the password).
    auto none = target("postgres", "ZORVA_PG_PORT", env("ZORVA_PG_USER"), std::nullopt);
    auto n = dbops_list_databases(remote, none);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().find("Password"), std::string::npos) << n.error();
    EXPECT_NE(n.error().find("no password supplied"), std::string::npos) << n.error();
}

// Counts the connections made to an address while it lives; each is closed at once.
class CountingListener {
  public:
    CountingListener(const char* address, std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     ::listen(fd_, 16) == 0;
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                int c = ::accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    ++accepted_;
                    ::close(c);
                }
            }
        });
    }
    ~CountingListener() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool listening() const { return listening_; }
    int accepted() const { return accepted_; }

  private:
    int fd_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

// A database name that reads as connection settings stays a name: the stored password never
// goes to the address it names.
TEST_F(Live, PostgresDatabaseNameIsNeverAConnectionString) {
    const auto port = static_cast<std::uint16_t>(std::stoi(env("ZORVA_PG_PORT")));
    CountingListener elsewhere("127.0.0.2", port);
    ASSERT_TRUE(elsewhere.listening());
    auto t = target("postgres", "ZORVA_PG_PORT", env("ZORVA_PG_USER"), env("ZORVA_PG_PASSWORD"));
    const std::string name = "hostaddr=127.0.0.2 dbname=zorva_shop";
    auto tables = dbops_list_tables(remote, t, name);
    ASSERT_FALSE(tables);
    EXPECT_NE(tables.error().find("does not exist"), std::string::npos) << tables.error();
    EXPECT_FALSE(dbops_table_data(remote, t, name, "customers", 1));
    ConsoleSessions sessions;
    auto id = dbops_console_open(sessions, console_remote, t);
    ASSERT_TRUE(id) << id.error();
    EXPECT_FALSE(dbops_console_query(sessions, *id, name, "SELECT 1"));
    EXPECT_FALSE(
        dbops_console_query(sessions, *id, "postgresql://127.0.0.2/zorva_shop", "SELECT 1"));
    EXPECT_EQ(elsewhere.accepted(), 0);
}

// A foreign dump's shell escape is refused by the real client (MariaDB's sandbox mode): the
// restore fails and the command never runs. The built command runs here as the machine would.
TEST_F(Live, MysqlRestoreRefusesShellEscapes) {
    if (std::system("mysql --help 2>/dev/null </dev/null | grep -q -- --sandbox") != 0)
        GTEST_SKIP() << "this MySQL client has no sandbox mode";
    TargetAccess a;
    a.engine = DbEngine::Mysql;
    a.host = "127.0.0.1";
    a.port = static_cast<std::uint16_t>(std::stoi(env("ZORVA_MYSQL_PORT")));
    a.user = env("ZORVA_MYSQL_USER_NOPW");
    const auto marker =
        std::filesystem::temp_directory_path() / ("zorva-escape-" + std::to_string(::getpid()));
    std::filesystem::remove(marker);
    const std::string dump = "SELECT 1;\n\\! touch " + marker.string() + "\nsystem touch " +
                             marker.string() + "\nSELECT 2;\n";
    for (bool gz : {false, true}) {
        SCOPED_TRACE(gz ? "gzipped" : "plain");
        const std::string feed = gz ? "gzip -c | " : "";
        FILE* p =
            ::popen(("{ " + feed + "{ " + build_restore_command(DbEngine::Mysql, a, {}, {}, gz) +
                     "; }; } >/dev/null 2>&1")
                        .c_str(),
                    "w");
        ASSERT_NE(p, nullptr);
        std::fwrite(dump.data(), 1, dump.size(), p);
        int status = ::pclose(p);
        EXPECT_NE(status, 0);
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
}

TEST_F(Live, RedisWithAndWithoutPassword) {
    auto plain = target("redis", "ZORVA_REDIS_PORT", std::nullopt, std::nullopt);
    EXPECT_EQ(*dbops_list_databases(remote, plain), Names({"db0", "db3"}));
    auto version = dbops_detect_version(remote, plain);
    ASSERT_TRUE(version) << version.error();
    EXPECT_TRUE(version->starts_with("7.")) << *version;
    auto authed = target("redis", "ZORVA_REDIS_AUTH_PORT", std::string("ignored"),
                         env("ZORVA_REDIS_AUTH_PASSWORD"));
    auto empty = dbops_list_databases(remote, authed);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(dbops_detect_version(remote, authed)->starts_with("7."));

    // A refused login fails browsing with the reply's text, and fails a console statement; other
    // error replies are a statement's answer.
    ConsoleSessions sessions;
    for (auto pw : {std::optional<std::string>("wrong"), std::optional<std::string>()}) {
        SCOPED_TRACE(pw ? "wrong password" : "no password");
        auto refused = target("redis", "ZORVA_REDIS_AUTH_PORT", std::nullopt, pw);
        auto dbs = dbops_list_databases(remote, refused);
        ASSERT_FALSE(dbs);
        EXPECT_EQ(dbs.error(), "NOAUTH Authentication required.");
        EXPECT_FALSE(dbops_detect_version(remote, refused));
        auto id = dbops_console_open(sessions, console_remote, refused);
        ASSERT_TRUE(id) << id.error();
        auto ping = dbops_console_query(sessions, *id, std::nullopt, "PING");
        ASSERT_FALSE(ping);
        EXPECT_EQ(ping.error(), "NOAUTH Authentication required.");
    }
    auto id = dbops_console_open(sessions, console_remote, plain);
    ASSERT_TRUE(id) << id.error();
    auto wrong_args = dbops_console_query(sessions, *id, std::nullopt, "GET");
    ASSERT_TRUE(wrong_args) << wrong_args.error();
    EXPECT_NE(wrong_args->raw.find("(error) ERR wrong number of arguments"), std::string::npos);
}

TEST_F(Live, ConsoleStatements) {
    ConsoleSessions sessions;
    auto my =
        target("mysql", "ZORVA_MYSQL_PORT", env("ZORVA_MYSQL_USER"), env("ZORVA_MYSQL_PASSWORD"));
    auto pg = target("postgres", "ZORVA_PG_PORT", env("ZORVA_PG_USER"), env("ZORVA_PG_PASSWORD"));
    auto my_id = dbops_console_open(sessions, console_remote, my);
    ASSERT_TRUE(my_id) << my_id.error();
    auto pg_id = dbops_console_open(sessions, console_remote, pg);
    ASSERT_TRUE(pg_id) << pg_id.error();

    auto bad = dbops_console_query(sessions, *my_id, std::nullopt, "SELEC 1");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("ERROR 1064"), std::string::npos) << bad.error();
    auto good =
        dbops_console_query(sessions, *my_id, "zorva_shop", "SELECT COUNT(*) AS n FROM events");
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->columns, Names({"n"}));
    EXPECT_EQ(good->rows, std::vector<Names>({{"5000"}}));

    auto footer = dbops_console_query(sessions, *pg_id, "zorva_shop",
                                      "SELECT name FROM customers ORDER BY id");
    ASSERT_TRUE(footer) << footer.error();
    EXPECT_EQ(footer->rows.size(), 3u);
    EXPECT_TRUE(footer->raw.ends_with("(3 rows)\n"));

    // Two statements at once on one console, then a close while one runs: both complete.
    auto a = std::async(std::launch::async, [&] {
        return dbops_console_query(sessions, *my_id, std::nullopt, "SELECT SLEEP(0.5) AS s");
    });
    auto b = std::async(std::launch::async, [&] {
        return dbops_console_query(sessions, *my_id, std::nullopt, "SELECT 2 AS two");
    });
    auto rb = b.get();
    ASSERT_TRUE(rb) << rb.error();
    EXPECT_EQ(rb->rows, std::vector<Names>({{"2"}}));
    EXPECT_TRUE(dbops_console_close(sessions, *my_id));
    auto ra = a.get();
    ASSERT_TRUE(ra) << ra.error();
    EXPECT_EQ(ra->rows, std::vector<Names>({{"0"}}));
    EXPECT_EQ(dbops_console_query(sessions, *my_id, std::nullopt, "SELECT 1").error(),
              "unknown console session " + std::to_string(*my_id));
    EXPECT_TRUE(dbops_console_close(sessions, *pg_id));
}

// Values holding the separators of the clients' usual forms arrive whole, through the browse
// road and the console, on both SQL engines; NULL and the empty text stay apart.
TEST_F(Live, ValuesWithTabsAndLineBreaksArriveWhole) {
    const std::vector<Names> expected = {
        {"1", "tab\tinside"},     {"2", "line\nbreak"}, {"3", "cr\r\nlf"}, {"4", "back\\slash"},
        {"5", "a\\tb"},           {"6", "NULL"},        {"7", ""},         {"8", "\n"},
        {"9", "caf\u00e9 \u2713"}};
    // Backslash escapes in the literals on both engines: the MySQL client drops a CR before a
    // line feed of its input.
    const std::string rows =
        R"((1, 'tab\tinside'), (2, 'line\nbreak'), (3, 'cr\r\nlf'), (4, 'back\\slash'), )"
        R"((5, 'a\\tb'), (6, NULL), (7, ''), (8, '\n'), (9, 'café ✓'))";
    ConsoleSessions sessions;
    struct Engine {
        const char* engine;
        const char* port;
        const char* setup;
    };
    const Engine engines[] = {
        {"mysql", "ZORVA_MYSQL_PORT",
         "DROP TABLE IF EXISTS odd_values; CREATE TABLE odd_values (id INT PRIMARY KEY, v TEXT "
         "NULL) CHARACTER SET utf8mb4; INSERT INTO odd_values VALUES "},
        {"postgres", "ZORVA_PG_PORT",
         "CREATE TABLE IF NOT EXISTS odd_values (id int PRIMARY KEY, v text); "
         "DELETE FROM odd_values; SET standard_conforming_strings = off; "
         "INSERT INTO odd_values VALUES "},
    };
    for (const auto& e : engines) {
        SCOPED_TRACE(e.engine);
        const bool my = std::string_view(e.engine) == "mysql";
        auto t = target(e.engine, e.port, env(my ? "ZORVA_MYSQL_USER_NOPW" : "ZORVA_PG_USER_NOPW"),
                        std::nullopt);
        auto id = dbops_console_open(sessions, console_remote, t);
        ASSERT_TRUE(id) << id.error();
        // The statements' literals use backslash escapes on both engines.
        auto made =
            dbops_console_query(sessions, *id, "zorva_shop", std::string(e.setup) + rows + ";");
        ASSERT_TRUE(made) << made.error();

        auto data = dbops_table_data(remote, t, "zorva_shop", "odd_values", std::nullopt);
        ASSERT_TRUE(data) << data.error();
        EXPECT_EQ(data->columns, Names({"id", "v"}));
        EXPECT_EQ(data->rows, expected);
        auto console = dbops_console_query(sessions, *id, "zorva_shop",
                                           "SELECT v, id FROM odd_values WHERE id IN (1, 8) "
                                           "ORDER BY id");
        ASSERT_TRUE(console) << console.error();
        EXPECT_EQ(console->rows, std::vector<Names>({{"tab\tinside", "1"}, {"\n", "8"}}));
        if (!my) {
            EXPECT_TRUE(console->raw.ends_with("(2 rows)\n")) << console->raw;
        }
        // The header-less road: lists and descriptions.
        auto tables = dbops_list_tables(remote, t, "zorva_shop");
        ASSERT_TRUE(tables) << tables.error();
        EXPECT_NE(
            std::find(tables->begin(), tables->end(), my ? "odd_values" : "public.odd_values"),
            tables->end());
        auto d = dbops_describe_table(remote, t, "zorva_shop", "odd_values");
        ASSERT_TRUE(d) << d.error();
        ASSERT_EQ(d->columns.size(), 2u);
        EXPECT_TRUE(d->columns[1].nullable);
        EXPECT_TRUE(dbops_console_query(sessions, *id, "zorva_shop", "DROP TABLE odd_values;"));
        EXPECT_TRUE(dbops_console_close(sessions, *id));
    }
}

TEST_F(Live, ConsoleAfterItsConnectionDropped) {
    ConsoleSessions sessions;
    auto t = target("redis", "ZORVA_REDIS_PORT", std::nullopt, std::nullopt);
    auto id = dbops_console_open(sessions, console_remote, t);
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(dbops_console_query(sessions, *id, std::nullopt, "PING"));
    auto pids = zorva::testing::peers_of_our_connections(
        static_cast<std::uint16_t>(std::stoi(env("ZORVA_SSHD_PORT"))));
    ASSERT_FALSE(pids.empty());
    for (int pid : pids) ::kill(pid, SIGKILL);
    // Every later statement fails with the SSH text; the console stays registered.
    for (int i = 0; i < 2; ++i) {
        auto r = dbops_console_query(sessions, *id, std::nullopt, "PING");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().find("unknown console session"), std::string::npos) << r.error();
    }
    EXPECT_TRUE(dbops_console_close(sessions, *id));
}

TEST_F(Live, HostileTableNamesReachTheirTables) {
    auto my = target("mysql", "ZORVA_MYSQL_PORT", env("ZORVA_MYSQL_USER_NOPW"), std::nullopt);
    const std::string my_name = "it's `odd` $(x)";
    auto tables = dbops_list_tables(remote, my, "zorva_shop");
    ASSERT_TRUE(tables) << tables.error();
    EXPECT_NE(std::find(tables->begin(), tables->end(), my_name), tables->end());
    auto data = dbops_table_data(remote, my, "zorva_shop", my_name, std::nullopt);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(data->rows, std::vector<Names>({{"7"}}));
    auto d = dbops_describe_table(remote, my, "zorva_shop", my_name);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->columns.size(), 1u);

    auto pg = target("postgres", "ZORVA_PG_PORT", env("ZORVA_PG_USER_NOPW"), std::nullopt);
    const std::string pg_name = "public.it's \"odd\" $(x)";
    auto pg_tables = dbops_list_tables(remote, pg, "zorva_shop");
    ASSERT_TRUE(pg_tables) << pg_tables.error();
    EXPECT_NE(std::find(pg_tables->begin(), pg_tables->end(), pg_name), pg_tables->end());
    auto pg_data = dbops_table_data(remote, pg, "zorva_shop", pg_name, 1);
    ASSERT_TRUE(pg_data) << pg_data.error();
    EXPECT_EQ(pg_data->rows, std::vector<Names>({{"7"}}));
    auto pg_d = dbops_describe_table(remote, pg, "zorva_shop", pg_name);
    ASSERT_TRUE(pg_d) << pg_d.error();
    ASSERT_EQ(pg_d->columns.size(), 1u);
    EXPECT_EQ(pg_d->columns[0].data_type, "integer");
}

// The arguments the stand-in mongosh recorded for the run whose standard input was `input`.
std::optional<std::string> standin_args(const std::string& user, const std::string& input) {
    struct passwd* pw = getpwnam(user.c_str());
    if (!pw) return std::nullopt;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(
             std::filesystem::path(pw->pw_dir) / ".zorva-standin", ec)) {
        auto path = e.path().string();
        if (!path.ends_with(".stdin")) continue;
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        if (ss.str() != input) continue;
        std::ifstream args(path.substr(0, path.size() - 6) + ".args");
        std::stringstream as;
        as << args.rdbuf();
        std::filesystem::remove(path, ec);
        std::filesystem::remove(path.substr(0, path.size() - 6) + ".args", ec);
        return as.str();
    }
    return std::nullopt;
}

// MongoDB through the stand-in mongosh of scripts/services.d/43-mongosh.sh: the command line and
// the password framing as a real shell hands them over, and the shaping of recorded output.
TEST_F(Live, MongoThroughTheStandInClient) {
    if (env("ZORVA_MONGOSH_STANDIN") != "1") GTEST_SKIP() << "a real mongosh is installed";
    const std::string pw = "p w'#" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
    const std::string user = env("ZORVA_SSH_USER_DASH");
    auto t = db::db_target_insert(*store.db, vm_id, "mongodb", "m", "127.0.0.1", 27017, dash_cred);
    ASSERT_TRUE(vault::store_db_credential(*store.db, store.vault, t->id, std::string("app"), pw));

    auto dbs = dbops_list_databases(remote, t->id);
    ASSERT_TRUE(dbs) << dbs.error();
    EXPECT_EQ(*dbs, Names({"admin", "shop"}));
    EXPECT_EQ(
        standin_args(user, pw + "\n" + std::string(list_databases_statement(DbEngine::Mongodb))),
        "--host\n127.0.0.1\n--port\n27017\n--quiet\n-u\napp\n--authenticationDatabase\n"
        "admin\n");
    EXPECT_EQ(*dbops_list_tables(remote, t->id, "shop"), Names({"orders"}));
    EXPECT_EQ(*dbops_detect_version(remote, t->id), "7.0.4");

    auto data = dbops_table_data(remote, t->id, "shop", "it's", 3);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(data->columns, Names({"_id", "n", "tags", "note", "extra"}));
    EXPECT_EQ(data->rows.size(), 2u);
    EXPECT_TRUE(data->raw.starts_with("Current Mongosh Log ID"));
    EXPECT_TRUE(standin_args(user, pw + "\n" + build_mongo_find_statement("shop", "it's", 3)));
    auto d = dbops_describe_table(remote, t->id, "shop", "orders");
    ASSERT_TRUE(d) << d.error();
    ASSERT_EQ(d->columns.size(), 5u);
    EXPECT_EQ(d->columns[4].presence, 50u);

    ConsoleSessions sessions;
    auto id = dbops_console_open(sessions, console_remote, t->id);
    ASSERT_TRUE(id) << id.error();
    auto bad = dbops_console_query(sessions, *id, "shop", "fail-please");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "connection failed: MongoServerError: bad script");
    EXPECT_EQ(standin_args(user, pw + "\nfail-please"),
              "--host\n127.0.0.1\n--port\n27017\n--quiet\n-u\napp\n--authenticationDatabase\n"
              "admin\nshop\n");
}

TEST_F(Live, ProbeFindsTheHarnessEngines) {
    auto found = dbops_probe_engines(deps, vm_id, dash_cred);
    ASSERT_TRUE(found) << found.error();
    std::vector<std::string> seen;
    for (const auto& d : *found)
        seen.push_back(std::string(engine_name(d.engine)) + "/" + d.source);
    EXPECT_EQ(seen, Names({"mysql/process mysqld", "postgres/process postgres",
                           "redis/process redis-server"}));
    auto wrong = dbops_probe_engines(deps, vm_id, 99999);
    ASSERT_FALSE(wrong);
}

// A random word of lower-case letters and digits.
std::string random_word(std::size_t n) {
    static std::mt19937 rng(std::random_device{}());
    static std::mutex m;
    std::lock_guard lock(m);
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "abcdefghijklmnopqrstuvwxyz0123456789"[rng() % 36];
    return out;
}

std::string hex_of(std::string_view bytes, bool upper) {
    std::string out;
    for (unsigned char c : bytes)
        out += upper ? fmt::format("{:02X}", c) : fmt::format("{:02x}", c);
    return out;
}

// The first cell of a console statement's answer ("?" when there is none).
std::string first_cell(ConsoleSessions& sessions, std::uint64_t id,
                       const std::optional<std::string>& database, const std::string& sql) {
    auto r = dbops_console_query(sessions, id, database, sql);
    EXPECT_TRUE(r) << sql << ": " << r.error();
    if (!r || r->rows.empty() || r->rows[0].empty()) return "?";
    return r->rows[0][0];
}

// Runs the statements when it goes, whatever the test did meanwhile.
struct Finally {
    std::function<void()> run;
    ~Finally() { run(); }
};

// Text beyond ASCII arrives as UTF-8 on every road, whatever the machine's locale (an SSH
// command has none, and the MySQL client then falls back to latin1): a browse preview, the
// console's reads and writes (the page's CSV is made of the same cells), and a backup restored
// into an empty database byte for byte, as the dash and the bash user. A value is put in from
// its bytes and checked as bytes, so a client that garbles both ways cannot hide it.
TEST_F(Live, TextBeyondAsciiIsUtf8OnEveryRoad) {
    const std::string text = "na\u00efve \u2014 \u65e5\u672c\u8a9e \u2713 \U0001F600 \u00c4pfel";
    const std::string latin = "na\u00efve \u00c4pfel \u00e9t\u00e9";  // all LATIN1 can hold
    struct Case {
        const char* name;
        const char* engine;
        std::int64_t cred;
        const char* encoding;  // of the databases
        std::string value;
    };
    const Case cases[] = {
        {"MariaDB as dash", "mysql", dash_cred, "utf8mb4", text},
        {"MariaDB as bash", "mysql", bash_cred, "utf8mb4", text},
        {"PostgreSQL as dash", "postgres", dash_cred, "UTF8", text},
        {"PostgreSQL as bash", "postgres", bash_cred, "UTF8", text},
        {"PostgreSQL, a LATIN1 database", "postgres", dash_cred, "LATIN1", latin},
        {"Redis as bash", "redis", bash_cred, "", text},
        {"MariaDB as ksh93", "mysql", ksh_cred, "utf8mb4", text},
        {"MariaDB as mksh", "mysql", mksh_cred, "utf8mb4", text},
        {"PostgreSQL as ksh93", "postgres", ksh_cred, "UTF8", text},
        {"PostgreSQL as mksh", "postgres", mksh_cred, "UTF8", text},
        {"Redis as ksh93", "redis", ksh_cred, "", text},
        {"Redis as mksh", "redis", mksh_cred, "", text},
    };
    const auto folder = std::filesystem::temp_directory_path() / ("zorva-u8-" + random_word(10));
    Finally remove_folder{[&] { std::filesystem::remove_all(folder); }};

    // The machines' sessions: no locale, no temporary folder of their own.
    for (const auto& login : logins()) {
        SCOPED_TRACE(login.shell);
        TargetAccess a;
        a.vm_id = vm_id;
        a.ssh_credential_id = login.cred;
        auto conn = connect_target_vm(deps, a);
        ASSERT_TRUE(conn) << conn.error();
        EXPECT_EQ(ssh::exec_capture(*conn,
                                    "printf '%s|%s|%s|%s' \"${LANG-}\" \"${LC_ALL-}\" "
                                    "\"${LC_CTYPE-}\" \"${TMPDIR-}\""),
                  "|||");
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string engine = c.engine;
        ConsoleSessions sessions;
        if (engine == "redis") {
            auto t = target("redis", "ZORVA_REDIS_AUTH_PORT", std::nullopt,
                            env("ZORVA_REDIS_AUTH_PASSWORD"), c.cred);
            auto id = dbops_console_open(sessions, console_remote, t);
            ASSERT_TRUE(id) << id.error();
            const std::string key = "zorva_u8_" + random_word(10);
            Finally drop{[&] { (void)dbops_console_query(sessions, *id, {}, "DEL " + key); }};
            ASSERT_TRUE(
                dbops_console_query(sessions, *id, {}, "SET " + key + " \"" + c.value + "\""));
            EXPECT_EQ(dbops_console_query(sessions, *id, {}, "GET " + key)->raw,
                      "\"" + c.value + "\"\n");
            EXPECT_EQ(dbops_console_query(sessions, *id, {}, "STRLEN " + key)->raw,
                      fmt::format("(integer) {}\n", c.value.size()));
            continue;
        }
        const bool my = engine == "mysql";
        auto t = my ? target("mysql", "ZORVA_MYSQL_PORT", env("ZORVA_MYSQL_USER"),
                             env("ZORVA_MYSQL_PASSWORD"), c.cred)
                    : target("postgres", "ZORVA_PG_PORT", env("ZORVA_PG_USER"),
                             env("ZORVA_PG_PASSWORD"), c.cred);
        auto id = dbops_console_open(sessions, console_remote, t);
        ASSERT_TRUE(id) << id.error();
        const std::string src = "zorva_u8_src_" + random_word(8),
                          dst = "zorva_u8_dst_" + random_word(8);
        Finally drop{[&] {
            for (const auto& name : {src, dst})
                (void)dbops_console_query(sessions, *id, {}, "DROP DATABASE IF EXISTS " + name);
        }};
        auto run = [&](const std::optional<std::string>& database, const std::string& sql) {
            auto r = dbops_console_query(sessions, *id, database, sql);
            EXPECT_TRUE(r) << sql << ": " << r.error();
            return r.has_value();
        };
        const std::string bytes = hex_of(c.value, my);
        for (const auto& name : {src, dst})
            ASSERT_TRUE(run({}, my ? fmt::format("CREATE DATABASE {} CHARACTER SET utf8mb4", name)
                                   : fmt::format("CREATE DATABASE {} ENCODING '{}' LC_COLLATE 'C' "
                                                 "LC_CTYPE 'C' TEMPLATE template0",
                                                 name, c.encoding)));
        ASSERT_TRUE(run(src, "CREATE TABLE t (id INT PRIMARY KEY, v TEXT)"));
        ASSERT_TRUE(run(
            src, my ? fmt::format("INSERT INTO t VALUES (1, CONVERT(X'{}' USING utf8mb4))", bytes)
                    : fmt::format("INSERT INTO t VALUES (1, convert_from('\\x{}'::bytea, "
                                  "'UTF8'))",
                                  bytes)));
        EXPECT_EQ(first_cell(sessions, *id, src,
                             my ? "SELECT @@character_set_client" : "SHOW client_encoding"),
                  my ? "utf8mb4" : "UTF8");

        // Read: the browse preview and the console.
        auto data = dbops_table_data(remote, t, src, "t", std::nullopt);
        ASSERT_TRUE(data) << data.error();
        EXPECT_EQ(data->rows, std::vector<Names>({{"1", c.value}}));
        EXPECT_EQ(first_cell(sessions, *id, src, "SELECT v FROM t WHERE id = 1"), c.value);
        // Write through the console, read back as bytes.
        ASSERT_TRUE(run(src, "INSERT INTO t VALUES (2, '" + c.value + "')"));
        const std::string as_bytes = my ? "HEX(v)" : "encode(convert_to(v, 'UTF8'), 'hex')";
        EXPECT_EQ(first_cell(sessions, *id, src, "SELECT " + as_bytes + " FROM t WHERE id = 2"),
                  bytes);

        // A backup declares UTF-8 and, restored into an empty database, gives the same bytes.
        auto job = db::backup_job_insert(*store.db, t, src, 3600, folder.string(), 5, std::nullopt);
        ASSERT_TRUE(job);
        auto backup = run_backup(deps, *db::backup_job_spec(*store.db, job->id));
        ASSERT_TRUE(backup) << backup.error().text();
        std::string dump;
        {
            FILE* p = ::popen(("gzip -dc '" + backup->path + "'").c_str(), "r");
            ASSERT_NE(p, nullptr);
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) dump.append(buf, n);
            ::pclose(p);
        }
        EXPECT_NE(dump.find(my ? "SET NAMES utf8mb4" : "SET client_encoding = 'UTF8';"),
                  std::string::npos);
        auto restored = dbops_restore(
            deps, [](std::uint64_t) {}, t, dst, backup->path);
        ASSERT_TRUE(restored) << restored.error();
        const std::string all =
            my ? "SELECT GROUP_CONCAT(id, ':', HEX(v) ORDER BY id) FROM t"
               : "SELECT string_agg(id || ':' || " + as_bytes + ", ',' ORDER BY id) FROM t";
        EXPECT_EQ(first_cell(sessions, *id, dst, all), "1:" + bytes + ",2:" + bytes);
        EXPECT_EQ(first_cell(sessions, *id, dst, "SELECT v FROM t WHERE id = 2"), c.value);
    }

    // MongoDB's shell (Node.js) reads its script and prints as UTF-8 whatever the locale, and its
    // dump tools move BSON untouched: the script reaches the stand-in client byte for byte.
    if (env("ZORVA_MONGOSH_STANDIN") == "1") {
        auto t =
            db::db_target_insert(*store.db, vm_id, "mongodb", "m", "127.0.0.1", 27017, dash_cred);
        ConsoleSessions sessions;
        auto id = dbops_console_open(sessions, console_remote, t->id);
        ASSERT_TRUE(id) << id.error();
        const std::string script = "print('" + text + " " + random_word(8) + "')";
        ASSERT_TRUE(dbops_console_query(sessions, *id, std::nullopt, script));
        EXPECT_TRUE(standin_args(env("ZORVA_SSH_USER_DASH"), script));
    }
}

// Waits (at most a minute, in small steps) until `done` holds.
bool eventually(const std::function<bool()>& done) {
    return zorva::testing::eventually(std::chrono::minutes(1), done);
}

// A stopped client run leaves no password on the machine: a slow statement on each SQL engine and
// a table read that waits for another session's lock, each stopped through the exec's stop (the
// program's exit during a statement, a superseded browse call) while the server runs it. Logins
// of their own make the password's bytes ours alone.
TEST_F(Live, StoppedRunsLeaveNoPasswordOnTheMachine) {
    const std::string word = random_word(10), user = "zorva_s" + word,
                      password = "pw " + random_word(16), database = "zorva_lock_" + word;
    ConsoleSessions admin;
    auto my_admin = dbops_console_open(
        admin, console_remote,
        target("mysql", "ZORVA_MYSQL_PORT", env("ZORVA_MYSQL_USER_NOPW"), std::nullopt));
    auto pg_admin = dbops_console_open(
        admin, console_remote,
        target("postgres", "ZORVA_PG_PORT", env("ZORVA_PG_USER_NOPW"), std::nullopt));
    ASSERT_TRUE(my_admin && pg_admin);
    auto my = [&](const std::string& sql) { return first_cell(admin, *my_admin, {}, sql); };
    auto pg = [&](const std::string& sql) { return first_cell(admin, *pg_admin, {}, sql); };
    auto pg_run = [&](const std::optional<std::string>& db, const std::string& sql) {
        auto r = dbops_console_query(admin, *pg_admin, db, sql);
        EXPECT_TRUE(r) << sql << ": " << r.error();
        return r.has_value();
    };
    const std::string the_user = "usename = '" + user + "'";
    Finally drop{[&] {
        (void)dbops_console_query(admin, *my_admin, {}, "DROP USER IF EXISTS '" + user + "'@'%'");
        (void)pg("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE " + the_user +
                 " OR datname = '" + database + "'");
        (void)dbops_console_query(admin, *pg_admin, {}, "DROP DATABASE IF EXISTS " + database);
        (void)dbops_console_query(admin, *pg_admin, {}, "DROP ROLE IF EXISTS " + user);
    }};
    // A MariaDB login needs no grant to sleep (and the harness's logins may not grant).
    ASSERT_TRUE(dbops_console_query(
        admin, *my_admin, {}, "CREATE USER '" + user + "'@'%' IDENTIFIED BY '" + password + "'"));
    ASSERT_TRUE(pg_run({}, "CREATE ROLE " + user + " LOGIN SUPERUSER PASSWORD '" + password + "'"));
    ASSERT_TRUE(pg_run({}, "CREATE DATABASE " + database));
    ASSERT_TRUE(pg_run(database, "CREATE TABLE t (id int)"));
    auto my_t = target("mysql", "ZORVA_MYSQL_PORT", user, password);
    auto pg_t = target("postgres", "ZORVA_PG_PORT", user, password);

    // Another session holds the table, so a read of it waits. Its marker is built by the query
    // that looks for it, so that query never finds itself.
    std::stop_source lock_stop;
    auto locker = std::async(std::launch::async, [&] {
        return dbops_console_query(admin, *pg_admin, database,
                                   "BEGIN; LOCK TABLE t IN ACCESS EXCLUSIVE MODE; SELECT "
                                   "pg_sleep(600), 'zorva-lock-" +
                                       word + "';",
                                   lock_stop.get_token());
    });
    const std::string locker_pid =
        "SELECT pid FROM pg_stat_activity WHERE query LIKE '%zorva-lock' || '-" + word + "%'";
    ASSERT_TRUE(eventually([&] { return pg(locker_pid) != "?"; }));
    Finally unlock{[&] {
        (void)pg("SELECT pg_terminate_backend((" + locker_pid + "))");
        lock_stop.request_stop();
        (void)locker.get();
    }};

    ConsoleSessions consoles;
    auto my_console = dbops_console_open(consoles, console_remote, my_t);
    auto pg_console = dbops_console_open(consoles, console_remote, pg_t);
    ASSERT_TRUE(my_console && pg_console);
    struct Case {
        const char* name;
        std::function<TextResult<QueryResult>(std::stop_token)> call;
        std::string running;  // counts the login's statement while the server runs it
    };
    const Case cases[] = {
        {"a slow MariaDB statement",
         [&](std::stop_token stop) {
             return dbops_console_query(consoles, *my_console, {}, "SELECT SLEEP(60)", stop);
         },
         "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = '" + user +
             "' AND INFO LIKE 'SELECT SLEEP(60)%'"},
        {"a slow PostgreSQL statement",
         [&](std::stop_token stop) {
             return dbops_console_query(consoles, *pg_console, {}, "SELECT pg_sleep(60)", stop);
         },
         "SELECT count(*) FROM pg_stat_activity WHERE " + the_user +
             " AND state = 'active' AND query LIKE 'SELECT pg_sleep(60)%'"},
        {"a browse read waiting for a lock",
         [&](std::stop_token stop) {
             auto stopping = deps;
             stopping.stop = stop;
             return dbops_table_data(tracked(kept_remote(stopping, kept)), pg_t, database, "t",
                                     std::nullopt);
         },
         "SELECT count(*) FROM pg_stat_activity WHERE " + the_user +
             " AND wait_event_type = "
             "'Lock'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool on_mysql = c.running.starts_with("SELECT COUNT");
        std::stop_source stop;
        auto call = std::async(std::launch::async, [&] { return c.call(stop.get_token()); });
        ASSERT_TRUE(eventually([&] { return (on_mysql ? my(c.running) : pg(c.running)) != "0"; }));
        stop.request_stop();
        auto r = call.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "connection failed: command was cancelled");
        EXPECT_EQ(testing::temp_files_holding(password), std::vector<std::filesystem::path>{});
    }
}

// The next connection to a machine, on every road that makes one (a browse call's kept
// connection, a console, a restore, a backup), takes this program's day-old credential files
// there (what a program killed mid-call left), and nothing that only looks like one.
TEST_F(Live, ConnectionsSweepStaleCredentialFiles) {
    namespace fs = std::filesystem;
    struct passwd* pw = getpwnam(env("ZORVA_SSH_USER_DASH").c_str());
    ASSERT_TRUE(pw);
    const std::string tag = random_word(CREDENTIAL_TAG_LENGTH);
    std::vector<fs::path> planted;
    Finally remove{[&] {
        std::error_code ec;
        for (const auto& p : planted) fs::remove_all(p, ec);
    }};
    // Made here as root, then given to the SSH user, as the machine is this one.
    enum class Kind { File, Link, Folder };
    auto plant = [&](const std::string& name, Kind kind, bool old) {
        fs::path p = fs::path("/tmp") / name;
        if (kind == Kind::File) std::ofstream(p) << "[client]\npassword=\"x\"\n";
        if (kind == Kind::Folder) fs::create_directory(p);
        if (kind == Kind::Link) fs::create_symlink("/tmp/zorva-sweep-target-" + tag, p);
        EXPECT_EQ(::lchown(p.c_str(), pw->pw_uid, pw->pw_gid), 0);
        if (old) {
            const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 25 * 3600, 0}};
            EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
        planted.push_back(p);
        return p;
    };
    const std::string form = "zorva-cred-" + tag + "-";
    plant("zorva-sweep-target-" + tag, Kind::File, true);
    const fs::path look_alikes[] = {
        plant(form + random_word(10), Kind::File, false),                      // a run under way
        plant(form + random_word(9), Kind::File, true),                        // not mktemp's form
        plant("zorva-crud-" + tag + "-" + random_word(10), Kind::File, true),  // another name
        plant(form + random_word(10), Kind::Link, true),                       // a link
        plant(form + random_word(10), Kind::Folder, true),                     // a folder
    };

    auto redis = target("redis", "ZORVA_REDIS_PORT", std::nullopt, std::nullopt);
    auto mysql = target("mysql", "ZORVA_MYSQL_PORT", env("ZORVA_MYSQL_USER_NOPW"), std::nullopt);
    const auto sql = fs::temp_directory_path() / ("zorva-sweep-" + tag + ".sql");
    std::ofstream(sql) << "SELECT 1;\n";
    planted.push_back(sql);
    const auto backups = fs::temp_directory_path() / ("zorva-sweep-" + tag);
    planted.push_back(backups);
    auto job = db::backup_job_insert(*store.db, redis, std::nullopt, 3600, backups.string(), 5,
                                     std::nullopt);
    ASSERT_TRUE(job);
    const std::pair<const char*, std::function<bool()>> roads[] = {
        {"a browse call's new kept connection",
         [&] {
             KeptConnections fresh;
             return dbops_list_databases(kept_remote(deps, fresh), redis).has_value();
         }},
        {"a console",
         [&] {
             ConsoleSessions sessions;
             return dbops_console_open(sessions, real_remote(deps), redis).has_value();
         }},
        {"a restore",
         [&] {
             return dbops_restore(
                        deps, [](std::uint64_t) {}, mysql, "zorva_shop", sql.string())
                 .has_value();
         }},
        {"a backup",
         [&] { return run_backup(deps, *db::backup_job_spec(*store.db, job->id)).has_value(); }},
    };
    for (const auto& [road, connect] : roads) {
        SCOPED_TRACE(road);
        auto stale = plant(form + random_word(10), Kind::File, true);
        ASSERT_TRUE(connect());
        EXPECT_FALSE(fs::exists(fs::symlink_status(stale)));
    }
    for (const auto& p : look_alikes) EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << p;
}

// Another user (nobody) who, in `folder`, renames every new zorva-cred-* file of someone else's
// away and puts one of their own, writable by all, in its place, keeping a second name for it
// so that whatever is written into it stays: what a user who may rename in a temporary folder
// can do. Runs until it goes; watching() is false when it may not watch the folder.
class Thief {
  public:
    explicit Thief(const std::filesystem::path& folder) {
        const std::string dir = folder.string();
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            char ok = '0';
            int in = -1, dfd = -1;
            if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
                in = ::inotify_init();
                dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
                if (in >= 0 && dfd >= 0 &&
                    ::inotify_add_watch(in, dir.c_str(), IN_CREATE | IN_MOVED_TO) >= 0)
                    ok = '1';
            }
            (void)!::write(ready[1], &ok, 1);
            ::close(ready[1]);
            if (ok != '1') ::_exit(0);
            alignas(inotify_event) char buf[4096];
            unsigned n = 0;
            for (;;) {
                ssize_t len = ::read(in, buf, sizeof buf);
                if (len <= 0) ::_exit(0);
                for (ssize_t at = 0; at < len;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                    struct stat st;
                    if (e->len == 0 || std::strncmp(e->name, "zorva-cred-", 11) != 0 ||
                        ::fstatat(dfd, e->name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                        st.st_uid == ::getuid())
                        continue;
                    // Names of its own, made without allocating (the test's threads are gone).
                    char stolen[] = "stolen-000000", kept[] = "kept-000000";
                    for (unsigned v = n++, i = 0; i < 6; ++i, v /= 10)
                        stolen[12 - i] = kept[10 - i] = static_cast<char>('0' + v % 10);
                    if (::renameat(dfd, e->name, dfd, stolen) != 0) continue;
                    int fd = ::openat(dfd, e->name, O_RDWR | O_CREAT | O_EXCL, 0666);
                    if (fd < 0) continue;
                    (void)::fchmod(fd, 0666);
                    (void)::linkat(dfd, e->name, dfd, kept, 0);
                    ::close(fd);
                }
            }
        }
        ::close(ready[1]);
        char c = 0;
        if (pid_ > 0) (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        watching_ = c == '1';
    }
    ~Thief() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Thief(const Thief&) = delete;
    Thief& operator=(const Thief&) = delete;
    bool watching() const { return watching_; }

  private:
    pid_t pid_ = -1;
    bool watching_ = false;
};

// With a TMPDIR in which another user may rename, and that user renaming every new credential
// file and putting their own in its place, no password reaches that user and no client is handed
// their file: every call is refused with the reason. Where only the user and root may change
// the folder (a shared sticky one, the user's own), every call works with the right password and
// leaves nothing there, under each login shell.
TEST_F(Live, AFolderAnotherUserMayRenameInNeverGetsThePassword) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const fs::path top = fs::temp_directory_path() / ("zorva-hostile-" + random_word(10));
    fs::create_directory(top);
    Finally remove{[&] { fs::remove_all(top); }};
    fs::permissions(top, fs::perms(0755));
    enum class Owner { Root, User, Nobody };
    struct Case {
        const char* name;
        Owner owner;
        fs::perms mode;
        bool refused;
    };
    const Case cases[] = {
        {"another user's folder, sticky", Owner::Nobody, fs::perms(01777), true},
        {"a folder writable by all, not sticky", Owner::Root, fs::perms(0777), true},
        {"a folder writable by all, sticky", Owner::Root, fs::perms(01777), false},
        {"the user's own folder", Owner::User, fs::perms(0700), false},
    };
    for (const auto& login : logins()) {
        struct passwd* pw = ::getpwnam(env(login.user_var).c_str());
        ASSERT_TRUE(pw);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(login.shell) + ": " + c.name);
            const fs::path folder = top / fmt::format("{}-{}", login.shell, &c - cases);
            fs::create_directory(folder);
            fs::permissions(folder, c.mode);
            const uid_t uid = c.owner == Owner::User     ? pw->pw_uid
                              : c.owner == Owner::Nobody ? 65534
                                                         : 0;
            ASSERT_EQ(::chown(folder.c_str(), uid, c.owner == Owner::User ? pw->pw_gid : uid), 0);
            Thief thief(folder);
            EXPECT_EQ(thief.watching(), c.owner != Owner::User);
            auto t = target("mysql", "ZORVA_MYSQL_PORT", env("ZORVA_MYSQL_USER"),
                            env("ZORVA_MYSQL_PASSWORD"), login.cred);
            KeptConnections own;
            const Remote there =
                tracked(kept_remote(deps, own),
                        "TMPDIR=" + shell_quote(folder.string()) + "; export TMPDIR; ");
            for (int call = 0; call < 3; ++call) {
                auto dbs = dbops_list_databases(there, t);
                if (c.refused) {
                    ASSERT_FALSE(dbs);
                    EXPECT_EQ(dbs.error(),
                              "could not prepare a remote credential file: the temporary folder " +
                                  folder.string() +
                                  " on the machine can be changed by another user; set TMPDIR "
                                  "to a private folder");
                } else {
                    ASSERT_TRUE(dbs) << dbs.error();
                    EXPECT_NE(std::find(dbs->begin(), dbs->end(), "zorva_shop"), dbs->end());
                }
            }
            std::vector<std::string> left;
            for (const auto& e : fs::directory_iterator(folder))
                left.push_back(e.path().filename().string());
            EXPECT_EQ(left, std::vector<std::string>{});
        }
    }
}

// A temporary folder whose file system is full: the credential file is made but cannot be
// filled, and whatever the login shell wrote first, the answer is the credential-file failure,
// never a failed connection.
TEST_F(Live, AFullTemporaryFolderIsACredentialFileFailure) {
    namespace fs = std::filesystem;
    const fs::path top = fs::temp_directory_path() / ("zorva-full-" + random_word(10));
    fs::create_directory(top);
    Finally remove{[&] { fs::remove_all(top); }};
    fs::permissions(top, fs::perms(0755));
    for (const auto& login : logins()) {
        SCOPED_TRACE(login.shell);
        struct passwd* pw = ::getpwnam(env(login.user_var).c_str());
        ASSERT_TRUE(pw);
        const fs::path folder = top / login.shell;
        fs::create_directory(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k,mode=0700") != 0)
            GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
        Finally unmount{[&] { ::umount2(folder.c_str(), MNT_DETACH); }};
        ASSERT_EQ(::chown(folder.c_str(), pw->pw_uid, pw->pw_gid), 0);
        {
            std::ofstream fill(folder / "fill", std::ios::binary);
            const std::string block(4096, 'x');
            for (int i = 0; i < 8 && fill; ++i) fill << block << std::flush;
        }
        auto t = target("mysql", "ZORVA_MYSQL_PORT", env("ZORVA_MYSQL_USER"),
                        env("ZORVA_MYSQL_PASSWORD"), login.cred);
        KeptConnections own;
        const Remote there = tracked(
            kept_remote(deps, own), "TMPDIR=" + shell_quote(folder.string()) + "; export TMPDIR; ");
        auto dbs = dbops_list_databases(there, t);
        ASSERT_FALSE(dbs);
        EXPECT_TRUE(
            dbs.error().starts_with("could not prepare a remote credential file: could not write " +
                                    folder.string() + "/zorva-cred-"))
            << dbs.error();
    }
}

}  // namespace
}  // namespace zorva::dbops
