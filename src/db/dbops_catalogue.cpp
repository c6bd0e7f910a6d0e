// Database targets, their logins, backup jobs, backup runs and the overview counts.
#include "db/dbops_catalogue.hpp"

#include <string>

#include "db/statement.hpp"

namespace zorva::db {

using detail::change_by_id;
using detail::DbAccess;
using detail::done;
using detail::execute;
using detail::found_or;
using detail::query_list;
using detail::query_one;
using detail::query_opt;
using detail::Row;

namespace {

// Each operation makes one DbAccess::locked call and runs its SQL inside the lambda on the single
// shared connection. Rows become records through the read_ functions, which take columns by
// position from the SELECT texts below, so the two must change together. Inserts and job updates
// read the row back before the lock is released. The two status columns are kept in step by the
// run operations: backup_run_start marks job and run as running, backup_run_finish closes both,
// and backup_runs_interrupt_all_running closes what was left open. The overview counts are taken
// from the same columns.
constexpr const char* TARGET_SELECT =
    "SELECT id, vm_id, engine, name, host, port, ssh_credential_id, created_at FROM db_targets ";
// Includes the encrypted secret. Queries that list logins for display spell out their own shorter
// column list instead.
constexpr const char* STORED_DB_CREDENTIAL_SELECT =
    "SELECT id, target_id, username, encrypted_secret FROM db_credentials ";
constexpr const char* JOB_SELECT =
    "SELECT id, target_id, database_name, enabled, interval_secs, local_dest_dir, "
    "retention_count, max_total_mb, last_run_at, last_status, last_error, created_at "
    "FROM db_backup_jobs ";
constexpr const char* RUN_SELECT =
    "SELECT id, job_id, started_at, finished_at, status, local_path, size_bytes, error "
    "FROM db_backup_history ";
// The inner joins drop a job whose target or machine row does not exist. The SSH credential is
// read from the target without a join, so a job whose target has a NULL credential still comes
// back, and read_spec sees the NULL.
constexpr const char* SPEC_SELECT =
    "SELECT j.id, t.id, v.id, v.host, v.port, t.ssh_credential_id, t.engine, t.host, t.port, "
    "j.database_name, j.local_dest_dir, j.retention_count, j.max_total_mb, j.interval_secs "
    "FROM db_backup_jobs j JOIN db_targets t ON t.id = j.target_id "
    "JOIN vms v ON v.id = t.vm_id ";

// The indexes follow the column order of TARGET_SELECT, and the braces fill DbTarget in its field
// order. A new column has to be placed in both.
DbTarget read_target(Row& r) {
    return {r.i64(0), r.i64(1), r.text(2), r.text(3), r.text(4), r.u16(5), r.opt_i64(6), r.text(7)};
}

// Expects the three-column SELECT without the secret, not STORED_DB_CREDENTIAL_SELECT.
DbCredential read_db_credential(Row& r) {
    return {r.i64(0), r.i64(1), r.opt_text(2)};
}

StoredDbCredential read_stored_db_credential(Row& r) {
    return {r.i64(0), r.i64(1), r.opt_text(2), r.opt_blob(3)};
}

// Columns 2 and 7 to 10 may be NULL. The last_ columns stay unset until a run touches the job,
// since backup_job_insert does not write them.
BackupJob read_job(Row& r) {
    BackupJob j;
    j.id = r.i64(0);
    j.target_id = r.i64(1);
    j.database_name = r.opt_text(2);
    j.enabled = r.boolean(3);
    j.interval_secs = r.i64(4);
    j.local_dest_dir = r.text(5);
    j.retention_count = r.i64(6);
    j.max_total_mb = r.opt_i64(7);
    j.last_run_at = r.opt_text(8);
    j.last_status = r.opt_text(9);
    j.last_error = r.opt_text(10);
    j.created_at = r.text(11);
    return j;
}

BackupRun read_run(Row& r) {
    return {r.i64(0),  r.i64(1),      r.text(2),    r.opt_text(3),
            r.text(4), r.opt_text(5), r.opt_i64(6), r.opt_text(7)};
}

// The credential id stays optional here so that a removed credential can be told apart
// from a missing job.
struct SpecRow {
    BackupJobSpec spec;
    // Needed because ssh_credential_id in the spec is a plain integer and cannot itself express a
    // missing credential.
    bool has_credential = false;
};

// Reads the fourteen columns of SPEC_SELECT, which come from three tables. Columns 2 to 4 describe
// the machine and 6 to 8 the database on it, so the two host and port pairs must not be swapped.
SpecRow read_spec(Row& r) {
    SpecRow out;
    BackupJobSpec& s = out.spec;
    s.job_id = r.i64(0);
    s.target_id = r.i64(1);
    s.vm_id = r.i64(2);
    s.vm_host = r.text(3);
    s.vm_port = r.u16(4);
    const auto cred = r.opt_i64(5);
    out.has_credential = cred.has_value();
    // A NULL credential becomes 0 here, and has_credential is what tells it apart from a real id.
    s.ssh_credential_id = cred.value_or(0);
    s.engine = r.text(6);
    s.db_host = r.text(7);
    s.db_port = r.u16(8);
    s.database_name = r.opt_text(9);
    s.local_dest_dir = r.text(10);
    s.retention_count = r.i64(11);
    s.max_total_mb = r.opt_i64(12);
    s.interval_secs = r.i64(13);
    return out;
}

// Drops has_credential, which a list of plain specs has no place for. The enabled query filters
// NULL credentials out beforehand; in backup_job_specs_all a spec without a credential carries the
// id 0.
BackupJobSpec read_enabled_spec(Row& r) {
    return read_spec(r).spec;
}

struct JobSettings {
    std::int64_t interval_secs;
    std::int64_t retention_count;
    std::optional<std::int64_t> max_total_mb;
};

// Raises values below their minimum and leaves larger ones alone. An interval of 5, a retention of
// 0 and a cap of -3 come out as 60, 1 and 1; 3600, 7 and no cap come out unchanged.
JobSettings clamp_job(std::int64_t interval, std::int64_t retention,
                      std::optional<std::int64_t> max_mb) {
    if (interval < MIN_BACKUP_INTERVAL_SECS) interval = MIN_BACKUP_INTERVAL_SECS;
    if (retention < 1) retention = 1;
    // The presence test comes first because an empty optional must not be dereferenced. No cap
    // stays no cap and is not turned into 1.
    if (max_mb && *max_mb < 1) max_mb = 1;
    return {interval, retention, max_mb};
}

}  // namespace

// ---- targets ----

DbResult<DbTarget> db_target_get(Db& db, std::int64_t id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // query_opt reports a missing row as an empty optional, and found_or turns that into
        // NotFound with the text "db target" and the id.
        return found_or(
            query_opt(c, std::string(TARGET_SELECT) + "WHERE id = ?1", &read_target, id),
            "db target", id);
    });
}

