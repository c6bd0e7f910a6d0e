// The command lines and statements of every engine, checked word for word, then run through
// dash: the quoting must give back every hostile value byte for byte, and every built command
// must parse in a POSIX shell that knows no bashisms, and in each login shell of a machine.
#include "dbops/builders.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.hpp"

namespace zorva::dbops {
namespace {

TargetAccess access_of(DbEngine e, std::optional<std::string> user, bool password,
                       std::string host = "db.local") {
    TargetAccess a;
    a.engine = e;
    a.host = std::move(host);
    a.port = default_port(e);
    a.user = std::move(user);
    if (password) a.password = vault::SecureBytes(std::string_view("pw"));
    return a;
}

const std::string FILE_PATH = "/tmp/tmp.Ab12";

// The restore of a gzip file: both stages' statuses are checked (dash has no pipefail).
std::string gunzip_into(const std::string& client) {
    return "{ s=$({ { gunzip -c 3>&- 4>&-; echo $? >&3; } | " + client +
           " >&4 3>&- 4>&-; } 3>&1); } 4>&1; c=$?; [ \"$c\" = 0 ] || exit \"$c\"; "
           "[ \"$s\" = 0 ] || exit \"$s\"";
}

// The MySQL restore asks the client's help which switch against shell escapes it knows.
const std::string NO_SHELL_ESCAPES =
    "z=; case \"$(mysql --help 2>/dev/null </dev/null)\" in *--sandbox*) z=--sandbox ;; "
    "*--system-command*) z=--system-command=OFF ;; esac; ";

struct Golden {
    const char* what;
    DbEngine engine;
    bool user, password, database;
    std::string expected;
};

std::string build(const std::string& what, const TargetAccess& a, const OptText& file,
                  const OptText& db) {
    if (what == "dump") return build_dump_command(a.engine, a, file, db);
    if (what == "client") return build_client_command(a.engine, a, file, db, true);
    if (what == "client+h") return build_client_command(a.engine, a, file, db, false);
    if (what == "headers") return build_client_command_with_headers(a.engine, a, file, db);
    if (what == "restore") return build_restore_command(a.engine, a, file, db, false);
    if (what == "restore.gz") return build_restore_command(a.engine, a, file, db, true);
    return {};
}

// The file is given exactly when the login has a password (MongoDB never gets one).
const std::vector<Golden>& golden() {
    using enum DbEngine;
    static const std::vector<Golden> rows = {
        // MySQL
        {"dump", Mysql, true, true, true,
         "mysqldump --defaults-extra-file='/tmp/tmp.Ab12' -h 'db.local' -P 3306 -u 'app' "
         "--default-character-set=utf8mb4 "
         "--no-tablespaces --single-transaction --routines --triggers -- 'shop'"},
        {"dump", Mysql, false, false, false,
         "mysqldump -h 'db.local' -P 3306 -u 'root' --default-character-set=utf8mb4 "
         "--no-tablespaces --single-transaction "
         "--routines --triggers --all-databases"},
        {"dump", Mysql, false, true, false,
         "mysqldump --defaults-extra-file='/tmp/tmp.Ab12' -h 'db.local' -P 3306 -u 'root' "
         "--default-character-set=utf8mb4 "
         "--no-tablespaces --single-transaction --routines --triggers --all-databases"},
        {"client", Mysql, true, false, true,
         "mysql -h 'db.local' -P 3306 -u 'app' --default-character-set=utf8mb4 --batch -N -- "
         "'shop'"},
        {"client", Mysql, false, true, false,
         "mysql --defaults-extra-file='/tmp/tmp.Ab12' -h 'db.local' -P 3306 -u 'root' "
         "--default-character-set=utf8mb4 --batch "
         "-N"},
        {"client+h", Mysql, true, true, true,
         "mysql --defaults-extra-file='/tmp/tmp.Ab12' -h 'db.local' -P 3306 -u 'app' "
         "--default-character-set=utf8mb4 --batch "
         "-- 'shop'"},
        {"headers", Mysql, false, false, false,
         "mysql -h 'db.local' -P 3306 -u 'root' --default-character-set=utf8mb4 --batch"},
        {"restore", Mysql, true, true, true,
         NO_SHELL_ESCAPES + "mysql --defaults-extra-file='/tmp/tmp.Ab12' -h 'db.local' -P 3306 "
                            "-u 'app' --default-character-set=utf8mb4 $z -- 'shop'"},
        {"restore.gz", Mysql, false, false, false,
         NO_SHELL_ESCAPES +
             gunzip_into(
                 "mysql -h 'db.local' -P 3306 -u 'root' --default-character-set=utf8mb4 $z")},
        // PostgreSQL
        {"dump", Postgres, true, true, true,
         "PGPASSFILE='/tmp/tmp.Ab12' PGCLIENTENCODING=UTF8 PGDATABASE='shop' pg_dump -h 'db.local' "
         "-p 5432 -U 'app' "
         "-w --format=plain"},
        {"dump", Postgres, false, false, false,
         "PGCLIENTENCODING=UTF8 pg_dumpall -h 'db.local' -p 5432 -U 'postgres' -w"},
        {"client", Postgres, true, true, true,
         "PGPASSFILE='/tmp/tmp.Ab12' PGCLIENTENCODING=UTF8 PGDATABASE='shop' psql -h 'db.local' -p "
         "5432 -U 'app' -w -X "
         "--set "
         "ON_ERROR_STOP=1 -A -t -P null=NULL --field-separator-zero --record-separator-zero"},
        {"client+h", Postgres, false, false, false,
         "PGCLIENTENCODING=UTF8 PGDATABASE='postgres' psql -h 'db.local' -p 5432 -U 'postgres' -w "
         "-X --set "
         "ON_ERROR_STOP=1 -A -t "
         "-P null=NULL --field-separator-zero --record-separator-zero"},
        {"headers", Postgres, true, false, true,
         "PGCLIENTENCODING=UTF8 PGDATABASE='shop' psql -h 'db.local' -p 5432 -U 'app' -w -X --set "
         "ON_ERROR_STOP=1 -A "
         "-P null=NULL --field-separator-zero --record-separator-zero"},
        {"restore", Postgres, false, true, false,
         "PGPASSFILE='/tmp/tmp.Ab12' PGCLIENTENCODING=UTF8 PGDATABASE='postgres' psql -h "
         "'db.local' -p 5432 -U "
         "'postgres' -w -X "
         "--set ON_ERROR_STOP=1"},
        {"restore.gz", Postgres, true, true, true,
         gunzip_into("PGPASSFILE='/tmp/tmp.Ab12' PGCLIENTENCODING=UTF8 PGDATABASE='shop' psql -h "
                     "'db.local' -p 5432 -U 'app' "
                     "-w -X --set ON_ERROR_STOP=1")},
        // MongoDB: user options with a user name; never a file; the restore never has them.
        {"dump", Mongodb, true, true, true,
         "mongodump --host 'db.local' --port 27017 --archive --gzip -u 'app' "
         "--authenticationDatabase admin --db='shop'"},
        {"dump", Mongodb, false, true, false,
         "mongodump --host 'db.local' --port 27017 --archive --gzip"},
        {"client", Mongodb, true, false, true,
         "mongosh --host 'db.local' --port 27017 --quiet -u 'app' --authenticationDatabase admin "
         "'shop'"},
        {"headers", Mongodb, false, false, false, "mongosh --host 'db.local' --port 27017 --quiet"},
        {"restore", Mongodb, true, false, true,
         "mongorestore --host 'db.local' --port 27017 --archive --nsInclude='shop.*'"},
        {"restore.gz", Mongodb, false, false, false,
         "mongorestore --host 'db.local' --port 27017 --archive --gzip"},
        // Redis: the user name and the database are never used.
        {"dump", Redis, true, true, true,
         "REDISCLI_AUTH=$(cat '/tmp/tmp.Ab12') redis-cli -h 'db.local' -p 6379 --rdb -"},
        {"dump", Redis, false, false, false, "redis-cli -h 'db.local' -p 6379 --rdb -"},
        {"client", Redis, true, false, true, "redis-cli -h 'db.local' -p 6379 --no-raw"},
        {"headers", Redis, false, true, true,
         "REDISCLI_AUTH=$(cat '/tmp/tmp.Ab12') redis-cli -h 'db.local' -p 6379 --no-raw"},
        {"restore.gz", Redis, false, true, false,
         gunzip_into("REDISCLI_AUTH=$(cat '/tmp/tmp.Ab12') redis-cli -h 'db.local' -p 6379 "
                     "--pipe")},
    };
    return rows;
}

OptText file_for(const TargetAccess& a) {
    if (a.password && a.engine != DbEngine::Mongodb) return FILE_PATH;
    return std::nullopt;
}

TEST(Builders, GoldenCommandLines) {
    for (const auto& g : golden()) {
        SCOPED_TRACE(std::string(g.what) + " " + std::string(engine_name(g.engine)) + " -> " +
                     g.expected);
        auto a = access_of(g.engine, g.user ? OptText("app") : std::nullopt, g.password);
        OptText db = g.database ? OptText("shop") : std::nullopt;
        EXPECT_EQ(build(g.what, a, file_for(a), db), g.expected);
    }
}

TEST(Builders, EdgeValuesAreQuotedAndOrdered) {
    // A quote in host, user and database; the option file stays first.
    auto a = access_of(DbEngine::Mysql, "O'Brien", true, "h'st");
    EXPECT_EQ(build_client_command(DbEngine::Mysql, a, FILE_PATH, "it's", true),
              "mysql --defaults-extra-file='/tmp/tmp.Ab12' -h 'h'\\''st' -P 3306 -u "
              "'O'\\''Brien' --default-character-set=utf8mb4 --batch -N -- 'it'\\''s'");
    // A database that looks like an option stays a database name.
    EXPECT_EQ(build_dump_command(DbEngine::Mysql, access_of(DbEngine::Mysql, {}, false), {},
                                 "--init-command=DROP DATABASE x"),
              "mysqldump -h 'db.local' -P 3306 -u 'root' --default-character-set=utf8mb4 "
              "--no-tablespaces --single-transaction "
              "--routines --triggers -- '--init-command=DROP DATABASE x'");
    EXPECT_EQ(
        build_dump_to_file_command(DbEngine::Postgres, access_of(DbEngine::Postgres, {}, false), {},
                                   "d", "/tmp/x y"),
        "PGCLIENTENCODING=UTF8 PGDATABASE='d' pg_dump -h 'db.local' -p 5432 -U 'postgres' -w "
        "--format=plain > '/tmp/x "
        "y'");
    EXPECT_EQ(build_write_file_command("/tmp/a'b"), "umask 077 && cat > '/tmp/a'\\''b'");
    EXPECT_EQ(build_remove_command("/tmp/a"), "rm -f -- '/tmp/a'");
    EXPECT_EQ(build_gzip_stream_command("/tmp/a"), "gzip -c -- '/tmp/a'");
}

TEST(Builders, Statements) {
    using enum DbEngine;
    EXPECT_EQ(build_table_data_statement(Mysql, "s`h", "t`", 5),
              "SELECT * FROM `s``h`.`t``` LIMIT 5;");
    EXPECT_EQ(build_table_data_statement(Postgres, "ignored", "sales.or\"ders", 100),
              "SELECT * FROM \"sales\".\"or\"\"ders\" LIMIT 100;");
    EXPECT_EQ(build_table_data_statement(Postgres, "d", "orders", 1),
              "SELECT * FROM \"public\".\"orders\" LIMIT 1;");
    EXPECT_EQ(build_table_data_statement(Postgres, "d", "a.b.c", 1),
              "SELECT * FROM \"a\".\"b.c\" LIMIT 1;");
    EXPECT_EQ(build_table_data_statement(Mongodb, "d", "c", 7),
              build_mongo_find_statement("d", "c", 7));
    EXPECT_EQ(build_mongo_find_statement("shop", "it's\\\n\r\u2028\u2029", 3),
              "db.getSiblingDB('shop').getCollection('it\\'s\\\\\\n\\r\\u2028\\u2029').find()."
              "limit(3).forEach(d => print(typeof EJSON !== 'undefined' ? EJSON.stringify(d) : "
              "JSON.stringify(d)))");
    EXPECT_EQ(build_list_tables_statement(Mysql, "a`b"), "SHOW TABLES FROM `a``b`;");
    EXPECT_EQ(build_list_tables_statement(Postgres, "x"), std::string(PG_LIST_TABLES_STATEMENT));
    EXPECT_EQ(build_list_tables_statement(Mongodb, "o'k"),
              "db.getSiblingDB('o\\'k').getCollectionNames().forEach(print)");
    EXPECT_EQ(build_describe_statement(Mysql, "d", "t"), "SHOW COLUMNS FROM `d`.`t`;");
    EXPECT_EQ(build_describe_statement(Postgres, "d", "o'x.t'y"),
              "SELECT column_name, data_type, is_nullable FROM information_schema.columns WHERE "
              "table_schema = 'o''x' AND table_name = 't''y' ORDER BY ordinal_position;");
    // Absent where the engine has none.
    EXPECT_FALSE(build_table_data_statement(Redis, "d", "t", 1));
    EXPECT_FALSE(build_list_tables_statement(Redis, "d"));
    EXPECT_FALSE(build_describe_statement(Redis, "d", "t"));
    EXPECT_FALSE(build_describe_statement(Mongodb, "d", "t"));
}

// Names the MongoDB shell would take for options are refused before any command is built.
TEST(Builders, MongoDatabaseNamesThatReadAsOptions) {
    struct Row {
        const char* name;
        bool refused;
    };
    for (const auto& r : std::vector<Row>{{"shop", false},
                                          {"my-shop", false},
                                          {"-", true},
                                          {"--eval=quit()", true},
                                          {"-h", true},
                                          {"evil:27017", true},
                                          {"10.0.0.9/shop", true},
                                          {"mongodb://x/shop", true},
                                          {"a b", true},
                                          {"a$b", true}}) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(mongo_database_refusal(r.name).has_value(), r.refused);
    }
    EXPECT_EQ(mongo_database_refusal("-h"), "a MongoDB database name must not begin with \"-\"");
}

// A database name is only ever a name: no PostgreSQL tool gets it where it would read connection
// settings, and the MongoDB tools get it joined to its option.
TEST(Builders, DatabaseNamesNeverReadAsConnectionSettings) {
    const std::string hostile = "hostaddr=127.0.0.2 dbname=shop";
    auto pg = access_of(DbEngine::Postgres, "app", true);
    for (const auto& c :
         {build_client_command(DbEngine::Postgres, pg, FILE_PATH, hostile, true),
          build_client_command_with_headers(DbEngine::Postgres, pg, FILE_PATH, hostile),
          build_dump_command(DbEngine::Postgres, pg, FILE_PATH, hostile),
          build_restore_command(DbEngine::Postgres, pg, FILE_PATH, hostile, true)}) {
        SCOPED_TRACE(c);
        EXPECT_NE(c.find("PGDATABASE='hostaddr=127.0.0.2 dbname=shop' p"), std::string::npos);
        EXPECT_EQ(c.find(" -d "), std::string::npos);
        EXPECT_EQ(c.find("--dbname"), std::string::npos);
    }
    auto mongo = access_of(DbEngine::Mongodb, {}, false);
    EXPECT_EQ(build_dump_command(DbEngine::Mongodb, mongo, {}, "-x"),
              "mongodump --host 'db.local' --port 27017 --archive --gzip --db='-x'");
    EXPECT_EQ(build_restore_command(DbEngine::Mongodb, mongo, {}, "-x", false),
              "mongorestore --host 'db.local' --port 27017 --archive --nsInclude='-x.*'");
}

TEST(Builders, CredentialFileContent) {
    auto my = access_of(DbEngine::Mysql, "app", true);
    EXPECT_EQ(credential_file_content(DbEngine::Mysql, my, "a#b\\c\"d e ")->view(),
              "[client]\npassword=\"a#b\\\\c\\\"d e \"\n");
    auto pg = access_of(DbEngine::Postgres, std::nullopt, true, "h:1");
    EXPECT_EQ(credential_file_content(DbEngine::Postgres, pg, "p:w\\x")->view(),
              "h\\:1:5432:*:postgres:p\\:w\\\\x\n");
    pg.user = "u:\\";
    EXPECT_EQ(credential_file_content(DbEngine::Postgres, pg, "p")->view(),
              "h\\:1:5432:*:u\\:\\\\:p\n");
    EXPECT_EQ(credential_file_content(DbEngine::Redis, my, "s3 cr#t")->view(), "s3 cr#t");
    EXPECT_FALSE(credential_file_content(DbEngine::Mongodb, my, "x"));
}

TEST(Builders, Helpers) {
    using Split = std::pair<std::string, std::string>;
    EXPECT_EQ(split_pg_table("sales.orders"), Split("sales", "orders"));
    EXPECT_EQ(split_pg_table("orders"), Split("public", "orders"));
    EXPECT_EQ(split_pg_table("a.b.c"), Split("a", "b.c"));
    EXPECT_EQ(pg_ident_quote("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(pg_literal_quote("a'b"), "a''b");
    EXPECT_EQ(mysql_ident_quote("a`b"), "a``b");
    EXPECT_EQ(pgpass_escape("a:b\\c"), "a\\:b\\\\c");
    // Backslash first: the escapes added later are not doubled.
    EXPECT_EQ(js_string_escape("\\'"), "\\\\\\'");
}

// The login shells the remote commands must work under.
constexpr const char* LOGIN_SHELLS[] = {"dash", "bash", "ksh93", "mksh", "zsh"};

// Runs the shell with the arguments; answers its exit status and standard output.
std::pair<int, std::string> run_shell(const char* shell, const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) return {-1, {}};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv{const_cast<char*>(shell)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(shell, argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

std::pair<int, std::string> run_dash(const std::vector<std::string>& args) {
    return run_shell("dash", args);
}

TEST(Builders, ShellQuoteRoundTripsThroughDash) {
    const std::vector<std::string> hostile = {
        "plain",       "",      "'",         "''",     "it's",  "$(id)",
        "`id`",        "a\nb",  "*",         "a b  c", "\\",    "#x",
        "=",           " lead", "trail ",    "\"q\"",  "$HOME", "\xff\xfe bytes",
        "caf\xc3\xa9", "!x",    ";rm -rf /",
    };
    for (const auto& value : hostile) {
        SCOPED_TRACE(value);
        auto [status, out] = run_dash({"-c", "printf %s " + shell_quote(value)});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, value);
    }
}

TEST(Builders, EveryCommandParsesInEachLoginShell) {
    std::vector<std::string> commands;
    for (const auto& g : golden()) {
        auto a = access_of(g.engine, g.user ? OptText("app") : std::nullopt, g.password);
        commands.push_back(
            build(g.what, a, file_for(a), g.database ? OptText("s'h") : std::nullopt));
    }
    for (DbEngine e : ALL_ENGINES) {
        auto a = access_of(e, "u$(x)'`", true, "h\n;x");
        for (const char* what : {"dump", "client", "client+h", "headers", "restore", "restore.gz"})
            commands.push_back(build(what, a, file_for(a), "d'`$(x)"));
        commands.push_back(build_dump_to_file_command(e, a, file_for(a), "d", "/tmp/t'x"));
    }
    commands.push_back(build_credential_mktemp_command("abc123defg"));
    commands.push_back(build_credential_remove_command("abc123defg"));
    commands.push_back(build_client_run_with_credential("abc123defg", "mysql -h 'x'"));
    commands.push_back(build_with_open_credential("/tmp/a'b", "mysql -h 'x'"));
    commands.push_back(build_stale_temp_sweep_command());
    commands.push_back(build_stale_temp_sweep_command(7));
    commands.push_back(build_write_file_command("/tmp/a'b"));
    commands.push_back(build_remove_command("/tmp/a'b"));
    commands.push_back(build_gzip_stream_command("/tmp/a'b"));
    commands.push_back(build_job_mktemp_command(7));
    for (const char* shell : LOGIN_SHELLS)
        for (const auto& c : commands) {
            SCOPED_TRACE(std::string(shell) + ": " + c);
            EXPECT_EQ(run_shell(shell, {"-n", "-c", c}).first, 0);
        }
}

// The restore's client gets the switch its own help names, and nothing when it names neither;
// the dump on standard input reaches the client, not the help run.
TEST(Builders, RestoreRefusesShellEscapesWhereTheClientCan) {
    struct Row {
        const char* help;
        const char* args;
    };
    const Row rows[] = {
        {"  --sandbox           Disallow commands that access the file system",
         "[-h][db.local][-P][3306][-u][root][--default-character-set=utf8mb4][--sandbox][--]["
         "shop]"},
        {"  --system-command    Enable (by default) or disable the system mysql command.",
         "[-h][db.local][-P][3306][-u][root][--default-character-set=utf8mb4][--system-command=OFF]"
         "[--][shop]"},
        {"  --silent            Be more silent.",
         "[-h][db.local][-P][3306][-u][root][--default-character-set=utf8mb4][--][shop]"},
    };
    auto a = access_of(DbEngine::Mysql, {}, false);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.help);
        const std::string mysql = std::string("mysql() { if [ \"$1\" = --help ]; then echo '") +
                                  r.help + "'; else printf '[%s]' \"$@\"; cat; fi; }; ";
        auto [status, out] = run_dash(
            {"-c", "printf dump | { " + mysql +
                       build_restore_command(DbEngine::Mysql, a, {}, "shop", false) + "; }"});
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, std::string(r.args) + "dump");
    }
}

// Either stage failing fails the restore: a truncated file behind a content client, and a client
// that fails while the file is fine; the client's own output still reaches standard output.
TEST(Builders, CheckedGunzipPipeFailsOnEitherStage) {
    const std::string ok = "printf 'hello\\n' | gzip -c";
    const std::string cut = ok + " | head -c 12";
    struct Row {
        std::string feed, client;
        int status;
        std::string out;
    };
    const Row rows[] = {
        {ok, "cat", 0, "hello\n"},
        {cut, "{ cat >/dev/null; }", 1, ""},
        {ok, "{ cat >/dev/null; echo partial; exit 3; }", 3, "partial\n"},
        {cut, "{ cat >/dev/null; exit 3; }", 3, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.feed + " -> " + r.client);
        auto [status, out] = run_dash(
            {"-c", r.feed + " | { " + build_checked_gunzip_pipe(r.client) + "; } 2>/dev/null"});
        EXPECT_EQ(status, r.status);
        EXPECT_EQ(out, r.out);
    }
}

// A shell running a script with `input` on a pipe as standard input (as an SSH command has it)
// and TMPDIR set, in a process group of its own; finish() answers its exit status, standard
// output and standard error.
class Shell {
  public:
    // `path_front`, when given, comes first in PATH.
    Shell(const char* shell, const std::string& script, const std::string& input,
          const std::string& tmpdir, const std::string& path_front = "") {
        int in[2];
        EXPECT_EQ(pipe(in), 0);
        out_ = std::tmpfile();
        err_ = std::tmpfile();
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            dup2(in[0], 0);
            dup2(fileno(out_), 1);
            dup2(fileno(err_), 2);
            close(in[0]);
            close(in[1]);
            setenv("TMPDIR", tmpdir.c_str(), 1);
            if (!path_front.empty())
                setenv("PATH", (path_front + ":" + std::getenv("PATH")).c_str(), 1);
            umask(022);  // the login's usual one
            execlp(shell, shell, "-c", script.c_str(), nullptr);
            _exit(127);
        }
        setpgid(pid_, pid_);
        close(in[0]);
        (void)!write(in[1], input.data(), input.size());  // small: the pipe holds it all
        close(in[1]);
    }
    ~Shell() {
        if (pid_ > 0) (void)finish();
        std::fclose(out_);
        std::fclose(err_);
    }
    pid_t pid() const { return pid_; }
    struct Result {
        int status = -1;  // -1: ended by a signal
        std::string out, err;
    };
    Result finish() {
        int raw = 0;
        waitpid(pid_, &raw, 0);
        pid_ = -1;
        auto slurp = [](FILE* f) {
            std::string text;
            std::rewind(f);
            char buf[4096];
            std::size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
            return text;
        };
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out_), slurp(err_)};
    }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    FILE* err_ = nullptr;
};

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A private temporary folder for one case.
struct TempFolder {
    TempFolder() {
        char name[] = "/tmp/zorva-cred-test-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

// Stand-ins for the programs a remote command may run, first in PATH: each writes its arguments
// to `log`, then runs the real one. A shell whose printf or echo is no built-in (mksh's printf)
// runs them too.
std::filesystem::path argument_recorders(const std::filesystem::path& dir,
                                         const std::filesystem::path& log) {
    const auto bin = dir / "bin";
    std::filesystem::create_directory(bin);
    for (const char* name : {"printf", "echo", "cat", "dd", "wc", "rm", "mktemp", "id", "find",
                             "test", "[", "ls", "sleep"}) {
        std::filesystem::path real;
        for (const char* folder : {"/usr/bin/", "/bin/"})
            if (std::filesystem::exists(std::string(folder) + name)) {
                real = std::string(folder) + name;
                break;
            }
        if (real.empty()) continue;
        std::ofstream(bin / name) << "#!/bin/sh\nfor a; do echo \"$a\"; done >>'" << log.string()
                                  << "'\nexec '" << real.string() << "' \"$@\"\n";
        std::filesystem::permissions(bin / name, std::filesystem::perms(0755));
    }
    return bin;
}

// The client run's one command, in each login shell: the file holds exactly the content, is
// gone before the client starts, and the client reads exactly the statement after it, under the
// login's umask; the client's status is the command's. A failure before the client says so with
// the mark and leaves no file.
TEST(Builders, ClientRunWithCredentialInOneCommand) {
    struct Case {
        const char* name;
        std::string content, statement;
        std::string file;  // what the client reads through the descriptor
    };
    const Case cases[] = {
        {"an option file", "[client]\npassword=\" p#w\\\\:d'q\\\"=x \"\n", "SELECT 1;\nSELECT 2;",
         "[client]\npassword=\" p#w\\\\:d'q\\\"=x \"\n"},
        {"a bare password, as it is", " p#w\\:d'q\"=x ", "3\n4\n", " p#w\\:d'q\"=x "},
        {"an empty statement", "h:5432:*:u:p\\:w\n", "", "h:5432:*:u:p\\:w\n"},
        {"a statement of raw bytes", "pw\n", std::string("\0\xff\n\n9", 5), "pw\n"},
    };
    // Reads the file through the descriptor, shows the folder and the umask, reads the rest of
    // the input.
    const std::string client = "{ cat " + std::string(CREDENTIAL_FD_PATH) +
                               " > \"$TMPDIR.file\"; ls -A \"$TMPDIR\" > \"$TMPDIR.ls\"; umask > "
                               "\"$TMPDIR.umask\"; cat > \"$TMPDIR.in\"; exit 3; }";
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    TempFolder recorded;
    const auto log = recorded.path / "arguments";
    const auto recorders = argument_recorders(recorded.path, log);
    for (const char* shell : LOGIN_SHELLS) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(shell) + ": " + c.name);
            TempFolder tmp;
            const auto input = client_run_input(c.content, c.statement);
            std::filesystem::remove(log);
            Shell run(shell, build_client_run_with_credential("abc123defg", client),
                      std::string(input.view()), tmp.path, recorders.string());
            auto r = run.finish();
            EXPECT_EQ(r.status, 3) << r.err;
            EXPECT_EQ(r.err, "");  // the client's failure is its own, never the file's
            EXPECT_EQ(slurp(tmp.path.string() + ".file"), c.file);
            EXPECT_EQ(slurp(tmp.path.string() + ".ls"), "");
            EXPECT_EQ(slurp(tmp.path.string() + ".in"), c.statement);
            EXPECT_EQ(std::stoi(slurp(tmp.path.string() + ".umask"), nullptr, 8), 022);
            EXPECT_TRUE(names_in(tmp.path).empty());
            // No program of the machine had a line of the content in its arguments.
            const auto arguments = slurp(log.string());
            EXPECT_NE(arguments, "");
            std::istringstream lines(c.content);
            for (std::string line; std::getline(lines, line);)
                if (line.size() >= 6) {
                    EXPECT_EQ(arguments.find(line), std::string::npos) << line;
                }
            for (const char* ext : {".file", ".ls", ".umask", ".in"})
                std::filesystem::remove(tmp.path.string() + ext);
        }
        SCOPED_TRACE(shell);
        {  // Input cut short: the client never runs, and no file stays.
            TempFolder tmp;
            Shell run(shell, build_client_run_with_credential("abc123defg", "echo ran"),
                      "20\n[client]\n", tmp.path);
            auto r = run.finish();
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(
                r.err.starts_with(credential_failure_mark("abc123defg") + "could not write"))
                << r.err;
            EXPECT_TRUE(names_in(tmp.path).empty());
        }
        {  // No temporary folder.
            Shell run(shell, build_client_run_with_credential("abc123defg", "echo ran"), "2\npw",
                      "/nonexistent-zorva");
            auto r = run.finish();
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, credential_failure_mark("abc123defg") +
                                 "the temporary folder /nonexistent-zorva on the machine cannot "
                                 "be opened\n");
        }
        {  // A KILL of the command's process group while the client runs (a stopped exec): the
           // file was gone before the client started.
            TempFolder tmp;
            const auto started = tmp.path.string() + ".started";
            Shell run(shell,
                      build_client_run_with_credential("abc123defg",
                                                       ": > '" + started + "'; exec sleep 60"),
                      "2\npw", tmp.path);
            while (!std::filesystem::exists(started)) usleep(10000);
            kill(-run.pid(), SIGKILL);
            EXPECT_EQ(run.finish().status, -1);
            EXPECT_TRUE(names_in(tmp.path).empty());
            std::filesystem::remove(started);
        }
    }
}

