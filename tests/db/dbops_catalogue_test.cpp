// Database targets, logins, backup jobs, runs and the overview counts.
#include "db/dbops_catalogue.hpp"

#include "store_fixture.hpp"

namespace zorva::db::testing {
namespace {

// Fixture for the catalogue tests. Each test starts with one machine, one SSH credential on it and
// one mysql target that uses the credential, and then adds logins, jobs and runs through the
// functions under test. Results are checked on the returned values, by reading rows back, and by
// raw SQL where a row count or a start time matters. GoogleTest builds a new fixture object for
// each test, so an id reassigned in one test does not reach the next.
class Catalogue : public StoreTest {
  protected:
    // The base class goes first because the helpers and `db` come from it. The rest follows the
    // references: the credential needs the machine's id, and the target needs both.
    void SetUp() override {
        StoreTest::SetUp();
        vm_id = vm(project());
        cred_id = credential(vm_id);
        target_id = db_target_insert(*db, vm_id, "mysql", "main", "127.0.0.1", 3306, cred_id)->id;
    }

    // Adds a job to whatever `target_id` holds at the time of the call, so a test that reassigns
    // it steers later jobs to the new target. EXPECT is used because ASSERT cannot return from a
    // function with a value; a failed insert is recorded and gives -1.
    std::int64_t job(std::int64_t interval = 3600) {
        auto j = backup_job_insert(*db, target_id, "shop", interval, "/backups", 3, std::nullopt);
        EXPECT_TRUE(j) << j.error().text();
        return j ? j->id : -1;
    }

    std::int64_t vm_id = 0, cred_id = 0, target_id = 0;
};

TEST_F(Catalogue, TargetsReadBackAndListByName) {
    auto t = db_target_insert(*db, vm_id, "redis", "Cache", "10.0.0.5", 6379, std::nullopt);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->engine, "redis");
    EXPECT_EQ(t->host, "10.0.0.5");
    EXPECT_EQ(t->port, 6379);
    EXPECT_FALSE(t->ssh_credential_id);
    EXPECT_FALSE(t->created_at.empty());
    // "main" was inserted first by SetUp, so finding "Cache" at index 0 shows that the list is
    // ordered by name and not by insertion.
    auto listed = db_targets_for_vm(*db, vm_id).value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "Cache");  // upper case sorts first
    EXPECT_EQ(db_target_get(*db, target_id).value().ssh_credential_id, cred_id);

    // Each insert has one bad argument: an unknown engine, a missing machine, a missing
    // credential. The kind checked below shows that the refusal comes from the database itself.
    for (auto bad :
         {error_of(db_target_insert(*db, vm_id, "oracle", "x", "h", 1, std::nullopt)),
          error_of(db_target_insert(*db, vm_id + 100, "mysql", "x", "h", 1, std::nullopt)),
          error_of(db_target_insert(*db, vm_id, "mysql", "x", "h", 1, cred_id + 100))}) {
        ASSERT_TRUE(bad);
        EXPECT_EQ(bad->kind, DbError::Kind::Sqlite);
    }
    // The two good targets remain; the refused inserts left no row.
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM db_targets"), 2);
}

TEST_F(Catalogue, MissingRowsAreNotFoundWithTheirTexts) {
    // Each table gets its own absent id (77, 78, 79), so a text naming the wrong kind of row or
    // the wrong id fails. The update passes settings that are already in range, which leaves the
    // missing row as its only reason to fail.
    const std::pair<std::optional<DbError>, std::string> cases[] = {
        {error_of(db_target_get(*db, 77)), "not found: db target 77"},
        {error_of(db_target_delete(*db, 77)), "not found: db target 77"},
        {error_of(db_credential_get_stored(*db, 78)), "not found: db credential 78"},
        {error_of(db_credential_delete(*db, 78)), "not found: db credential 78"},
        {error_of(backup_job_get(*db, 79)), "not found: backup job 79"},
        {error_of(backup_job_spec(*db, 79)), "not found: backup job 79"},
        {error_of(backup_job_update(*db, 79, true, 60, "/x", 1, std::nullopt)),
         "not found: backup job 79"},
        {error_of(backup_job_delete(*db, 79)), "not found: backup job 79"},
    };
    for (const auto& [error, text] : cases) {
        ASSERT_TRUE(error) << text;
        EXPECT_EQ(error->text(), text);
    }
    // Updating an absent job must not create it.
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM db_backup_jobs"), 0);
}

