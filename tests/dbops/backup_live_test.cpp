// Backups and restores against the harness's real MariaDB, PostgreSQL and Redis through the
// loopback sshd: round trips that keep every row, progress events, and the faults a run must
// survive without leaving a file that looks good.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "common/json.hpp"
#include "db/dbops_catalogue.hpp"
#include "db/inventory.hpp"
#include "dbops/backup_commands.hpp"
#include "dbops/backup_scheduler.hpp"
#include "dbops/commands.hpp"
#include "store_fixture.hpp"
#include "temp_files.hpp"

namespace zorva::dbops {
namespace {

namespace fs = std::filesystem;

// Runs whole backups and restores against real servers and checks both what arrives and what is
// left behind. The fixture reads the peers' ports from the environment, where an unset variable
// reads as empty, and stores a machine, its login, targets and jobs. Backups go through the backup
// command and are judged by the history row, the file and the recorded events; restores are called
// directly and judged by queries on a console session. The server-side databases outlive a test
// unless it registers their removal, which is done after the test body.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct RecordingSink : EventSink {
    void emit(std::string_view name, std::string payload) override {
        // The hook is copied under the lock but called after it is released. The mutex is not
        // recursive, so a hook that used the sink again would otherwise deadlock.
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(mutex);
            events.emplace_back(std::string(name), payload);
            hook = on_progress;
        }
        if (hook && name == "db-backup-progress") hook(payload);
    }
    // Hands out the events of one name and removes them, leaving the others in their order, so a
    // later call sees only what has been emitted since.
    std::vector<std::pair<std::string, std::string>> take(std::string_view name) {
        std::lock_guard lock(mutex);
        std::vector<std::pair<std::string, std::string>> out, kept;
        for (auto& e : events) (e.first == name ? out : kept).push_back(std::move(e));
        events = std::move(kept);
        return out;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    std::function<void(const std::string&)> on_progress;
};

class BackupLive : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* v :
             {"ZORVA_SSHD_PORT", "ZORVA_MYSQL_PORT", "ZORVA_PG_PORT", "ZORVA_REDIS_PORT"}) {
            if (env(v).empty()) {
                // A missing peer normally skips the test, but a run that demands the services
                // fails instead, so a broken setup cannot pass as a row of skipped tests.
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
        cred = vault::store_credential(*store.db, store.vault, vm_id, env("ZORVA_SSH_USER_DASH"),
                                       env("ZORVA_SSH_PASSWORD_DASH"), "password", std::nullopt)
                   ->id;
        std::random_device rd;
        // The suffix keeps parallel runs apart on shared servers. It joins its parts with an
        // underscore because it ends up in unquoted SQL names, where a hyphen would be a syntax
        // error.
        suffix = std::to_string(::getpid()) + "_" + std::to_string(rd() % 100000);
        // This only names the folder; nothing creates it here, so the first backup also shows that
        // a run makes its own destination.
        dir = fs::temp_directory_path() / ("zorva-backups-" + suffix);
        // The pointer refers to the fixture's vault without owning it: it is built from an empty
        // shared_ptr, so no count is kept and nothing is deleted. Whatever holds it must be
        // finished before the fixture goes.
        auto vault = std::shared_ptr<vault::VaultState>(std::shared_ptr<void>(), &store.vault);
        app.emplace(BackupContext{store.db, vault, sink, std::make_shared<BackupState>()});
        deps = ConnectDeps{store.db, &store.vault, sink};
        remote = real_remote(deps);
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp failed or skipped; the list is then empty and
        // there is nothing to drop. Statements run in the order they were added, and their results
        // are ignored so that one failure does not stop the rest.
        for (auto& [id, sql] : cleanup) (void)dbops_console_query(consoles, id, std::nullopt, sql);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::int64_t target(const char* engine, const char* port_var, std::optional<std::string> user,
                        std::optional<std::string> password) {
        auto t = db::db_target_insert(*store.db, vm_id, engine, engine, "127.0.0.1",
                                      static_cast<std::uint16_t>(std::stoi(env(port_var))), cred);
        // Without a user and a password no database credential is stored at all, which is how the
        // tests set up a target that needs no login.
        if (user || password) {
            std::optional<std::string_view> pw;
            if (password) pw = *password;
            EXPECT_TRUE(vault::store_db_credential(*store.db, store.vault, t->id, user, pw));
        }
        return t->id;
    }
    std::int64_t job(std::int64_t target_id, std::optional<std::string> database,
                     std::optional<fs::path> folder = std::nullopt) {
        // Inserts the row straight into the store, so the folder is taken exactly as given,
        // including one that cannot be created.
        return db::backup_job_insert(*store.db, target_id, database, 3600,
                                     (folder ? *folder : dir).string(), 5, std::nullopt)
            ->id;
    }
    std::uint64_t console(std::int64_t target_id) {
        auto id = dbops_console_open(consoles, remote, target_id);
        EXPECT_TRUE(id) << id.error();
        return id.value_or(0);
    }
    std::string one(std::uint64_t console_id, const std::optional<std::string>& database,
                    const std::string& sql) {
        auto r = dbops_console_query(consoles, console_id, database, sql);
        EXPECT_TRUE(r) << sql << ": " << r.error();
        // A failed or empty query gives "?". Two failed queries would therefore compare equal, but
        // the expectation above has already failed the test by then.
        if (!r || r->rows.empty() || r->rows[0].empty()) return "?";
        return r->rows[0][0];
    }
    std::vector<std::string> folder_names() const {
        std::vector<std::string> out;
        // The error code turns a missing folder into an empty list, so a backup that failed before
        // creating its folder also counts as having left nothing.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
        return out;
    }
    // The backup_now cycle, answering the history row it left.
    db::BackupRun backup_now(std::int64_t job_id) {
        // The command itself succeeds even when the backup fails; the outcome is in the history
        // row, so the failure tests use this helper too. A limit of 1 picks the newest run.
        EXPECT_TRUE(dbops_backup_now(*app, job_id));
        return db::backup_runs_for_job(*store.db, job_id, 1)->at(0);
    }

    // Declared first and so destroyed last, because the context, the dependencies and the remote
    // below hold pointers into it.
    testing::MemoryStore store;
    std::int64_t vm_id = 0, cred = 0;
    std::string suffix;
    fs::path dir;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::optional<BackupContext> app;
    ConnectDeps deps;
    Remote remote;
    ConsoleSessions consoles;
    std::vector<std::pair<std::uint64_t, std::string>> cleanup;
};

std::vector<std::uint64_t> progress_values(
    const std::vector<std::pair<std::string, std::string>>& events) {
    std::vector<std::uint64_t> out;
    for (const auto& [name, payload] : events)
        out.push_back(Json::parse(payload).at("bytesWritten").get<std::uint64_t>());
    return out;
}

TEST_F(BackupLive, MariadbRoundTripKeepsEveryRow) {
    auto t =
        target("mysql", "ZORVA_MYSQL_PORT", env("ZORVA_MYSQL_USER"), env("ZORVA_MYSQL_PASSWORD"));
    auto c = console(t);
    const std::string src = "zorva_bk_src_" + suffix, dst = "zorva_bk_dst_" + suffix;
    // Removal is registered before the databases are created, so a setup that breaks off half-way
    // is still cleaned up; IF EXISTS covers the part that was never made.
    cleanup.emplace_back(c, "DROP DATABASE IF EXISTS " + src);
    cleanup.emplace_back(c, "DROP DATABASE IF EXISTS " + dst);
    // Random text that gzip cannot shrink much, so the stream passes several progress steps.
    for (const auto& sql : {"CREATE DATABASE " + src, "CREATE DATABASE " + dst,
                            "CREATE TABLE " + src + ".big (id INT PRIMARY KEY, v TEXT)",
                            "INSERT INTO " + src +
                                ".big SELECT seq, CONCAT(SHA2(RAND(),512), "
                                "SHA2(RAND(),512)) FROM " +
                                src + ".seq_1_to_12000",
                            "CREATE TABLE " + src + ".small (id INT, note TEXT)",
                            "INSERT INTO " + src + ".small VALUES (1,'it''s'),(2,NULL)"})
        ASSERT_TRUE(dbops_console_query(consoles, c, std::nullopt, sql));

    auto j = job(t, src);
    auto run = backup_now(j);
    ASSERT_EQ(run.status, "ok") << run.error.value_or("");
    ASSERT_TRUE(run.local_path);
    auto name = fs::path(*run.local_path).filename().string();
    EXPECT_TRUE(is_job_backup_name(name, DbEngine::Mysql, src)) << name;
    EXPECT_EQ(folder_names(), std::vector<std::string>{name});  // no partial left behind
    EXPECT_EQ(static_cast<std::uintmax_t>(*run.size_bytes), fs::file_size(*run.local_path));
    EXPECT_TRUE(check_backup_file(*run.local_path, true));

    auto progress = progress_values(sink->take("db-backup-progress"));
    // Each of the 12000 rows holds two SHA-512 values of 128 hex digits, about 3 MB of text in
    // all. A hex digit carries four bits, so gzip cannot get far below half of that.
    ASSERT_GE(progress.size(), 2u);
    // The last value is left out because it reports the final size, which may come less than a
    // full step after the one before. With four values, the gaps ending at the second and third
    // are checked.
    for (std::size_t i = 1; i + 1 < progress.size(); ++i)
        EXPECT_GE(progress[i] - progress[i - 1], BACKUP_PROGRESS_STEP);
    EXPECT_EQ(progress.back(), static_cast<std::uint64_t>(*run.size_bytes));
    EXPECT_EQ(sink->take("db-backup-done").size(), 1u);

    std::vector<std::uint64_t> sent;
    auto restored = dbops_restore(
        deps, [&](std::uint64_t n) { sent.push_back(n); }, t, dst, *run.local_path);
    ASSERT_TRUE(restored) << restored.error();
    // Restore progress counts the bytes of the file as stored, so it ends at the compressed size
    // and not at that of the SQL inside.
    EXPECT_EQ(sent.back(), static_cast<std::uint64_t>(*run.size_bytes));
    for (const char* table : {"big", "small"})
        EXPECT_EQ(one(c, dst, std::string("SELECT COUNT(*) FROM ") + table),
                  one(c, src, std::string("SELECT COUNT(*) FROM ") + table))
            << table;
    // A fixed number besides the comparison above, since two equally wrong counts would agree with
    // each other.
    EXPECT_EQ(one(c, dst, "SELECT COUNT(*) FROM big"), "12000");
    EXPECT_EQ(one(c, dst, "SELECT note FROM small WHERE id = 1"), "it's");

    // A cut file ran the dump's DROP TABLE before gunzip met the cut, and the database was left
    // empty. It is refused before anything is sent: every row stays as it was.
    auto rows_of = [&] {
        return one(c, dst, "SELECT CONCAT(COUNT(*), ':', SUM(CRC32(v))) FROM big") + "/" +
               one(c, dst, "SELECT COUNT(*) FROM small");
    };
    // The fingerprint joins the row count with the sum of a CRC over each value, so it does not
    // depend on row order yet changes if rows are lost or altered.
    const auto before = rows_of();
    auto cut = (dir / "cut.sql.gz").string();
    fs::copy_file(*run.local_path, cut);
    // Half of the file still has a valid gzip header and good data at its start, so only reading
    // through to the end can tell that it is cut.
    fs::resize_file(cut, fs::file_size(cut) / 2);
    auto broken = dbops_restore(
        deps, [](std::uint64_t) {}, t, dst, cut);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(),
              "the backup file looks incomplete or corrupted: the gzip data ends before its end "
              "(truncated)");
    EXPECT_EQ(rows_of(), before);
}