// Nothing of this program's is made, removed or swept in a temporary folder that another user
// can change, whichever way they can: the command refuses with the mark and why, and the client
// never runs. A folder that only the user and root can change serves, also through a link.
TEST(Builders, TemporaryFoldersAnotherUserCanChangeAreRefused) {
    namespace fs = std::filesystem;
    TempFolder top;
    auto folder = [&](const fs::path& path, fs::perms mode) {
        fs::create_directories(path);
        fs::permissions(path, mode);
        return path;
    };
    const fs::path others_writable = folder(top.path / "o", fs::perms(0777));
    struct Case {
        const char* name;
        fs::path tmpdir;
        bool refused;
    };
    std::vector<Case> cases = {
        {"writable by others", others_writable, true},
        {"writable by the group", folder(top.path / "g", fs::perms(0770)), true},
        {"below a folder writable by others", folder(top.path / "o/inner", fs::perms(0700)), true},
        {"a link to a folder writable by others", top.path / "link-o", true},
        {"private", folder(top.path / "p", fs::perms(0700)), false},
        {"writable by others, sticky", folder(top.path / "s", fs::perms(01777)), false},
        {"a link to a private folder", top.path / "link-p", false},
    };
    fs::create_directory_symlink(top.path / "o", top.path / "link-o");
    fs::create_directory_symlink(top.path / "p", top.path / "link-p");
    if (geteuid() == 0) {  // another user's folder, sticky: its owner may still rename in it
        const auto theirs = folder(top.path / "n", fs::perms(01777));
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
        cases.push_back({"another user's, sticky", theirs, true});
    }
    auto refusal = [](const fs::path& tmpdir, std::string_view mark = CREDENTIAL_FAILURE_MARK) {
        return std::string(mark) + "the temporary folder " + tmpdir.string() +
               " on the machine can be changed by another user; set TMPDIR to a private folder\n";
    };
    for (const char* shell : LOGIN_SHELLS) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(shell) + ": " + c.name);
            Shell run(shell, build_client_run_with_credential("abc123defg", "echo ran"), "2\npw",
                      c.tmpdir);
            auto r = run.finish();
            EXPECT_EQ(r.status, c.refused ? 1 : 0);
            EXPECT_EQ(r.out, c.refused ? "" : "ran\n");
            EXPECT_EQ(r.err,
                      c.refused ? refusal(c.tmpdir, credential_failure_mark("abc123defg")) : "");
            for (const auto& name : names_in(c.tmpdir))
                EXPECT_FALSE(name.starts_with("zorva-")) << name;
        }
    }
    // The other commands that make, remove or sweep files there refuse the same way.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(25);
    for (const char* name : {"zorva-cred-abc123defg-0123456789", "zorva-job7-0123456789"}) {
        std::ofstream(others_writable / name) << "x";
        fs::last_write_time(others_writable / name, old);
    }
    for (const auto& command :
         {build_credential_mktemp_command("abc123defg"), build_job_mktemp_command(7),
          build_credential_remove_command("abc123defg"), build_stale_temp_sweep_command(7)}) {
        SCOPED_TRACE(command);
        Shell run("dash", command, "", others_writable);
        auto r = run.finish();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, refusal(others_writable));
        EXPECT_EQ(names_in(others_writable),
                  (std::vector<std::string>{"inner", "zorva-cred-abc123defg-0123456789",
                                            "zorva-job7-0123456789"}));
    }
}