TEST_F(Catalogue, LoginsListByIdAndTheFirstIsTheLowestId) {
    // A target without logins is a success holding an empty optional, not an error.
    EXPECT_FALSE(db_credential_first_for_target(*db, target_id).value());
    auto nobody = db_credential_insert(*db, target_id, std::nullopt, std::nullopt);
    ASSERT_TRUE(nobody);
    EXPECT_FALSE(nobody->username);
    auto second = db_credential_insert(*db, target_id, "app", Bytes{4, 2});
    ASSERT_TRUE(second);

    auto first = db_credential_first_for_target(*db, target_id).value();
    ASSERT_TRUE(first);
    // The lowest id wins even though this login has neither a name nor a secret.
    EXPECT_EQ(first->id, nobody->id);
    EXPECT_FALSE(first->encrypted_secret);
    auto listed = db_credentials_for_target(*db, target_id).value();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].username, "app");
    // Only logins that have a secret are returned here: one of the two listed above.
    auto with_secret = db_credentials_all_stored(*db).value();
    ASSERT_EQ(with_secret.size(), 1u);
    EXPECT_EQ(with_secret[0].encrypted_secret, (Bytes{4, 2}));
    EXPECT_FALSE(db_credential_insert(*db, target_id + 100, "x", std::nullopt));
}

TEST_F(Catalogue, JobSettingsAreClampedOnInsertAndUpdate) {
    // Inputs, then what must be stored. Interval has a floor of 60, retention and the cap a floor
    // of 1, so {59, -3, -5} becomes {60, 1, 1}. A cap of 0 becomes 1, while an absent cap stays
    // absent.
    struct Case {
        std::int64_t interval, retention;
        std::optional<std::int64_t> max_mb;
        std::int64_t want_interval, want_retention;
        std::optional<std::int64_t> want_max;
    } cases[] = {
        {0, 0, 0, 60, 1, 1},
        {59, -3, -5, 60, 1, 1},
        {60, 1, std::nullopt, 60, 1, std::nullopt},
        {61, 7, 10, 61, 7, 10},
        {-86400, 2, 1, 60, 2, 1},
    };
    const auto id = job();
    for (const auto& c : cases) {
        SCOPED_TRACE("interval " + std::to_string(c.interval));
        auto inserted = backup_job_insert(*db, target_id, std::nullopt, c.interval, "/b",
                                          c.retention, c.max_mb);
        ASSERT_TRUE(inserted);
        auto updated = backup_job_update(*db, id, false, c.interval, "/c", c.retention, c.max_mb);
        ASSERT_TRUE(updated);
        // Insert and update must clamp alike, so both results face the same expectations.
        for (const BackupJob& j : {*inserted, *updated}) {
            EXPECT_EQ(j.interval_secs, c.want_interval);
            EXPECT_EQ(j.retention_count, c.want_retention);
            EXPECT_EQ(j.max_total_mb, c.want_max);
        }
        EXPECT_TRUE(inserted->enabled);
        EXPECT_FALSE(updated->enabled);
        EXPECT_EQ(updated->local_dest_dir, "/c");
        EXPECT_EQ(updated->database_name, "shop");  // not touched by an update
    }
    EXPECT_EQ(backup_job_get(*db, id).value().max_total_mb, 1);  // last case set a cap of 1
    ASSERT_TRUE(backup_job_update(*db, id, true, 60, "/c", 1, std::nullopt));
    EXPECT_FALSE(backup_job_get(*db, id).value().max_total_mb);  // an absent cap removes it
}

TEST_F(Catalogue, SpecsJoinJobTargetAndMachine) {
    const auto enabled = job(120);
    const auto paused = job();
    ASSERT_TRUE(backup_job_update(*db, paused, false, 60, "/b", 1, std::nullopt));

    // A paused job can still be looked up by id; only the list of enabled specs below leaves it
    // out.
    auto spec = backup_job_spec(*db, paused);
    ASSERT_TRUE(spec) << spec.error().text();
    EXPECT_EQ(spec->target_id, target_id);
    EXPECT_EQ(spec->vm_id, vm_id);
    EXPECT_EQ(spec->vm_host, "10.0.0.1");
    EXPECT_EQ(spec->vm_port, 22);
    EXPECT_EQ(spec->ssh_credential_id, cred_id);
    EXPECT_EQ(spec->engine, "mysql");
    EXPECT_EQ(spec->db_host, "127.0.0.1");
    EXPECT_EQ(spec->db_port, 3306);
    EXPECT_EQ(spec->database_name, "shop");

    auto due = backup_job_specs_enabled(*db).value();
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].job_id, enabled);
    EXPECT_EQ(due[0].interval_secs, 120);

    // Losing the target's SSH credential pauses its jobs without deleting them.
    ASSERT_TRUE(credential_delete(*db, cred_id));
    EXPECT_TRUE(backup_job_specs_enabled(*db).value().empty());
    // The job row still exists, as the last check shows, so the text adds the reason after the
    // usual "not found" wording.
    EXPECT_EQ(error_of(backup_job_spec(*db, enabled)).value().text(),
              "not found: backup job " + std::to_string(enabled) +
                  ": its target's SSH credential was removed \xe2\x80\x94 choose one to "
                  "reconnect");
    EXPECT_TRUE(backup_job_get(*db, enabled));
}

