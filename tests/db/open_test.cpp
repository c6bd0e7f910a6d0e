// Opening the store, its error texts, the poisoned lock and concurrent callers.
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "db/migrations.hpp"
#include "store_fixture.hpp"

namespace zorva::db::testing {
namespace {

// A second, plain connection for arranging or inspecting files outside the store.
std::int64_t raw_int(const std::filesystem::path& file, const std::string& sql,
                     const std::string& setup = "") {
    // sqlite3_open creates a file that does not exist yet, so callers can use this helper to make
    // a database as well as to inspect one.
    sqlite3* c = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &c), SQLITE_OK);
    // The setup runs before the query on the same connection, so a single call can arrange a file
    // and read from it.
    if (!setup.empty()) {
        EXPECT_EQ(sqlite3_exec(c, setup.c_str(), nullptr, nullptr, nullptr), 0);
    }
    sqlite3_stmt* st = nullptr;
    // Stays -1 when the query cannot be prepared or gives no row, which fails a caller expecting
    // zero or more.
    std::int64_t v = -1;
    if (sqlite3_prepare_v2(c, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        v = sqlite3_column_int64(st, 0);
    }
    // The statement has to go before the connection, because sqlite3_close refuses to close while
    // one is still open. Finalizing a null statement does nothing, so a failed prepare needs no
    // separate path.
    sqlite3_finalize(st);
    sqlite3_close(c);
    return v;
}

// Binary mode keeps the bytes as they are on disk, so two results can be compared to prove that a
// file was not touched.
std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DbOpen, CreatesMissingFoldersAndConfiguresTheConnection) {
    TempDir dir;
    // Neither a nor b exists in the new temporary folder, so opening has to create both levels.
    const auto file = dir.path() / "a" / "b" / "zorva.db";
    auto db = Db::open(file);
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(scalar(*db, "PRAGMA user_version"), 11);
    EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(scalar(*db, "PRAGMA synchronous"), 1);  // NORMAL
    EXPECT_EQ(text_of(*db, "PRAGMA journal_mode"), "wal");
    // SQLite adds sqlite_sequence by itself for AUTOINCREMENT columns, so it is left out and only
    // the schema's own 18 tables are counted.
    EXPECT_EQ(scalar(*db,
                     "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                     "name <> 'sqlite_sequence'"),
              18);
}

TEST(DbOpen, KeepsTheJournalModeWhereWalIsUnavailable) {
    // An in-memory database cannot use the write-ahead journal; opening still succeeds.
    auto db = Db::open(":memory:");
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_EQ(text_of(*db, "PRAGMA journal_mode"), "memory");
    EXPECT_EQ(scalar(*db, "PRAGMA user_version"), 11);
}

TEST(DbOpen, FolderThatCannotBeCreatedIsAnIoErrorAndCreatesNothing) {
    TempDir dir;
    // A regular file sits where a folder is needed, so creating the path fails whatever the
    // permissions are. The temporary stream closes at the end of the statement, which puts the
    // file in place before the store is opened.
    std::ofstream(dir.path() / "plain-file") << "x";
    const auto file = dir.path() / "plain-file" / "sub" / "zorva.db";
    auto db = Db::open(file);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, DbError::Kind::Io);
    // Only the prefix is fixed here, since the rest of the message comes from the system.
    EXPECT_TRUE(db.error().text().starts_with("io error: ")) << db.error().text();
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(DbOpen, PathThatIsNotUtf8IsRefusedBeforeAnythingIsCreated) {
    TempDir dir;
    // The byte 0xff cannot occur in valid UTF-8. File systems that take names as plain bytes would
    // accept it, so the refusal has to come before the folder is created.
    const auto folder = dir.path() / std::string("bad\xff");
    auto db = Db::open(folder / "zorva.db");
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, DbError::Kind::Sqlite);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(DbOpen, FileThatIsNotADatabaseIsRefusedAndLeftAlone) {
    TempDir dir;
    const auto file = dir.path() / "zorva.db";
    const std::string junk(4096, 'z');
    std::ofstream(file, std::ios::binary) << junk;
    auto db = Db::open(file);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().text(), "database error: file is not a database");
    // Refusing is not enough: the content must match byte for byte, so nothing may be written
    // before the file is known to be a database.
    EXPECT_EQ(slurp(file), junk);
}

TEST(DbOpen, NewerSchemaIsRefusedAndTheFileKeepsItsVersion) {
    TempDir dir;
    const auto file = dir.path() / "zorva.db";
    // Setting the version makes SQLite write the file, which gives a database at schema 12 without
    // tables. The query is there only because the helper needs one.
    raw_int(file, "SELECT 1", "PRAGMA user_version = 12");
    const std::string before = slurp(file);
    auto db = Db::open(file);
    ASSERT_FALSE(db);
    EXPECT_EQ(slurp(file), before);  // not even the journal-mode bytes of the header
    EXPECT_EQ(db.error().kind, DbError::Kind::SchemaTooNew);
    EXPECT_EQ(db.error().text(),
              "this database was written by a newer version of the app (schema 12, this build "
              "understands 11)");
    EXPECT_EQ(raw_int(file, "PRAGMA user_version"), 12);
    // No tables means that no migration ran before the refusal.
    EXPECT_EQ(raw_int(file, "SELECT COUNT(*) FROM sqlite_master"), 0);
}

