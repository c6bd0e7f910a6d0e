// The set-up step: where the data folder is, a first start in a folder that does not exist, and
// the store failures that stop start-up with nothing registered.
#include "app/setup.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "db/dbops_catalogue.hpp"
#include "db/inventory.hpp"
#include "ssh/ssh_sessions.hpp"
#include "test_app.hpp"
#include "vault/vault_state.hpp"

namespace zorva::app {
namespace {

using test::TempDir;

// Reads the schema version straight through SQLite, read-only, so that looking neither creates nor
// migrates the file. A file that cannot be opened or queried gives -1, because the step then
// returns no row.
std::int64_t user_version(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
    std::int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return v;
}

// None of the levels a, b and c exists beforehand, so set-up has to create the whole chain.
TEST(Setup, FirstStartCreatesTheFolderAndAnEmptyMigratedStoreWithALockedVault) {
    TempDir tmp;
    auto dir = tmp.path() / "a" / "b" / "c";
    auto states = setup(dir);
    ASSERT_TRUE(states.has_value()) << states.error();
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "zorva.db"));
    // The current schema version. A new migration changes it here and in the newer-schema test,
    // which uses the number above it and quotes both in the refusal text.
    EXPECT_EQ(user_version(dir / "zorva.db"), 11);
    ASSERT_TRUE((*states)->db && (*states)->vault && (*states)->ssh_sessions);
    EXPECT_EQ((*states)->vault->is_unlocked(), false);
    EXPECT_EQ((*states)->ssh_sessions->insert(ssh::make_terminal_queue().first), 1u);
}

// Two set-ups run over the same folder. The first leaves one finished and one unfinished run, and
// the second must close the unfinished one and leave the other as it was.
TEST(Setup, RunsLeftRunningByAnEarlierProcessAreRecordedAsInterrupted) {
    // kill -9 during a backup left its history row "running" for ever.
    TempDir tmp;
    auto dir = tmp.path() / "data";
    // Declared outside the inner block because the ids are needed after the first set-up's states
    // are gone.
    std::int64_t job = 0, cut = 0, done = 0;
    {
        auto states = setup(dir);
        ASSERT_TRUE(states.has_value()) << states.error();
        auto& db = *(*states)->db;
        auto project = db::project_insert(db, "p", "#000000");
        auto vm = db::vm_insert(db, project->id, "m", "127.0.0.1", 22, "ssh", {});
        auto target = db::db_target_insert(db, vm->id, "mysql", "t", "127.0.0.1", 3306, {});
        job = db::backup_job_insert(db, target->id, "shop", 3600, "/b", 3, {})->id;
        // Finished before the second run starts, so the history holds an "ok" row that the
        // clean-up must not touch.
        done = *db::backup_run_start(db, job);
        ASSERT_TRUE(db::backup_run_finish(db, done, job, "ok", "/b/f", 1, {}));
        // Started and never finished, which is the row a killed process leaves behind.
        cut = *db::backup_run_start(db, job);
    }
    auto states = setup(dir);
    ASSERT_TRUE(states.has_value()) << states.error();
    auto& db = *(*states)->db;
    auto runs = db::backup_runs_for_job(db, job, 10);
    ASSERT_EQ(runs->size(), 2u);
    for (const auto& r : *runs) {
        // Rows are matched by id, so the test does not depend on the order in which the history is
        // returned.
        if (r.id == cut) {
            EXPECT_EQ(r.status, "error");
            EXPECT_EQ(r.error, std::optional<std::string>(db::BACKUP_INTERRUPTED_TEXT));
            EXPECT_TRUE(r.finished_at);
        } else {
            EXPECT_EQ(r.status, "ok");
            EXPECT_EQ(r.local_path, std::optional<std::string>("/b/f"));
        }
    }
    // The job keeps a status of its own beside the history rows, and it must show the interruption
    // too.
    EXPECT_EQ(db::backup_job_get(db, job)->last_status, std::optional<std::string>("error"));
}