DbResult<std::vector<DbTarget>> db_targets_for_vm(Db& db, std::int64_t vm_id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return query_list(c, std::string(TARGET_SELECT) + "WHERE vm_id = ?1 ORDER BY name",
                          &read_target, vm_id);
    });
}

DbResult<DbTarget> db_target_insert(Db& db, std::int64_t vm_id, std::string_view engine,
                                    std::string_view name, std::string_view host,
                                    std::uint16_t port,
                                    std::optional<std::int64_t> ssh_credential_id) {
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<DbTarget> {
        auto n = execute(c,
                         "INSERT INTO db_targets (vm_id, engine, name, host, port, "
                         "ssh_credential_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                         vm_id, engine, name, host, port, ssh_credential_id);
        if (!n) return fail(n.error());
        // The row is read back because the id and created_at are not among the inserted values.
        // sqlite3_last_insert_rowid belongs to the connection, so it must be read under the same
        // lock as the INSERT; another thread's insert in between would change it.
        return query_one(c, std::string(TARGET_SELECT) + "WHERE id = ?1", &read_target,
                         sqlite3_last_insert_rowid(c));
    });
}

DbResult<void> db_target_delete(Db& db, std::int64_t id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // The id is passed twice: first to name the record in the error, then as the value bound
        // to ?1.
        return change_by_id(c, "DELETE FROM db_targets WHERE id = ?1", "db target", id, id);
    });
}