TEST_F(BackupLive, PostgresRoundTripAndAFailingScript) {
    auto t = target("postgres", "ZORVA_PG_PORT", env("ZORVA_PG_USER"), env("ZORVA_PG_PASSWORD"));
    auto c = console(t);
    const std::string dst = "zorva_bk_dst_" + suffix;
    ASSERT_TRUE(dbops_console_query(consoles, c, std::nullopt, "CREATE DATABASE " + dst));
    cleanup.emplace_back(c, "DROP DATABASE IF EXISTS " + dst);

    auto run = backup_now(job(t, std::string("zorva_shop")));
    ASSERT_EQ(run.status, "ok") << run.error.value_or("");
    EXPECT_TRUE(fs::path(*run.local_path).filename().string().starts_with("postgres-zorva_shop-"));
    auto restored = dbops_restore(
        deps, [](std::uint64_t) {}, t, dst, *run.local_path);
    ASSERT_TRUE(restored) << restored.error();
    // The orders table lives in a schema of its own, so the comparison also covers objects outside
    // the default schema.
    for (const char* table : {"customers", "sales.orders", "events"})
        EXPECT_EQ(one(c, dst, std::string("SELECT COUNT(*) FROM ") + table),
                  one(c, std::string("zorva_shop"), std::string("SELECT COUNT(*) FROM ") + table))
            << table;

    // psql stops at the first error; the restore fails with its status and message.
    auto script = (dir / "bad.sql").string();
    // The second statement fails while the script is running, with a valid one on either side of
    // it. psql ends with status 3 when a script error stops it, which sets this apart from a
    // failed connection, status 2.
    std::ofstream(script) << "SELECT 1;\nSELECT 1/0;\nSELECT 2;\n";
    auto bad = dbops_restore(
        deps, [](std::uint64_t) {}, t, dst, script);
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("command exited with status 3: "), std::string::npos) << bad.error();
    EXPECT_NE(bad.error().find("division by zero"), std::string::npos) << bad.error();
    auto missing = dbops_restore(
        deps, [](std::uint64_t) {}, t, dst, (dir / "nope.sql").string());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("could not open "), std::string::npos) << missing.error();

    // The program's exit during a restore: it ends at once and takes its credential file (the
    // password, 0600) off the machine. A login of its own makes that file's content ours alone.
    const std::string role = "zorva_rs_" + suffix, password = "pw-" + suffix;
    ASSERT_TRUE(dbops_console_query(
        consoles, c, std::nullopt,
        fmt::format("CREATE ROLE {} LOGIN SUPERUSER PASSWORD '{}'", role, password)));
    // The database was registered earlier and is dropped first. PostgreSQL refuses to drop a role
    // that still owns objects, but the script only selects, so this one owns none.
    cleanup.emplace_back(c, "DROP ROLE IF EXISTS " + role);
    auto own = target("postgres", "ZORVA_PG_PORT", role, password);
    auto long_script = (dir / "long.sql").string();
    {
        std::ofstream out(long_script);
        // 400000 lines of 10 bytes make 4 MB, enough for the first progress report to arrive while
        // the restore is still under way.
        for (int i = 0; i < 400000; ++i) out << "SELECT 1;\n";
    }
    std::stop_source exit;
    // Works on a copy, so the stop reaches this restore alone and the fixture's own dependencies
    // stay usable.
    auto stop_deps = deps;
    stop_deps.stop = exit.get_token();
    auto started = std::chrono::steady_clock::now();
    // The first progress call requests the stop, so the cancellation falls after data has begun to
    // flow and not during the check of the local file.
    auto stopped = dbops_restore(
        stop_deps, [&](std::uint64_t) { exit.request_stop(); }, own, dst, long_script);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "connection failed: command was cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    // The machine is this one: no file in its temporary folder holds the password.
    EXPECT_EQ(testing::temp_files_holding(password), std::vector<fs::path>{});
}

