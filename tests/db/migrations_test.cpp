// The schema steps: every starting version reaches the same schema, older rows survive, a
// failing step rolls back whole, and the references cascade as the schema says.
#include "db/migrations.hpp"

#include "db/dbops_catalogue.hpp"
#include "db/monitor_events.hpp"
#include "db/monitor_history.hpp"
#include "db/vault_queries.hpp"
#include "store_fixture.hpp"

namespace zorva::db::testing {
namespace {

// A plain connection that writes a file as an older build would have left it.
class RawFile {
  public:
    // Opens the file, creating it if it does not exist. EXPECT is used because ASSERT contains a
    // return statement that a constructor does not allow. Foreign keys are a setting of the
    // connection, not of the file, so they are switched on here.
    explicit RawFile(const std::filesystem::path& file) {
        EXPECT_EQ(sqlite3_open(file.c_str(), &c_), SQLITE_OK);
        run("PRAGMA foreign_keys = ON");
    }
    // Closing is part of the sequence: the tests let this object go out of scope before they open
    // the same file through Db.
    ~RawFile() { sqlite3_close(c_); }
    // sqlite3_exec runs every statement in the text, so a whole migration step or several inserts
    // can go in one call.
    void run(const std::string& sql) {
        char* msg = nullptr;
        ASSERT_EQ(sqlite3_exec(c_, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
            << sql << ": " << (msg ? msg : "");
    }
    // Runs the first `version` steps and records each one in user_version, the number kept in the
    // file itself: step i leaves i + 1. For version 0 nothing runs and the file stays without a
    // schema.
    void steps_up_to(std::size_t version) {
        for (std::size_t i = 0; i < version; ++i) {
            run(MIGRATIONS[i]);
            run("PRAGMA user_version = " + std::to_string(i + 1));
        }
    }

  private:
    sqlite3* c_ = nullptr;
};

// Turns the schema into sorted lines that can be compared between two files. The SQL text is
// included, so a difference in a column's type, default or position shows up. SQLite's automatic
// indexes have a NULL there, which would make the whole line NULL without the coalesce.
std::vector<std::string> schema_of(Db& db) {
    auto r = detail::DbAccess::locked(db, [](sqlite3* c) {
        return detail::query_list(
            c,
            "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || coalesce(sql, '') "
            "FROM sqlite_master ORDER BY type, name",
            &detail::read_text);
    });
    EXPECT_TRUE(r);
    return r ? *r : std::vector<std::string>{};
}

TEST(Migrations, FreshFileHasEighteenTablesAndTwelveNamedIndexes) {
    TempDir dir;
    auto db = Db::open(dir.path() / "zorva.db");
    ASSERT_TRUE(db);
    // sqlite_sequence is left out because SQLite creates it by itself for AUTOINCREMENT columns.
    EXPECT_EQ(scalar(*db,
                     "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                     "name <> 'sqlite_sequence'"),
              18);
    // The pattern leaves out the indexes SQLite makes for UNIQUE and PRIMARY KEY constraints,
    // whose names start with sqlite_autoindex.
    EXPECT_EQ(scalar(*db,
                     "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                     "name LIKE 'idx_%'"),
              12);
}

TEST(Migrations, EveryStartingVersionReachesTheSameSchema) {
    TempDir ref_dir;
    auto reference = Db::open(ref_dir.path() / "zorva.db");
    ASSERT_TRUE(reference);
    const auto expected = schema_of(*reference);

    // The upper end is included: from 0 every step has to run, and from MIGRATIONS.size() none is
    // left and opening must change nothing.
    for (std::size_t start = 0; start <= MIGRATIONS.size(); ++start) {
        SCOPED_TRACE("starting at version " + std::to_string(start));
        TempDir dir;
        const auto file = dir.path() / "zorva.db";
        // The temporary is destroyed at the end of this statement, so its connection is closed
        // before Db opens the file.
        RawFile(file).steps_up_to(start);
        auto db = Db::open(file);
        ASSERT_TRUE(db) << db.error().text();
        // The number is written out, so adding a step means raising it here as well.
        EXPECT_EQ(scalar(*db, "PRAGMA user_version"), 11);
        EXPECT_EQ(schema_of(*db), expected);
    }
}

TEST(Migrations, RowsOfAVersionOneFileSurviveEveryLaterStep) {
    TempDir dir;
    const auto file = dir.path() / "zorva.db";
    {
        RawFile raw(file);
        raw.steps_up_to(1);
        // Names only columns that exist at version 1; everything added by later steps has to be
        // filled in by those steps.
        raw.run(
            "INSERT INTO projects (id, name) VALUES (1, 'old');"
            "INSERT INTO vms (id, project_id, name, host, tags) VALUES (1, 1, 'web', 'h', "
            "'[\"a\"]');"
            "INSERT INTO credentials (id, vm_id, username, encrypted_secret, secret_type) "
            "VALUES (1, 1, 'root', x'0102', 'password');"
            "INSERT INTO vault_meta (id, salt, verifier) VALUES (1, x'aa', x'bb');"
            "INSERT INTO known_hosts (host, port, key_type, key_data) VALUES ('h', 22, "
            "'ssh-ed25519', 'AAAA');");
    }
    auto db = Db::open(file);
    ASSERT_TRUE(db) << db.error().text();

    // The rows are read with the current query functions, so each column they select must be
    // readable in a row that was written before it existed.
    auto vm = vm_get(*db, 1);
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->tags, std::vector<std::string>{"a"});
    auto cred = credential_get_stored(*db, 1);
    ASSERT_TRUE(cred);
    EXPECT_EQ(cred->encrypted_secret, (Bytes{1, 2}));
    EXPECT_FALSE(cred->encrypted_passphrase);
    EXPECT_TRUE(known_host_get(*db, "h", 22).value());

    // The step-2 columns arrive with the defaults an older vault is recognised by.
    auto meta = vault_meta_get(*db);
    ASSERT_TRUE(meta && *meta);
    EXPECT_EQ((*meta)->salt, Bytes{0xaa});
    EXPECT_EQ((*meta)->kdf_version, 1u);
    EXPECT_EQ((*meta)->m_cost, 19456u);
    EXPECT_EQ((*meta)->t_cost, 2u);
    EXPECT_EQ((*meta)->p_cost, 1u);
    // These two columns get no default: an older vault has no wrapped key, and an empty value says
    // so.
    EXPECT_FALSE((*meta)->wrapped_dek);
    EXPECT_FALSE((*meta)->dek_check);
}

TEST(Migrations, StepTenStampsOlderEventsAndRollupsWithTheMachinesProject) {
    TempDir dir;
    const auto file = dir.path() / "zorva.db";
    {
        RawFile raw(file);
        // Stops just before step 10, so the events and rollups below are written without a
        // project.
        raw.steps_up_to(9);
        raw.run(
            "INSERT INTO projects (id, name) VALUES (1, 'one'), (2, 'two');"
            "INSERT INTO vms (id, project_id, name, host) VALUES (10, 1, 'a', 'h'), "
            "(20, 2, 'b', 'h');"
            "INSERT INTO vm_events (vm_id, ts, kind, severity, title) VALUES "
            "(10, '2024-05-01T00:00:00Z', 'drift', 'info', 't'), "
            "(20, '2024-05-01T00:00:00Z', 'drift', 'info', 't');"
            "INSERT INTO daily_rollups (vm_id, day, samples) VALUES (10, '2024-05-01', 1), "
            "(20, '2024-05-01', 2);");
    }
    auto db = Db::open(file);
    ASSERT_TRUE(db) << db.error().text();
    // The two machines belong to different projects, so stamping every row with the same project
    // would fail one of these checks.
    EXPECT_EQ(scalar(*db, "SELECT project_id FROM vm_events WHERE vm_id = 10"), 1);
    EXPECT_EQ(scalar(*db, "SELECT project_id FROM vm_events WHERE vm_id = 20"), 2);
    EXPECT_EQ(scalar(*db, "SELECT project_id FROM daily_rollups WHERE vm_id = 10"), 1);
    EXPECT_EQ(scalar(*db, "SELECT project_id FROM daily_rollups WHERE vm_id = 20"), 2);
    // Both rollups are for the same day, so only the project separates them: asking for project 2
    // must give the row with 2 samples and not the one with 1.
    auto may = rollups_for_month(*db, 2, "2024-05");
    ASSERT_TRUE(may);
    ASSERT_EQ(may->size(), 1u);
    EXPECT_EQ(may->front().samples, 2);
}

TEST(Migrations, FailingStepRollsBackWholeAndKeepsEarlierSteps) {
    TempDir dir;
    const auto file = dir.path() / "zorva.db";
    {
        RawFile raw(file);
        // At version 1 the vault table has the columns id, salt and verifier. The one added by
        // hand makes four, the count expected at the end.
        raw.steps_up_to(1);
        // Hand-made change that makes the last statement of step 2 fail.
        raw.run("ALTER TABLE vault_meta ADD COLUMN dek_check BLOB");
    }
    auto db = Db::open(file);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().text(), "database error: duplicate column name: dek_check");

    // Uses a plain connection, because Db::open would try the failing step again and give no store
    // to query.
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &c), SQLITE_OK);
    // Returns the first column of the first row. The statement has to be finalized each time,
    // since sqlite3_close refuses to close a connection that still has one.
    auto count = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(c, sql, -1, &st, nullptr);
        sqlite3_step(st);
        const auto v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    };
    // The version stays at the last completed step, so the next open starts again at step 2.
    EXPECT_EQ(count("PRAGMA user_version"), 1);
    // None of the five statements before the failing one stayed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pragma_table_info('vault_meta')"), 4);
    sqlite3_close(c);
}

TEST_F(StoreTest, DeletingAProjectTakesEverythingBelowItAndLeavesUnlinkedTables) {
    const auto p = project();
    const auto v = vm(p);
    // From here on the test puts rows below the project, some of them several links away: a backup
    // run hangs on a job, the job on a target, the target on the machine and the machine on the
    // project.
    const auto cred = credential(v);
    ASSERT_TRUE(monitor_config_upsert(*db, v, true, cred, 60));
    MetricSample sample;
    sample.vm_id = v;
    sample.ts = "2024-05-01T00:00:00Z";
    ASSERT_TRUE(sample_insert(*db, sample));
    ASSERT_TRUE(fingerprint_put(*db, v, "keys", "k"));
    ASSERT_TRUE(event_insert(*db, v, "drift", "info", "t", ""));
    ASSERT_TRUE(login_source_record(*db, v, "root", "10.0.0.0/24"));
    ASSERT_TRUE(rollups_refresh(*db, v, "2024-01-01"));
    ASSERT_TRUE(security_score_record(*db, v, 50.0, 1, 2, 14));
    ASSERT_TRUE(security_override_upsert(*db, v, "ssh_root", ""));
    auto t = db_target_insert(*db, v, "mysql", "db", "127.0.0.1", 3306, cred);
    ASSERT_TRUE(t);
    ASSERT_TRUE(db_credential_insert(*db, t->id, "u", std::nullopt));
    auto job = backup_job_insert(*db, t->id, std::nullopt, 3600, "/tmp", 3, std::nullopt);
    ASSERT_TRUE(job);
    ASSERT_TRUE(backup_run_start(*db, job->id));
    // Host keys are stored by host and port and settings by key, with no reference to a project or
    // machine, so these two rows must stay.
    ASSERT_TRUE(known_host_upsert(*db, "10.0.0.1", 22, "ssh-ed25519", "AAAA"));
    ASSERT_TRUE(setting_upsert(*db, "k", "v"));

    // Only the project is deleted by name; the foreign keys have to carry the deletion down
    // through every level.
    ASSERT_TRUE(project_delete(*db, p));

    for (const char* table :
         {"vms", "credentials", "vm_monitoring", "metric_samples", "vm_fingerprints", "vm_events",
          "vm_login_sources", "daily_rollups", "security_score_history", "security_overrides",
          "db_targets", "db_credentials", "db_backup_jobs", "db_backup_history"}) {
        // A table name cannot be a bound parameter, so the statement is put together from the
        // fixed names above.
        EXPECT_EQ(scalar(*db, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM known_hosts"), 1);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM settings"), 1);
}

TEST_F(StoreTest, DeletingACredentialClearsTheReferencesToIt) {
    const auto v = vm(project());
    const auto cred = credential(v);
    // Two different tables refer to the same credential, and the deletion has to reach both
    // references.
    ASSERT_TRUE(monitor_config_upsert(*db, v, true, cred, 60));
    auto t = db_target_insert(*db, v, "redis", "cache", "127.0.0.1", 6379, cred);
    ASSERT_TRUE(t);

    ASSERT_TRUE(credential_delete(*db, cred));

    auto cfg = monitor_config_for_vm(*db, v);
    // The monitoring row must still exist: losing a credential empties the link to it, while
    // losing the machine removes the row itself.
    ASSERT_TRUE(cfg && *cfg);
    EXPECT_FALSE((*cfg)->credential_id);
    auto target = db_target_get(*db, t->id);
    ASSERT_TRUE(target);
    // The target likewise stays, without its SSH credential.
    EXPECT_FALSE(target->ssh_credential_id);
}

}  // namespace
}  // namespace zorva::db::testing