TEST_F(Catalogue, RunsRecordStartAndFinishOnJobAndHistory) {
    const auto id = job();
    const auto run = backup_run_start(*db, id);
    ASSERT_TRUE(run);
    EXPECT_EQ(backup_job_get(*db, id).value().last_status, "running");
    auto history = backup_runs_for_job(*db, id, 50).value();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].status, "running");
    EXPECT_FALSE(history[0].finished_at);

    // Finishing takes the run's id and the job's id because it records the outcome on both rows.
    ASSERT_TRUE(backup_run_finish(*db, *run, id, "error", std::nullopt, std::nullopt,
                                  std::string(BACKUP_INTERRUPTED_TEXT)));
    EXPECT_EQ(backup_job_get(*db, id).value().last_error, BACKUP_INTERRUPTED_TEXT);
    const auto second = backup_run_start(*db, id).value();
    ASSERT_TRUE(backup_run_finish(*db, second, id, "ok", "/b/x.sql.gz", 1234, std::nullopt));

    auto j = backup_job_get(*db, id).value();
    EXPECT_EQ(j.last_status, "ok");
    EXPECT_FALSE(j.last_error);  // an ok run clears the previous failure
    EXPECT_TRUE(j.last_run_at);
    // Gives both runs the same start, so their order rests on the id alone and not on whether the
    // clock ticked between them.
    exec(*db, "UPDATE db_backup_history SET started_at = '2024-05-01T00:00:00Z'");
    history = backup_runs_for_job(*db, id, 50).value();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].id, second);  // same start second: higher id first
    EXPECT_EQ(history[0].local_path, "/b/x.sql.gz");
    EXPECT_EQ(history[0].size_bytes, 1234);
    EXPECT_TRUE(history[0].finished_at);
    EXPECT_EQ(backup_runs_for_job(*db, id, 1).value().size(), 1u);

    // Finishing a run whose rows are gone changes nothing and succeeds.
    ASSERT_TRUE(backup_job_delete(*db, id));
    EXPECT_TRUE(backup_run_finish(*db, second, id, "ok", std::nullopt, std::nullopt, std::nullopt));
}

TEST_F(Catalogue, RunStartForAMissingJobFailsOnTheHistoryInsert) {
    const auto id = job();
    auto r = backup_run_start(*db, id + 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "database error: FOREIGN KEY constraint failed");
    // The failed start left the existing job without a status.
    EXPECT_FALSE(backup_job_get(*db, id).value().last_status);
}

TEST_F(Catalogue, DeletesCascadeFromTargetAndMachine) {
    // The first pass removes the target but keeps the machine, so the second pass needs a new
    // target before it deletes the machine.
    for (bool via_machine : {false, true}) {
        SCOPED_TRACE(via_machine ? "machine" : "target");
        if (via_machine) {
            target_id = db_target_insert(*db, vm_id, "postgres", "pg", "h", 5432, std::nullopt)->id;
        }
        // With this login and the run below, all four tables hold a row before the delete, so the
        // zero counts prove the cascade.
        ASSERT_TRUE(db_credential_insert(*db, target_id, "u", Bytes{1}));
        ASSERT_TRUE(backup_run_start(*db, job()));
        ASSERT_TRUE(via_machine ? vm_delete(*db, vm_id) : db_target_delete(*db, target_id));
        for (const char* table :
             {"db_targets", "db_credentials", "db_backup_jobs", "db_backup_history"}) {
            EXPECT_EQ(scalar(*db, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
        }
    }
}

TEST_F(Catalogue, OverviewCountsFailuresOfTheLastDay) {
    // Removes the target made by SetUp, so the counts start from nothing.
    exec(*db, "DELETE FROM db_targets");
    auto empty = backup_overview(*db).value();
    EXPECT_EQ(empty.total_targets + empty.total_jobs + empty.failing_jobs + empty.failures_last24h,
              0);

    target_id = db_target_insert(*db, vm_id, "mysql", "m", "h", 3306, cred_id)->id;
    const auto failing = job();
    const auto running = job();
    // A job that never ran adds to the total only.
    job();
    const auto old_run = backup_run_start(*db, failing).value();
    ASSERT_TRUE(backup_run_finish(*db, old_run, failing, "error", std::nullopt, std::nullopt,
                                  std::string("boom")));
    // Moves the first failure to 25 hours ago, just outside the last day.
    exec(*db,
         "UPDATE db_backup_history SET started_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now', "
         "'-25 hours') WHERE id = " +
             std::to_string(old_run));
    const auto recent = backup_run_start(*db, failing).value();
    ASSERT_TRUE(backup_run_finish(*db, recent, failing, "error", std::nullopt, std::nullopt,
                                  std::string("boom")));
    ASSERT_TRUE(backup_run_start(*db, running));

    auto o = backup_overview(*db).value();
    EXPECT_EQ(o.total_targets, 1);
    EXPECT_EQ(o.total_jobs, 3);
    // Jobs are counted here, not runs: `failing` failed twice and counts once, and `running` does
    // not count.
    EXPECT_EQ(o.failing_jobs, 1);
    // Runs are counted here: of the two failures, only the recent one falls within 24 hours.
    EXPECT_EQ(o.failures_last24h, 1);
}

}  // namespace
}  // namespace zorva::db::testing