TEST_F(BackupLive, RedisSnapshotDownloadsAndIsNotPipedBack) {
    auto t = target("redis", "ZORVA_REDIS_PORT", std::nullopt, std::nullopt);
    auto run = backup_now(job(t, std::nullopt));
    ASSERT_EQ(run.status, "ok") << run.error.value_or("");
    auto name = fs::path(*run.local_path).filename().string();
    EXPECT_TRUE(is_job_backup_name(name, DbEngine::Redis, std::nullopt)) << name;
    std::ifstream in(*run.local_path, std::ios::binary);
    std::string head(5, '\0');
    // A Redis snapshot begins with these five letters, so this shows that the file holds the
    // snapshot itself and not a reply or an error text.
    in.read(head.data(), 5);
    EXPECT_EQ(head, "REDIS");

    // Another job of the same engine and database took this second's name first: the run fails
    // and leaves that file as it was.
    auto taken = dir / "taken";
    fs::create_directories(taken);
    auto now = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    // The run picks its name from the clock, so every second it might use is occupied: from one
    // second before now to 119 after, 121 files in all. Starting a second early covers a small
    // difference in how the time is read.
    for (auto s = now - 1; s < now + 120; ++s)
        std::ofstream(taken / backup_file_name(DbEngine::Redis, std::nullopt, s)) << "theirs";
    auto clash = backup_now(job(t, std::nullopt, taken));
    EXPECT_EQ(clash.status, "error");
    EXPECT_TRUE(clash.error.value_or("").starts_with("a backup file named redis-all-"))
        << clash.error.value_or("");
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(taken)) {
        ++files;
        std::ifstream in(e.path());
        std::string text;
        in >> text;
        EXPECT_EQ(text, "theirs") << e.path();
    }
    // The count shows that the failed run neither removed a file nor left one of its own, such as
    // a partial.
    EXPECT_EQ(files, 121u);

    // A snapshot is no command stream, also under another name.
    auto renamed = (dir / "snapshot.bin").string();
    fs::copy_file(*run.local_path, renamed);
    // The copy ends in .bin, so the refusal cannot depend on the .rdb extension.
    for (const auto& path : {*run.local_path, renamed})
        EXPECT_EQ(dbops_restore(
                      deps, [](std::uint64_t) {}, t, std::nullopt, path)
                      .error(),
                  REDIS_SNAPSHOT_RESTORE_TEXT);
}