// ---- database logins ----

DbResult<StoredDbCredential> db_credential_get_stored(Db& db, std::int64_t id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return found_or(query_opt(c, std::string(STORED_DB_CREDENTIAL_SELECT) + "WHERE id = ?1",
                                  &read_stored_db_credential, id),
                        "db credential", id);
    });
}

DbResult<std::vector<DbCredential>> db_credentials_for_target(Db& db, std::int64_t target_id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // The encrypted secret is left out of the SELECT, so listing logins never loads it.
        return query_list(c,
                          "SELECT id, target_id, username FROM db_credentials "
                          "WHERE target_id = ?1 ORDER BY id",
                          &read_db_credential, target_id);
    });
}

// Both the login name and the secret may be absent. A login stored without a secret is skipped
// later by db_credentials_all_stored.
DbResult<DbCredential> db_credential_insert(Db& db, std::int64_t target_id,
                                            const std::optional<std::string>& username,
                                            const std::optional<Bytes>& encrypted_secret) {
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<DbCredential> {
        auto n = execute(c,
                         "INSERT INTO db_credentials (target_id, username, encrypted_secret) "
                         "VALUES (?1, ?2, ?3)",
                         target_id, username, encrypted_secret);
        if (!n) return fail(n.error());
        // Answers with the form without the secret, although the caller has just supplied one.
        return query_one(c, "SELECT id, target_id, username FROM db_credentials WHERE id = ?1",
                         &read_db_credential, sqlite3_last_insert_rowid(c));
    });
}

DbResult<void> db_credential_delete(Db& db, std::int64_t id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return change_by_id(c, "DELETE FROM db_credentials WHERE id = ?1", "db credential", id, id);
    });
}

DbResult<std::vector<StoredDbCredential>> db_credentials_all_stored(Db& db) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // Without an ORDER BY the order of the rows is unspecified, so callers must go by the id
        // in each record.
        return query_list(
            c, std::string(STORED_DB_CREDENTIAL_SELECT) + "WHERE encrypted_secret IS NOT NULL",
            &read_stored_db_credential);
    });
}

DbResult<std::optional<StoredDbCredential>> db_credential_first_for_target(Db& db,
                                                                           std::int64_t target_id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // There is no found_or here, so a target without logins is a successful empty result and
        // an error means that the query itself failed.
        return query_opt(
            c,
            std::string(STORED_DB_CREDENTIAL_SELECT) + "WHERE target_id = ?1 ORDER BY id LIMIT 1",
            &read_stored_db_credential, target_id);
    });
}

// ---- backup jobs ----

DbResult<BackupJob> backup_job_get(Db& db, std::int64_t id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return found_or(query_opt(c, std::string(JOB_SELECT) + "WHERE id = ?1", &read_job, id),
                        "backup job", id);
    });
}

DbResult<std::vector<BackupJob>> backup_jobs_for_target(Db& db, std::int64_t target_id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return query_list(c, std::string(JOB_SELECT) + "WHERE target_id = ?1 ORDER BY id",
                          &read_job, target_id);
    });
}

DbResult<BackupJob> backup_job_insert(Db& db, std::int64_t target_id,
                                      const std::optional<std::string>& database_name,
                                      std::int64_t interval_secs, std::string_view local_dest_dir,
                                      std::int64_t retention_count,
                                      std::optional<std::int64_t> max_total_mb) {
    // Clamping happens before the lock is taken, and the stored row holds the clamped values. A
    // caller that asks for 30 seconds gets back a job with 60 and should show that one.
    const JobSettings s = clamp_job(interval_secs, retention_count, max_total_mb);
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<BackupJob> {
        // enabled, created_at and the last_ columns are not set here and take the table's
        // defaults. The query below brings them into the answer.
        auto n = execute(c,
                         "INSERT INTO db_backup_jobs (target_id, database_name, interval_secs, "
                         "local_dest_dir, retention_count, max_total_mb) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                         target_id, database_name, s.interval_secs, local_dest_dir,
                         s.retention_count, s.max_total_mb);
        if (!n) return fail(n.error());
        return query_one(c, std::string(JOB_SELECT) + "WHERE id = ?1", &read_job,
                         sqlite3_last_insert_rowid(c));
    });
}