// The clean-up for a command killed before it removed its file takes that run's file only.
TEST(Builders, CredentialFileNamesAndTheirRemoval) {
    TempFolder tmp;
    Shell made("dash", build_credential_mktemp_command("abc123defg"), "", tmp.path);
    auto path = std::string(trim(made.finish().out));
    EXPECT_TRUE(path.starts_with(tmp.path.string() + "/zorva-cred-abc123defg-")) << path;
    EXPECT_EQ(path.size(),
              tmp.path.string().size() + std::string("/zorva-cred-abc123defg-").size() + 10);
    std::ofstream(tmp.path / "zorva-cred-abc123defh-0123456789") << "another run's";
    Shell removed("dash", build_credential_remove_command("abc123defg"), "", tmp.path);
    EXPECT_EQ(removed.finish().status, 0);
    EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"zorva-cred-abc123defh-0123456789"});
}

// The sweep takes a day-old file of this program's name forms and nothing that only looks like
// one: a fresh file, another name, a link, a folder, another job's file.
TEST(Builders, StaleSweepTakesOnlyOldFilesOfItsNameForms) {
    namespace fs = std::filesystem;
    TempFolder tmp;
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(25);
    auto file = [&](const std::string& name, bool day_old) {
        std::ofstream(tmp.path / name) << "x";
        if (day_old) fs::last_write_time(tmp.path / name, old);
    };
    file("zorva-cred-abc123defg-0123456789", true);
    file("zorva-job7-0123456789", true);
    file("zorva-cred-abc123defg-9876543210", false);  // a run under way
    file("zorva-cred-abc123defg-012345678", true);    // not mktemp's form
    file("zorva-job8-0123456789", true);              // another job's
    file("zorva-job70-123456789", true);              // job 70's
    file("target", true);
    fs::create_symlink(tmp.path / "target", tmp.path / "zorva-cred-abc123defg-aaaaaaaaaa");
    fs::create_directory(tmp.path / "zorva-cred-abc123defg-bbbbbbbbbb");
    fs::last_write_time(tmp.path / "zorva-cred-abc123defg-bbbbbbbbbb", old);
    Shell sweep("dash", build_stale_temp_sweep_command(7), "", tmp.path);
    EXPECT_EQ(sweep.finish().status, 0);
    EXPECT_EQ(names_in(tmp.path),
              (std::vector<std::string>{
                  "target", "zorva-cred-abc123defg-012345678", "zorva-cred-abc123defg-9876543210",
                  "zorva-cred-abc123defg-aaaaaaaaaa", "zorva-cred-abc123defg-bbbbbbbbbb",
                  "zorva-job70-123456789", "zorva-job8-0123456789"}));
    // Without a job, only the credential files' form.
    file("zorva-cred-abc123defg-0123456789", true);
    Shell again("dash", build_stale_temp_sweep_command(), "", tmp.path);
    EXPECT_EQ(again.finish().status, 0);
    EXPECT_FALSE(fs::exists(tmp.path / "zorva-cred-abc123defg-0123456789"));
    EXPECT_TRUE(fs::exists(tmp.path / "zorva-job8-0123456789"));
}

}  // namespace
}  // namespace zorva::dbops