TEST_F(BackupLive, FailuresLeaveNoFileThatLooksGood) {
    // Wrong password: the client's text, nothing in the folder.
    auto wrong = target("mysql", "ZORVA_MYSQL_PORT", env("ZORVA_MYSQL_USER"), std::string("nope"));
    auto run = backup_now(job(wrong, std::string("zorva_shop")));
    EXPECT_EQ(run.status, "error");
    EXPECT_NE(run.error.value_or("").find("Access denied"), std::string::npos)
        << run.error.value_or("");
    EXPECT_TRUE(folder_names().empty());
    auto done = sink->take("db-backup-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].second.find(R"("status":"error")"), std::string::npos);

    // A folder that cannot be made (a file stands in its way).
    auto t =
        target("mysql", "ZORVA_MYSQL_PORT", env("ZORVA_MYSQL_USER"), env("ZORVA_MYSQL_PASSWORD"));
    // The failed run above may not have got as far as creating the folder, and the plain file
    // needs it.
    fs::create_directories(dir);
    std::ofstream(dir / "plain-file") << "x";
    // A folder below a regular file cannot be created whatever the permissions are, so this case
    // also works when the tests run as root.
    auto blocked = backup_now(job(t, std::string("zorva_shop"), dir / "plain-file" / "sub"));
    EXPECT_EQ(blocked.error, std::optional<std::string>(
                                 "could not prepare a remote credential file: could not create "
                                 "backup folder: Not a directory"));

    // A stop in the middle of the stream: the partial file goes, nothing is recorded as good.
    auto c = console(t);
    const std::string src = "zorva_bk_stop_" + suffix;
    cleanup.emplace_back(c, "DROP DATABASE IF EXISTS " + src);
    for (const auto& sql :
         {"CREATE DATABASE " + src, "CREATE TABLE " + src + ".big (id INT PRIMARY KEY, v TEXT)",
          "INSERT INTO " + src +
              ".big SELECT seq, CONCAT(SHA2(RAND(),512), "
              "SHA2(RAND(),512)) FROM " +
              src + ".seq_1_to_12000"})
        ASSERT_TRUE(dbops_console_query(consoles, c, std::nullopt, sql));
    auto stop_dir = dir / "stopped";
    // The job's spec is loaded and run directly because this case has to pass in its own stop
    // token.
    auto spec = *db::backup_job_spec(*store.db, job(t, src, stop_dir));
    std::stop_source stop;
    // The stop comes from the first progress event, so the partial file is already being written.
    // That needs a dump large enough to report progress before it ends, hence the table of random
    // text.
    sink->on_progress = [&](const std::string&) { stop.request_stop(); };
    auto stopped = run_backup(deps, spec, stop.get_token());
    // The hook refers to a local stop source, so it is removed before that goes out of scope.
    sink->on_progress = nullptr;
    ASSERT_FALSE(stopped);
    EXPECT_NE(stopped.error().text().find("command was cancelled"), std::string::npos)
        << stopped.error().text();
    // is_empty throws for a missing folder, so this also shows that the run had created it.
    EXPECT_TRUE(fs::is_empty(stop_dir));
}

TEST_F(BackupLive, ARunRemovesWhatAKilledRunOfItsJobLeftOnTheMachine) {
    // kill -9 during a backup left the remote temporary files (one holds the password). They
    // carry the job's id, so the job's next run takes its own that are a day old.
    auto t =
        target("mysql", "ZORVA_MYSQL_PORT", env("ZORVA_MYSQL_USER"), env("ZORVA_MYSQL_PASSWORD"));
    auto j = job(t, std::string("zorva_shop"));
    // The sweep only matches files owned by the login user, so the planted files are handed to
    // that account; giving a file to another user needs root rights.
    struct passwd* pw = getpwnam(env("ZORVA_SSH_USER_DASH").c_str());
    ASSERT_TRUE(pw);
    std::mt19937 rng(std::random_device{}());
    auto ten = [&] {
        std::string out;
        // Ten characters from the 36 in the string, the length that mktemp produces for the
        // template's ten X.
        for (int i = 0; i < 10; ++i) out += "abcdefghijklmnopqrstuvwxyz0123456789"[rng() % 36];
        return out;
    };
    std::vector<fs::path> made;
    auto make = [&](const std::string& name, bool day_old) {
        fs::path p = fs::path("/tmp") / name;
        std::ofstream(p) << "[client]";
        EXPECT_EQ(::chown(p.c_str(), pw->pw_uid, pw->pw_gid), 0);
        // The age is set after the content is written, as writing would bring the time back to
        // now. 25 hours lies just past the sweep's limit of 24.
        if (day_old)
            fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(25));
        made.push_back(p);
        return p;
    };
    const auto mine = fmt::format("zorva-job{}-", j);
    auto stale = make(mine + ten(), true);
    // Each file misses the sweep for one reason only. Appending a 0 to the id turns job 7 into job
    // 70, which a pattern without the closing hyphen would match.
    const fs::path kept[] = {
        make(mine + ten(), false),                                // a run under way
        make(fmt::format("zorva-job{}{}-", j, 0) + ten(), true),  // job j0's
        make(mine + ten().substr(0, 9), true),                    // not mktemp's form
        // another job's (far from the ids that tests running beside this one give their jobs)
        make(fmt::format("zorva-job{}-", j + 1000000) + ten(), true),
    };
    auto run = backup_now(j);
    EXPECT_EQ(run.status, "ok") << run.error.value_or("");
    EXPECT_FALSE(fs::exists(stale));
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    std::error_code ec;
    for (const auto& p : made) fs::remove(p, ec);
}

