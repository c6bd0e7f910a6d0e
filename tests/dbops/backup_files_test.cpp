// Backup file names, the check of a finished file, retention on temporary folders, the backup
// job and history commands over a store in memory, and the restore's gzip rule.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "db/dbops_catalogue.hpp"
#include "dbops/backup_commands.hpp"
#include "dbops/backup_run.hpp"
#include "dbops/builders.hpp"
#include "store_fixture.hpp"

namespace zorva::dbops {
namespace {

namespace fs = std::filesystem;

// Checks the parts of backup and restore that need no database server. The helpers build a
// throwaway folder and a gzip stream, the tests pass paths or a job's spec to the functions under
// test, and then compare the returned text or the names left in the folder. A file name carries
// engine, database and time, and retention and the clean-up of partial files both pick their files
// by it, so the naming cases underpin the deletion cases. The command tests work on a store in
// memory, and the restore test adds a loopback listener to prove that nothing connected.
struct TempDir {
    TempDir() {
        std::random_device rd;
        // Two random numbers in the name keep test processes that run side by side apart, since
        // create_directories would quietly accept a folder that already exists.
        path = fs::temp_directory_path() /
               ("zorva-backup-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string write(const std::string& name, const std::string& bytes) const {
        auto p = (path / name).string();
        // The stream is a temporary, so it is closed and flushed at the end of this statement and
        // the bytes are on disk before the path is returned. An empty string still creates the
        // file.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(path)) out.insert(e.path().filename().string());
        return out;
    }
    fs::path path;
};

std::string gzip_of(const std::string& text) {
    // compressBound allows for zlib's own short wrapper, while a gzip header and trailer take 18
    // bytes; the extra 64 cover that, so one deflate call with Z_FINISH can write the whole
    // stream.
    std::string out(compressBound(text.size()) + 64, '\0');
    // Zeroing the struct leaves zalloc, zfree and opaque null, which deflateInit2 reads as a
    // request for the default allocator.
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format.
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(BackupNames, FileNamesAndTheJobPattern) {
    // 2025-01-31T23:59:59Z
    const std::int64_t t = 1738367999;
    struct Row {
        DbEngine engine;
        std::optional<std::string> database;
        std::string name;
    };
    // Of the two dots in "../etc" only the first is encoded, giving %2E, then a plain dot, then
    // %2F for the slash; the dot inside "x.y" stays as it is.
    const Row rows[] = {
        {DbEngine::Postgres, std::nullopt, "postgres-all-20250131T235959Z.sql.gz"},
        {DbEngine::Mysql, "shop", "mysql-shop-20250131T235959Z.sql.gz"},
        {DbEngine::Mongodb, "app", "mongodb-app-20250131T235959Z.archive.gz"},
        {DbEngine::Redis, std::nullopt, "redis-all-20250131T235959Z.rdb"},
        // Separators, a leading dot, control characters and the escape itself are encoded.
        {DbEngine::Mysql, "../etc", "mysql-%2E.%2Fetc-20250131T235959Z.sql.gz"},
        {DbEngine::Mysql, "a\\b:c%d\ne", "mysql-a%5Cb%3Ac%25d%0Ae-20250131T235959Z.sql.gz"},
        {DbEngine::Mysql, "x.y", "mysql-x.y-20250131T235959Z.sql.gz"},
    };
    // Each name is checked in both directions, because a name the builder makes but the matcher
    // rejects would never be found again by the job that wrote it.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(backup_file_name(r.engine, r.database, t), r.name);
        EXPECT_TRUE(is_job_backup_name(r.name, r.engine, r.database));
    }
    // Distinct names never meet: "%2F" typed as a name stays apart from "/".
    EXPECT_NE(backup_database_part("a/b"), backup_database_part("a%2Fb"));

    const std::optional<std::string> shop = "shop";
    // Near misses for the job "shop": a database whose name merely begins with it, the name used
    // when no database is set, a partial file, a wrong extension, a timestamp with the letter l in
    // place of a digit, a free-form name and another engine.
    for (const char* other :
         {"mysql-shop-eu-20250131T235959Z.sql.gz", "mysql-all-20250131T235959Z.sql.gz",
          "mysql-shop-20250131T235959Z.sql.gz.partial", "mysql-shop-20250131T235959Z.rdb",
          "mysql-shop-2025013lT235959Z.sql.gz", "mysql-shop-notes.txt",
          "postgres-shop-20250131T235959Z.sql.gz"})
        EXPECT_FALSE(is_job_backup_name(other, DbEngine::Mysql, shop)) << other;
}

TEST(BackupCheck, EmptyShortCorruptAndTruncatedFilesFail) {
    TempDir dir;
    // The long run of x shrinks to a tiny stream, and the different ending gives the data a tail
    // that is not part of the run.
    const std::string good = gzip_of(std::string(200000, 'x') + "end");
    struct Row {
        std::string bytes;
        bool gz;
        std::string error;  // empty: passes
    };
    // One byte is too short for the two magic bytes, so it fails as a header; both bytes with
    // nothing after them pass that step and fail as truncated. Cutting four bytes removes just the
    // length field at the end of the trailer, so even a stream with complete data must fail. Two
    // gzip members in a row form a valid file.
    const Row rows[] = {
        {"", false, "the backup file is empty"},
        {"", true, "the backup file is empty"},
        {"R", false, ""},  // a snapshot is only checked for emptiness
        {"\x1f", true, "could not read the gzip header"},
        {"PK", true, "the file does not start with the gzip magic bytes"},
        {good, true, ""},
        {good + gzip_of("second member"), true, ""},
        // A header alone, or a stream cut short, is never a good backup.
        {"\x1f\x8b", true, "the gzip data ends before its end (truncated)"},
        {good.substr(0, good.size() / 2), true, "the gzip data ends before its end (truncated)"},
        {good.substr(0, good.size() - 4), true, "the gzip data ends before its end (truncated)"},
    };
    int i = 0;
    for (const auto& r : rows) {
        // The trace is taken before i is incremented in the next statement, so the number in a
        // failure message is also the number in the file's name.
        SCOPED_TRACE(i);
        auto path = dir.write("f" + std::to_string(i++), r.bytes);
        auto checked = check_backup_file(path, r.gz);
        if (r.error.empty())
            EXPECT_TRUE(checked) << checked.error();
        else
            EXPECT_EQ(checked ? std::string("passed") : checked.error(), r.error);
    }
    // A flipped byte inside the data breaks the checksum or the stream.
    std::string flipped = good;
    // A gzip member ends with a four-byte CRC-32 and a four-byte length, so the sixth byte from
    // the end lies in the CRC. XOR with a non-zero value is certain to change it.
    flipped[flipped.size() - 6] ^= 0x55;
    auto bad = check_backup_file(dir.write("flipped", flipped), true);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("the gzip data is corrupted")) << bad.error();
    EXPECT_FALSE(check_backup_file((dir.path / "missing").string(), true));
}

// Retention: files (name -> size in MiB), the job's count and cap, and the names left.
TEST(BackupRetention, CountAndSizeRules) {
    // The four names differ only in their date, so their alphabetical order is also their age: a
    // is the oldest and d the newest.
    const std::string a = "mysql-shop-20250101T000000Z.sql.gz",
                      b = "mysql-shop-20250102T000000Z.sql.gz",
                      c = "mysql-shop-20250103T000000Z.sql.gz",
                      d = "mysql-shop-20250104T000000Z.sql.gz";
    using Files = std::vector<std::pair<std::string, int>>;
    using Names = std::set<std::string>;
    struct Row {
        const char* what;
        Files files;
        std::int64_t retention;
        std::optional<std::int64_t> cap;
        Names left;
    };
    const Files four = {{a, 100}, {b, 200}, {c, 300}, {d, 400}};
    // In the worked example a count of 3 leaves b, c and d. With a cap of 600, d takes 400 and c
    // would bring the total to 700, so c goes; b must go too, although 400 + 200 would fit
    // exactly. In the last row 400 + 300 + 200 equals the cap of 900 and stays, so the cap is
    // inclusive. A cap of 2^44 MiB is 2^64 bytes, more than 64 bits can hold, and must not wrap
    // round to a small limit.
    const Row rows[] = {
        {"worked example", four, 3, 600, {d}},
        {"count only", four, 3, std::nullopt, {b, c, d}},
        {"count larger than the files", four, 10, std::nullopt, {a, b, c, d}},
        {"count 1", four, 1, std::nullopt, {d}},
        {"count 0 reads as 1", four, 0, std::nullopt, {d}},
        {"negative count reads as 1", four, -3, std::nullopt, {d}},
        {"cap 0 keeps the newest", four, 10, 0, {d}},
        {"newest larger than the cap stays alone", four, 10, 100, {d}},
        {"newest of size 0 lets the next be judged from 0",
         {{a, 1}, {b, 1}, {c, 2}, {d, 0}},
         10,
         0,
         {c, d}},
        {"cap at the no-limit mark", four, 10, std::int64_t{1} << 44, {a, b, c, d}},
        {"cap fits the three newest", four, 10, 900, {b, c, d}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        // Growing an empty file sets its size without writing data, so on file systems with sparse
        // files the 1000 MiB of a case take almost no disk space.
        for (const auto& [name, mib] : r.files)
            fs::resize_file(dir.write(name, ""), static_cast<std::uintmax_t>(mib) * 1048576u);
        // Never touched: other jobs, other engines, unrelated files, unfinished files.
        const Names others = {"mysql-shop-eu-20250101T000000Z.sql.gz",
                              "mysql-all-20250101T000000Z.sql.gz",
                              "postgres-shop-20250101T000000Z.sql.gz", "notes.txt",
                              "mysql-shop-20250105T000000Z.sql.gz.partial"};
        for (const auto& o : others) dir.write(o, "x");
        db::BackupJobSpec spec;
        spec.engine = "mysql";
        spec.database_name = "shop";
        spec.local_dest_dir = dir.path.string();
        spec.retention_count = r.retention;
        spec.max_total_mb = r.cap;
        // The second argument names the file just written, so the last entry of each row's list
        // has to be its newest file.
        prune_backups(spec, (dir.path / r.files.back().first).string());
        Names want = r.left;
        // The foreign files are added to the expected set, so one comparison catches both a file
        // deleted wrongly and one kept wrongly.
        want.insert(others.begin(), others.end());
        EXPECT_EQ(dir.names(), want);
    }
}

TEST(BackupRetention, TheFileJustWrittenIsNeverDeleted) {
    // A clock set back: the new file sorts oldest, yet it is the one kept.
    TempDir dir;
    dir.write("redis-all-20300101T000000Z.rdb", "old");
    auto fresh = dir.write("redis-all-20250101T000000Z.rdb", "new");
    db::BackupJobSpec spec;
    spec.engine = "redis";
    spec.local_dest_dir = dir.path.string();
    // With room for a single file, sorting by name alone would keep the one dated 2030 and delete
    // the backup that has just been made.
    spec.retention_count = 1;
    prune_backups(spec, fresh);
    EXPECT_EQ(dir.names(), std::set<std::string>{"redis-all-20250101T000000Z.rdb"});
}

TEST(RestoreFlag, GzipOnlyForTheExactExtension) {
    // The answers agree with std::filesystem's idea of an extension: ".gz" alone is a hidden file
    // without one, "..gz" does have one, and a dot in a folder's name does not count. Case
    // matters, so ".GZ" is not gzip.
    const std::pair<const char*, bool> rows[] = {
        {"/b/a.sql.gz", true}, {"/b/a.SQL.GZ", false}, {"/b/.gz", false},      {"/b/..", false},
        {"/b/x.tgz", false},   {"a.archive", false},   {"a.archive.gz", true}, {"/b.gz/a", false},
        {"/b/a.gzip", false},  {"/b/..gz", true},
    };
    for (const auto& [path, gz] : rows) EXPECT_EQ(restore_is_gzipped(path), gz) << path;
}

// A loopback listener standing in for the machine's SSH port: it only counts who came.
struct Listener {
    Listener() {
        // Non-blocking mode lets anyone_came answer at once when nobody has connected; a blocking
        // accept would hang the test in exactly the case it hopes for.
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, so the kernel picks a free one at bind, and
        // getsockname reads it back for the machine's row in the store.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
        EXPECT_EQ(::listen(fd, 8), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    bool anyone_came() const {
        // The kernel completes connections into the listen queue by itself, so one made earlier is
        // still found here even if the client has already gone. Each call takes one from the
        // queue.
        int c = ::accept(fd, nullptr, nullptr);
        if (c >= 0) ::close(c);
        return c >= 0;
    }
    int fd = -1;
    std::uint16_t port = 0;
};

TEST(Restore, RefusesAFileBeforeAnythingReachesTheMachine) {
    // A restore of a cut dump emptied the database (its DROP TABLE ran before gunzip met the
    // cut), and one of a FIFO never answered. Both are refused before the connection.
    testing::MemoryStore store;
    store.unlock();
    Listener machine;
    auto project = db::project_insert(*store.db, "r", "#000000");
    // The machine's SSH address is the listener, so any attempt to connect during a restore would
    // be seen there.
    auto vm = db::vm_insert(*store.db, project->id, "r", "127.0.0.1", machine.port, "ssh", {});
    auto cred =
        vault::store_credential(*store.db, store.vault, vm->id, "u", "p", "password", std::nullopt);
    auto target =
        db::db_target_insert(*store.db, vm->id, "mysql", "t", "127.0.0.1", 3306, cred->id);
    ASSERT_TRUE(target);

    TempDir dir;
    const std::string good = gzip_of(std::string(200000, 'x') + "end");
    std::string flipped = good;
    flipped[flipped.size() - 6] ^= 0x55;
    const auto fifo = (dir.path / "dump.sql.gz").string();
    // Opening a FIFO for reading normally waits for a writer, so the file's type has to be checked
    // first. Its name ends in .sql.gz so that the refusal cannot come from the extension.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string invalid = "the backup file looks incomplete or corrupted: ";
    std::stop_source stopped;
    // The stop is requested before any restore begins, so the cancelled case does not depend on
    // timing. Rows without a token of their own get an empty one, which never reports a stop.
    stopped.request_stop();
    struct Row {
        std::string path;
        std::string error;  // what the answer starts with
        std::stop_token stop = {};
    };
    const Row rows[] = {
        {fifo, "not a regular file: " + fifo},
        {dir.path.string(), "not a regular file: " + dir.path.string()},
        {dir.write("cut.sql.gz", good.substr(0, good.size() / 2)),
         invalid + "the gzip data ends before its end (truncated)"},
        {dir.write("flipped.sql.gz", flipped), invalid + "the gzip data is corrupted"},
        {dir.write("plain.sql.gz", "DROP TABLE t;"),
         invalid + "the file does not start with the gzip magic bytes"},
        // The program's exit during the check of a large file: it ends there.
        {dir.write("good.sql.gz", good), "command was cancelled", stopped.get_token()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        ConnectDeps deps{store.db, &store.vault, nullptr, r.stop};
        auto done = dbops_restore(
            deps, [](std::uint64_t) {}, target->id, "shop", r.path);
        ASSERT_FALSE(done);
        EXPECT_TRUE(done.error().starts_with(r.error)) << done.error();
        // Asked after every row rather than once at the end, so a connection is blamed on the file
        // that caused it.
        EXPECT_FALSE(machine.anyone_came());
    }
}

TEST(JobTemporaryFiles, NamesHoldTheJobAndTheCleanUpMatchesOnlyThem) {
    // Both after the step that chooses the folder $d (and the user $u).
    EXPECT_TRUE(build_job_mktemp_command(12).ends_with(
        "; umask 077 && mktemp \"$d\"/'zorva-job12-XXXXXXXXXX'"))
        << build_job_mktemp_command(12);
    EXPECT_TRUE(build_stale_temp_sweep_command(12).ends_with(
        "; find \"$d/\" -maxdepth 1 -type f -user \"$u\" \\( -name "
        "'zorva-cred-\?\?\?\?\?\?\?\?\?\?-\?\?\?\?\?\?\?\?\?\?' -o -name "
        "'zorva-job12-\?\?\?\?\?\?\?\?\?\?' \\) -mmin +1440 -exec rm -f -- {} +"))
        << build_stale_temp_sweep_command(12);
}

TEST(JobPartials, OnlyThisJobsPartialRegularFilesGo) {
    TempDir dir;
    db::BackupJobSpec spec;
    spec.engine = "mysql";
    spec.database_name = "shop";
    spec.local_dest_dir = dir.path.string();
    const std::set<std::string> kept = {
        "mysql-shop-20250101T000000Z.sql.gz",               // a finished backup
        "mysql-shop-eu-20250101T000000Z.sql.gz.partial",    // another job's
        "postgres-shop-20250101T000000Z.sql.gz.partial",    // another engine's
        "mysql-shop-20250101T000000Z.sql.gz.partial.keep",  // not a partial name
        "mysql-shop-notes.partial",                         // the operator's
        "mysql-shop-20250103T000000Z.sql.gz.partial",       // a link, not a file
    };
    // The name dated 20250103 is left out here because it becomes a symbolic link below, and
    // creating a link fails when the name is already taken.
    for (const auto& name : kept)
        if (!name.starts_with("mysql-shop-20250103")) dir.write(name, "x");
    // The link needs an existing regular file behind it: a check that follows links would then
    // take the link for a regular file and remove it.
    dir.write("target", "x");
    fs::create_symlink(dir.path / "target",
                       dir.path / "mysql-shop-20250103T000000Z.sql.gz.partial");
    dir.write("mysql-shop-20250101T000000Z.sql.gz.partial", "x");
    dir.write("mysql-shop-20250102T000000Z.sql.gz.partial", "x");
    remove_job_partials(spec);
    auto want = kept;
    want.insert("target");
    EXPECT_EQ(dir.names(), want);
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own store
// and the counts of jobs and runs below start from nothing.
class JobCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        store.unlock();
        target = store.target("mysql", store.ssh_credential());
    }
    testing::MemoryStore store;
    std::int64_t target = 0;
};

TEST_F(JobCommands, CreateUpdateDeleteAndTheirTexts) {
    auto& db = *store.db;
    // The folder is trimmed of more than ASCII blanks: U+00A0 is a no-break space, and the U+2003
    // used further down is an em space.
    auto job = dbops_create_backup_job(db, target, std::string(""), 3600, " \u00a0/tmp/b\t ", 5,
                                       std::nullopt);
    ASSERT_TRUE(job) << job.error();
    EXPECT_EQ(job->local_dest_dir, "/tmp/b");
    EXPECT_EQ(job->database_name, std::optional<std::string>(""));  // stored as sent
    EXPECT_TRUE(job->enabled);
    auto whole = dbops_create_backup_job(db, target, std::nullopt, 60, "/tmp/b", 1, 10);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->database_name);

    // A blank folder is refused on create and on update alike.
    EXPECT_EQ(dbops_create_backup_job(db, target, "x", 60, " \u2003 ", 1, std::nullopt).error(),
              "choose a local folder for backups");
    EXPECT_EQ(dbops_update_backup_job(db, job->id, true, 60, "  ", 1, std::nullopt).error(),
              "choose a local folder for backups");
    // The refused update must leave the stored row untouched, so the folder is still the one given
    // at creation.
    EXPECT_EQ(dbops_list_backup_jobs(db, target)->at(0).local_dest_dir, "/tmp/b");

    auto paused = dbops_update_backup_job(db, job->id, false, 7200, " /srv/b ", 3, 100);
    ASSERT_TRUE(paused) << paused.error();
    EXPECT_FALSE(paused->enabled);
    EXPECT_EQ(paused->local_dest_dir, "/srv/b");
    // An update takes no database, so the empty name from creation survives it and does not turn
    // into "no database".
    EXPECT_EQ(paused->database_name, std::optional<std::string>(""));
    EXPECT_EQ(dbops_update_backup_job(db, 999, true, 60, "/x", 1, std::nullopt).error(),
              "not found: backup job 999");
    // An unknown target surfaces as a database error on create, whereas an unknown job on update
    // or delete has a not-found text of its own.
    EXPECT_TRUE(dbops_create_backup_job(db, 999, "x", 60, "/x", 1, std::nullopt)
                    .error()
                    .starts_with("database error: "));

    EXPECT_EQ(dbops_list_backup_jobs(db, target)->size(), 2u);
    EXPECT_TRUE(dbops_list_backup_jobs(db, 999)->empty());
    EXPECT_TRUE(dbops_delete_backup_job(db, job->id));
    EXPECT_EQ(dbops_delete_backup_job(db, job->id).error(),
              fmt::format("not found: backup job {}", job->id));
    EXPECT_EQ(dbops_list_backup_jobs(db, target)->size(), 1u);
}

TEST_F(JobCommands, HistoryLimitAndOverview) {
    auto& db = *store.db;
    auto job = dbops_create_backup_job(db, target, "shop", 60, "/tmp/b", 1, std::nullopt);
    ASSERT_TRUE(job);
    // Two runs more than the largest answer of 500, so the rows for 500 and 100000 show a real cap
    // and not simply the end of the data.
    for (int i = 0; i < 502; ++i) ASSERT_TRUE(db::backup_run_start(db, job->id));
    // A missing limit means 50, and a given one is held between 1 and 500, so 0 gives one row.
    const std::pair<std::optional<std::uint32_t>, std::size_t> limits[] = {
        {std::nullopt, 50}, {0, 1}, {1, 1}, {500, 500}, {100000, 500}};
    for (const auto& [limit, rows] : limits)
        EXPECT_EQ(dbops_backup_history(db, job->id, limit)->size(), rows);
    EXPECT_TRUE(dbops_backup_history(db, 999, std::nullopt)->empty());

    auto runs = dbops_backup_history(db, job->id, 2);
    ASSERT_TRUE(db::backup_run_finish(db, runs->at(0).id, job->id, "error", std::nullopt,
                                      std::nullopt, std::string("boom")));
    ASSERT_TRUE(db::backup_run_finish(db, runs->at(1).id, job->id, "error", std::nullopt,
                                      std::nullopt, std::string("old")));
    auto o = dbops_backup_overview(db);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->total_targets, 1);
    EXPECT_EQ(o->total_jobs, 1);
    // Both failed runs belong to the same job, so they count once here but twice among the
    // failures. The 500 runs that were never finished count in neither figure.
    EXPECT_EQ(o->failing_jobs, 1);
    EXPECT_EQ(o->failures_last24h, 2);  // the 24-hour edge is the store's, tested there
}

}  // namespace
}  // namespace zorva::dbops