// Changes the settings of a job but not its target or database name. Each listed column is
// overwritten, so an absent cap removes an earlier one rather than keeping it.
DbResult<BackupJob> backup_job_update(Db& db, std::int64_t id, bool enabled,
                                      std::int64_t interval_secs, std::string_view local_dest_dir,
                                      std::int64_t retention_count,
                                      std::optional<std::int64_t> max_total_mb) {
    const JobSettings s = clamp_job(interval_secs, retention_count, max_total_mb);
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<BackupJob> {
        // The first id goes into the error text; the one at the end is bound to ?6. The values
        // after the first id must stand in the order of ?1 to ?6.
        auto r = change_by_id(c,
                              "UPDATE db_backup_jobs SET enabled = ?1, interval_secs = ?2, "
                              "local_dest_dir = ?3, retention_count = ?4, max_total_mb = ?5 "
                              "WHERE id = ?6",
                              "backup job", id, enabled, s.interval_secs, local_dest_dir,
                              s.retention_count, s.max_total_mb, id);
        if (!r) return fail(r.error());
        return query_one(c, std::string(JOB_SELECT) + "WHERE id = ?1", &read_job, id);
    });
}

DbResult<void> backup_job_delete(Db& db, std::int64_t id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return change_by_id(c, "DELETE FROM db_backup_jobs WHERE id = ?1", "backup job", id, id);
    });
}

// Fails with NotFound in two cases that differ by message: no row for the job, or a row whose
// target has no SSH credential. Callers that must tell them apart cannot do so by the error kind.
DbResult<BackupJobSpec> backup_job_spec(Db& db, std::int64_t job_id) {
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<BackupJobSpec> {
        auto row =
            found_or(query_opt(c, std::string(SPEC_SELECT) + "WHERE j.id = ?1", &read_spec, job_id),
                     "backup job", job_id);
        if (!row) return fail(row.error());
        // Must be tested before the spec is handed out, since its ssh_credential_id is 0 in this
        // case. For job 7 the message starts with "backup job 7: its target's SSH credential was
        // removed".
        if (!row->has_credential) {
            return fail(DbError::not_found(
                "backup job " + std::to_string(job_id) +
                ": its target's SSH credential was removed \u2014 choose one to reconnect"));
        }
        // The spec is a member of the local result, so it would be copied without the explicit
        // move.
        return std::move(row->spec);
    });
}

DbResult<std::vector<BackupJobSpec>> backup_job_specs_enabled(Db& db) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // The credential condition is what allows read_enabled_spec to ignore the flag: no row
        // that passes it has a NULL credential.
        return query_list(c,
                          std::string(SPEC_SELECT) +
                              "WHERE j.enabled = 1 AND t.ssh_credential_id IS NOT NULL "
                              "ORDER BY j.id",
                          &read_enabled_spec);
    });
}

DbResult<std::vector<BackupJobSpec>> backup_job_specs_all(Db& db) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // SPEC_SELECT does not read the enabled column, so the result does not show which jobs are
        // paused.
        return query_list(c, std::string(SPEC_SELECT) + "ORDER BY j.id", &read_enabled_spec);
    });
}

// ---- backup runs ----

DbResult<std::int64_t> backup_run_start(Db& db, std::int64_t job_id) {
    // Marks the job first and then adds the run. The job's last_run_at is left alone here;
    // backup_run_finish sets it, so it holds the time a run ended.
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<std::int64_t> {
        auto n =
            execute(c, "UPDATE db_backup_jobs SET last_status = 'running' WHERE id = ?1", job_id);
        if (!n) return fail(n.error());
        // The time is UTC in a fixed-width form with whole seconds. Text in this form sorts in
        // time order, which the run list and the overview count rely on.
        n = execute(c,
                    "INSERT INTO db_backup_history (job_id, started_at, status) "
                    "VALUES (?1, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), 'running')",
                    job_id);
        if (!n) return fail(n.error());
        // SQLite's row id type and std::int64_t can be different built-in types of the same width,
        // hence the cast.
        return static_cast<std::int64_t>(sqlite3_last_insert_rowid(c));
    });
}