// The stand-in tool's record (arguments, standard input) of its run whose arguments contain
// `marker`; each record is taken once.
std::optional<std::pair<std::string, std::string>> standin_record(const std::string& tool,
                                                                  const std::string& marker) {
    struct passwd* pw = getpwnam(env("ZORVA_SSH_USER_DASH").c_str());
    if (!pw) return std::nullopt;
    auto slurp = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    std::error_code ec;
    // If the folder does not exist, the error code makes the loop run zero times and the answer is
    // "no record", the same as for a tool that never ran.
    for (const auto& e : fs::directory_iterator(fs::path(pw->pw_dir) / ".zorva-standin", ec)) {
        auto path = e.path().string();
        if (!path.ends_with(".args") || !fs::path(path).filename().string().starts_with(tool + "."))
            continue;
        auto args = slurp(path);
        if (args.find(marker) == std::string::npos) continue;
        // The five characters of ".args" are replaced by ".stdin", as the two halves of a record
        // share the rest of their name.
        auto stdin_path = path.substr(0, path.size() - 5) + ".stdin";
        auto input = slurp(stdin_path);
        // Removing both files means a later call with the same tool and marker can only find a
        // newer run.
        fs::remove(path, ec);
        fs::remove(stdin_path, ec);
        return std::make_pair(args, input);
    }
    return std::nullopt;
}