TEST(DbOpen, NegativeSchemaVersionCountsAsZero) {
    TempDir dir;
    const auto file = dir.path() / "zorva.db";
    // SQLite stores user_version as a signed number, so a file can hold -3. It must not block
    // opening, and the migrations still have to end at 11.
    raw_int(file, "SELECT 1", "PRAGMA user_version = -3");
    auto db = Db::open(file);
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_EQ(scalar(*db, "PRAGMA user_version"), 11);
}

TEST(DbOpen, ReopeningACurrentFileKeepsItsRows) {
    TempDir dir;
    const auto file = dir.path() / "zorva.db";
    {
        // The inner scope destroys this store before the file is opened again, so the second one
        // reads what was really kept on disk.
        auto db = Db::open(file);
        ASSERT_TRUE(db);
        ASSERT_TRUE(project_insert(*db, "kept", "#000"));
    }
    auto db = Db::open(file);
    ASSERT_TRUE(db) << db.error().text();
    auto all = projects_all(*db);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ(all->front().name, "kept");
}

TEST(DbError, DisplayTexts) {
    struct Case {
        DbError error;
        std::string text;
    } cases[] = {
        {DbError::sqlite("no such table: x"), "database error: no such table: x"},
        {DbError::io(std::make_error_code(std::errc::permission_denied)),
         "io error: Permission denied"},
        {DbError::invalid_data("tags", "bad byte"), "invalid data in column `tags`: bad byte"},
        {DbError::lock_poisoned(), "database lock poisoned"},
        {DbError::not_found("project 3"), "not found: project 3"},
        {DbError::schema_too_new(12, 11),
         "this database was written by a newer version of the app (schema 12, this build "
         "understands 11)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.text(), c.text);
        // Both ways of getting the text must agree. The debug form only has to be non-empty here,
        // and one example is checked exactly below.
        EXPECT_EQ(to_string(c.error), c.text);
        EXPECT_FALSE(c.error.debug().empty());
    }
    EXPECT_EQ(DbError::schema_too_new(12, 11).debug(), "SchemaTooNew { found: 12, supported: 11 }");
}

TEST_F(StoreTest, PoisonedLockFailsEveryLaterOperation) {
    // The project is created before the lock is poisoned, so project_exists is later asked about a
    // real row and must still fail.
    const auto p = project();
    // The exception is thrown while the lock is held. It has to reach the caller unchanged and
    // also leave the lock marked as poisoned.
    EXPECT_THROW(
        (void)detail::DbAccess::locked(
            *db, [](sqlite3*) -> DbResult<void> { throw std::runtime_error("holder failed"); }),
        std::runtime_error);

    const std::string poisoned = "database lock poisoned";
    EXPECT_EQ(projects_all(*db).error().text(), poisoned);
    EXPECT_EQ(project_insert(*db, "x", "#fff").error().text(), poisoned);
    // This test creates no machine, yet the answer must be the lock error and not a missing row,
    // because the lock is checked first.
    EXPECT_EQ(vm_get(*db, 1).error().text(), poisoned);
    EXPECT_EQ(project_exists(*db, p).error().text(), poisoned);
    EXPECT_EQ(setting_get(*db, "k").error().text(), poisoned);
    // Still poisoned on a second round: the mark is never cleared.
    EXPECT_EQ(project_delete(*db, p).error().text(), poisoned);
    EXPECT_EQ(projects_all(*db).error().kind, DbError::Kind::LockPoisoned);
}

TEST_F(StoreTest, ConcurrentInsertsReadBackTheirOwnRows) {
    constexpr int PER_THREAD = 100;
    // Both threads share one store. If an insert and the read of its new row were not done under
    // one hold of the lock, a thread could get the other's row, and the name would differ. A
    // failed insert counts as a mismatch too.
    auto worker = [&](const std::string& prefix, int& mismatches) {
        for (int i = 0; i < PER_THREAD; ++i) {
            const std::string name = prefix + std::to_string(i);
            auto p = project_insert(*db, name, "#fff");
            if (!p || p->name != name) ++mismatches;
        }
    };
    // Each thread has its own counter, so neither needs to be atomic, and both are read only after
    // the joins.
    int bad_a = 0, bad_b = 0;
    std::thread a(worker, "a", std::ref(bad_a));
    std::thread b(worker, "b", std::ref(bad_b));
    a.join();
    b.join();
    EXPECT_EQ(bad_a + bad_b, 0);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM projects"), 2 * PER_THREAD);
}

}  // namespace
}  // namespace zorva::db::testing