DbResult<std::int64_t> backup_runs_interrupt_all_running(Db& db) {
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<std::int64_t> {
        // Clears path and size as well, so an interrupted run does not point to a file as if it
        // had a finished dump.
        auto n = execute(c,
                         "UPDATE db_backup_history SET finished_at = "
                         "strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), status = 'error', "
                         "local_path = NULL, size_bytes = NULL, error = ?1 "
                         "WHERE status = 'running'",
                         BACKUP_INTERRUPTED_TEXT);
        if (!n) return fail(n.error());
        // Jobs are found by their own last_status, not through the runs just changed. Their
        // last_run_at keeps its earlier value.
        auto jobs = execute(c,
                            "UPDATE db_backup_jobs SET last_status = 'error', last_error = ?1 "
                            "WHERE last_status = 'running'",
                            BACKUP_INTERRUPTED_TEXT);
        if (!jobs) return fail(jobs.error());
        // Counts runs, not jobs: three open runs that belong to two jobs give 3.
        return static_cast<std::int64_t>(*n);
    });
}

DbResult<void> backup_run_finish(Db& db, std::int64_t run_id, std::int64_t job_id,
                                 std::string_view status,
                                 const std::optional<std::string>& local_path,
                                 std::optional<std::int64_t> size_bytes,
                                 const std::optional<std::string>& error) {
    // Closes the run and copies its outcome to the job. Neither statement checks how many rows it
    // changed, so a run or job deleted while the dump was running does not make this fail.
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<void> {
        auto n = execute(c,
                         "UPDATE db_backup_history SET finished_at = "
                         "strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), status = ?1, local_path = ?2, "
                         "size_bytes = ?3, error = ?4 WHERE id = ?5",
                         status, local_path, size_bytes, error, run_id);
        if (!n) return fail(n.error());
        // An absent error clears last_error, so a success removes the text of an earlier failure.
        // done drops the row count and keeps just success or error.
        return done(execute(c,
                            "UPDATE db_backup_jobs SET last_run_at = "
                            "strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), last_status = ?1, "
                            "last_error = ?2 WHERE id = ?3",
                            status, error, job_id));
    });
}

DbResult<std::vector<BackupRun>> backup_runs_for_job(Db& db, std::int64_t job_id,
                                                     std::int64_t limit) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // Start times have a resolution of one second, so the id decides between runs started in
        // the same second, newest first. SQLite treats a negative LIMIT as no limit, and 0 gives
        // an empty list.
        return query_list(c,
                          std::string(RUN_SELECT) +
                              "WHERE job_id = ?1 ORDER BY started_at DESC, id DESC LIMIT ?2",
                          &read_run, job_id, limit);
    });
}

DbResult<BackupOverview> backup_overview(Db& db) {
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<BackupOverview> {
        // The order must match the fields of BackupOverview, which are filled by position below.
        // The third query counts jobs by their latest status and the fourth counts runs: a job
        // that failed three times in the last 24 hours and has not succeeded since adds 1 and 3.
        // Interrupted runs count too, as they are stored as errors.
        static constexpr const char* COUNTS[] = {
            "SELECT COUNT(*) FROM db_targets",
            "SELECT COUNT(*) FROM db_backup_jobs",
            "SELECT COUNT(*) FROM db_backup_jobs WHERE last_status = 'error'",
            ("SELECT COUNT(*) FROM db_backup_history WHERE status = 'error' AND "
             "started_at >= strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-1 day')"),
        };
        // The size and the loop bound must follow the number of queries in COUNTS.
        std::int64_t values[4] = {};
        // The four queries run under one lock, so no other thread of this process can change the
        // tables between them. The first failure ends the call without a partial result.
        for (int i = 0; i < 4; ++i) {
            auto n = query_one(c, COUNTS[i], &detail::read_i64);
            if (!n) return fail(n.error());
            values[i] = *n;
        }
        return BackupOverview{values[0], values[1], values[2], values[3]};
    });
}

}  // namespace zorva::db