TEST_F(BackupLive, MongoThroughTheStandInTools) {
    if (env("ZORVA_MONGOTOOLS_STANDIN") != "1") GTEST_SKIP() << "real MongoDB tools are installed";
    // A space, a quote and a hash would each break a command line or a configuration file that
    // left them unquoted, so the password tests the quoting on its way to the tool.
    const std::string pw = "p w'#" + suffix, db = "shop_" + suffix;
    auto t = db::db_target_insert(*store.db, vm_id, "mongodb", "m", "127.0.0.1", 27017, cred)->id;
    ASSERT_TRUE(vault::store_db_credential(*store.db, store.vault, t, std::string("app"), pw));

    auto run = backup_now(job(t, db));
    ASSERT_EQ(run.status, "ok") << run.error.value_or("");
    EXPECT_TRUE(
        is_job_backup_name(fs::path(*run.local_path).filename().string(), DbEngine::Mongodb, db));
    auto rec = standin_record("mongodump", db);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->first,
              "--host\n127.0.0.1\n--port\n27017\n--archive\n--gzip\n-u\napp\n"
              "--authenticationDatabase\nadmin\n--db=" +
                  db + "\n");
    EXPECT_EQ(rec->second, pw + "\n");  // the password only ever on standard input

    // A dump that stops half-way: its cut gzip stream is never kept.
    auto failing = backup_now(job(t, std::string("fail-please"), dir / "failing"));
    EXPECT_EQ(failing.status, "error");
    EXPECT_TRUE(fs::is_empty(dir / "failing"));
    (void)standin_record("mongodump", "fail-please");

    // Restore: refused with a stored password (nothing runs); without one the archive is sent.
    EXPECT_EQ(
        dbops_restore(
            deps, [](std::uint64_t) {}, t, db, *run.local_path)
            .error(),
        "restoring into an authenticated MongoDB target isn't supported yet \u2014 restore it "
        "manually");
    // No record means that the restore tool was never started, so the refusal came before any data
    // was sent.
    EXPECT_FALSE(standin_record("mongorestore", db));
    // A second target with no stored database login takes the path on which the restore is
    // allowed.
    auto open =
        db::db_target_insert(*store.db, vm_id, "mongodb", "m2", "127.0.0.1", 27017, cred)->id;
    auto restored = dbops_restore(
        deps, [](std::uint64_t) {}, open, db, *run.local_path);
    ASSERT_TRUE(restored) << restored.error();
    auto r = standin_record("mongorestore", db);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first,
              "--host\n127.0.0.1\n--port\n27017\n--archive\n--gzip\n--nsInclude=" + db + ".*\n");
    // The archive is sent still compressed, since --gzip has the tool unpack it, so the input is
    // exactly as long as the file.
    EXPECT_EQ(r->second.size(), fs::file_size(*run.local_path));
}

}  // namespace
}  // namespace zorva::dbops