TEST(Setup, TheDataFolderAndTheStoreFilesAreTheOwnersAloneAndTightenedAtStart) {
    TempDir tmp;
    // With this mask, new folders would normally get 0755 and new files 0644. The 0700 and 0600
    // expected below therefore have to come from set-up and not from a strict mask of whoever runs
    // the test.
    const mode_t old_mask = ::umask(022);
    // Keeps only the permission bits, without the file type. If stat fails, the zeroed struct
    // gives mode 0, so the comparison fails as well.
    auto mode = [](const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    };
    // SQLite keeps the -wal and -shm files beside a store in WAL mode while it is open, so callers
    // use this list while their states are alive.
    auto files = [](const std::filesystem::path& dir) {
        return std::vector<std::filesystem::path>{dir / "zorva.db", dir / "zorva.db-wal",
                                                  dir / "zorva.db-shm"};
    };
    // A first start, and one over a folder and files an older run left readable by all.
    auto fresh = tmp.path() / "fresh" / "data";
    auto loose = tmp.path() / "loose";
    {
        auto first = setup(loose);
        ASSERT_TRUE(first.has_value()) << first.error();
        // The write comes first so that all three files exist, since changing the permissions of a
        // missing file throws.
        ASSERT_TRUE(db::project_insert(*(*first)->db, "p", "#fff"));
        std::filesystem::permissions(loose, std::filesystem::perms(0755));
        for (const auto& f : files(loose))
            std::filesystem::permissions(f, std::filesystem::perms(0644));
    }
    for (const auto& dir : {fresh, loose}) {
        auto states = setup(dir);
        ASSERT_TRUE(states.has_value()) << states.error();
        // Writes through the open store before the modes are read, so the -wal and -shm files are
        // there to be checked.
        ASSERT_TRUE(db::project_insert(*(*states)->db, "q", "#fff"));
        EXPECT_EQ(mode(dir), 0700u) << dir;
        for (const auto& f : files(dir)) EXPECT_EQ(mode(f), 0600u) << f;
    }
    EXPECT_EQ(mode(tmp.path() / "fresh"), 0700u);  // a parent created on the way
    ::umask(old_mask);
}

TEST(Setup, StoreFailuresEndStartUpWithTheStoreText) {
    TempDir tmp;
    // A newer schema: refused, and the file keeps its version.
    auto newer = tmp.path() / "newer";
    std::filesystem::create_directories(newer);
    {
        // Made with plain SQLite, because set-up itself would give the file the current version.
        // Version 12 is one above what this build accepts.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((newer / "zorva.db").c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "PRAGMA user_version = 12", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    auto refused = setup(newer);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "this database was written by a newer version of the app (schema 12, this build "
              "understands 11)");
    // Still 12, so the refused start did not write its own version into the file.
    EXPECT_EQ(user_version(newer / "zorva.db"), 12);

    // A folder that cannot be created (its parent is a file).
    std::ofstream(tmp.path() / "plain") << "x";
    auto no_folder = setup(tmp.path() / "plain" / "sub");
    ASSERT_FALSE(no_folder.has_value());
    // Only the start of the text is compared, as what follows comes from the system.
    EXPECT_EQ(no_folder.error().rfind("io error: ", 0), 0u) << no_folder.error();

    // A file that is not a database.
    auto garbage = tmp.path() / "garbage";
    std::filesystem::create_directories(garbage);
    // The file needs content that is not a database header, because SQLite takes an empty file as
    // a new, empty database.
    std::ofstream(garbage / "zorva.db") << std::string(4096, 'z');
    auto not_db = setup(garbage);
    ASSERT_FALSE(not_db.has_value());
    EXPECT_EQ(not_db.error().rfind("database error: ", 0), 0u) << not_db.error();

    EXPECT_EQ(setup_failure_text(refused.error()),
              "Failed to setup app: error encountered during setup hook: " + refused.error());
}

TEST(Setup, DataFolderComesFromTheEnvironment) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* want;  // null: "unknown path"
    };
    // An absolute XDG_DATA_HOME wins. A relative, empty or unset one falls back to .local/share
    // under HOME, and with neither variable there is no folder to name.
    const Case cases[] = {
        {"/x/data", "/home/u", "/x/data/com.zorva.manager"},
        {"relative/data", "/home/u", "/home/u/.local/share/com.zorva.manager"},
        {"", "/home/u", "/home/u/.local/share/com.zorva.manager"},
        {nullptr, "/home/u", "/home/u/.local/share/com.zorva.manager"},
        {nullptr, nullptr, nullptr},
    };
    // Copies the value, since a later setenv may invalidate the pointer from getenv. An unset
    // variable is kept apart from an empty one, so restore can unset it again.
    auto keep = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    auto restore = [](const char* name, const std::optional<std::string>& v) {
        if (v)
            setenv(name, v->c_str(), 1);
        else
            unsetenv(name);
    };
    auto xdg = keep("XDG_DATA_HOME"), home = keep("HOME"), profile = keep("USERPROFILE");
    // Cleared so that no case can depend on a value from the machine running the test.
    unsetenv("USERPROFILE");
    for (const auto& c : cases) {
        restore("XDG_DATA_HOME", c.xdg ? std::optional<std::string>(c.xdg) : std::nullopt);
        restore("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
        auto got = app_data_dir();
        if (c.want) {
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(got->string(), c.want);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), "unknown path");
            // Without an argument set-up looks up the folder itself, so the same text must come
            // back from it.
            EXPECT_EQ(setup().error(), "unknown path");
        }
    }
    restore("XDG_DATA_HOME", xdg);
    restore("HOME", home);
    restore("USERPROFILE", profile);
}

}  // namespace
}  // namespace zorva::app
