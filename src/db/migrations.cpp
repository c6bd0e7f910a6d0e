// The 11 schema steps and their runner. Each step is fixed SQL text run as one batch inside
// its own transaction, together with the `user_version` that records it.
#include "db/migrations.hpp"

#include <string>

#include "db/statement.hpp"

namespace zorva::db {

namespace {

// Version 0 to 1. IF NOT EXISTS lets the step pass over tables that are already there. Timestamps
// are fixed-width UTC text, so comparing them as strings also orders them by time. Deleting a
// project removes its machines and their credentials through the cascades, which SQLite applies
// only on a connection with foreign keys switched on. known_hosts refers to no machine and holds
// one row per host and port.
constexpr const char* MIGRATION_V1 = R"sql(
CREATE TABLE IF NOT EXISTS projects (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    name        TEXT NOT NULL,
    color       TEXT NOT NULL DEFAULT '#3b82f6',
    created_at  TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
CREATE TABLE IF NOT EXISTS vms (
    id                 INTEGER PRIMARY KEY AUTOINCREMENT,
    project_id         INTEGER NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
    name               TEXT NOT NULL,
    host               TEXT NOT NULL,
    port               INTEGER NOT NULL DEFAULT 22,
    protocol           TEXT NOT NULL DEFAULT 'ssh'
                       CHECK (protocol IN ('ssh', 'rdp', 'vnc', 'sftp')),
    tags               TEXT NOT NULL DEFAULT '[]',
    last_connected_at  TEXT
);
CREATE INDEX IF NOT EXISTS idx_vms_project ON vms(project_id);
CREATE TABLE IF NOT EXISTS credentials (
    id                INTEGER PRIMARY KEY AUTOINCREMENT,
    vm_id             INTEGER NOT NULL REFERENCES vms(id) ON DELETE CASCADE,
    username          TEXT NOT NULL,
    encrypted_secret  BLOB NOT NULL,
    secret_type       TEXT NOT NULL CHECK (secret_type IN ('password', 'ssh_key'))
);
CREATE INDEX IF NOT EXISTS idx_credentials_vm ON credentials(vm_id);
-- A single-row table holding the key-derivation salt and a verifier blob used to check the
-- master password; it contains no secret material.
CREATE TABLE IF NOT EXISTS vault_meta (
    id        INTEGER PRIMARY KEY CHECK (id = 1),
    salt      BLOB NOT NULL,
    verifier  BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
    key    TEXT PRIMARY KEY,
    value  TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS known_hosts (
    id        INTEGER PRIMARY KEY AUTOINCREMENT,
    host      TEXT NOT NULL,
    port      INTEGER NOT NULL,
    key_type  TEXT NOT NULL,
    key_data  TEXT NOT NULL,
    added_at  TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
    UNIQUE (host, port)
);
)sql";

// ADD COLUMN has no IF NOT EXISTS form in SQLite, so a second run would fail on a duplicate
// column; the version committed with the step is what prevents one. An existing vault row takes
// the defaults and gets NULL in both blob columns, so readers must expect NULL there.
constexpr const char* MIGRATION_V2 = R"sql(
ALTER TABLE vault_meta ADD COLUMN kdf_version INTEGER NOT NULL DEFAULT 1;
ALTER TABLE vault_meta ADD COLUMN m_cost INTEGER NOT NULL DEFAULT 19456;
ALTER TABLE vault_meta ADD COLUMN t_cost INTEGER NOT NULL DEFAULT 2;
ALTER TABLE vault_meta ADD COLUMN p_cost INTEGER NOT NULL DEFAULT 1;
ALTER TABLE vault_meta ADD COLUMN wrapped_dek BLOB;
ALTER TABLE vault_meta ADD COLUMN dek_check BLOB;
)sql";

// vm_id as primary key allows one monitoring row per machine. The reading columns are nullable, so
// a sample can be stored with some values missing. The (vm_id, kind) key of vm_fingerprints is the
// conflict target that fingerprint_put names, so the two must change together.
constexpr const char* MIGRATION_V3 = R"sql(
CREATE TABLE IF NOT EXISTS vm_monitoring (
    vm_id          INTEGER PRIMARY KEY REFERENCES vms(id) ON DELETE CASCADE,
    enabled        INTEGER NOT NULL DEFAULT 1,
    -- SET NULL: removing the credential pauses monitoring instead of deleting the settings.
    credential_id  INTEGER REFERENCES credentials(id) ON DELETE SET NULL,
    interval_secs  INTEGER NOT NULL DEFAULT 60
);
CREATE TABLE IF NOT EXISTS metric_samples (
    id             INTEGER PRIMARY KEY AUTOINCREMENT,
    vm_id          INTEGER NOT NULL REFERENCES vms(id) ON DELETE CASCADE,
    ts             TEXT NOT NULL,
    cpu_pct        REAL,
    mem_used_kb    INTEGER,
    mem_total_kb   INTEGER,
    swap_used_kb   INTEGER,
    swap_total_kb  INTEGER,
    load1          REAL,
    uptime_secs    INTEGER,
    net_rx_bps     REAL,
    net_tx_bps     REAL,
    disks          TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS idx_metric_samples_vm_ts ON metric_samples(vm_id, ts);
-- The last known text of a watched section; a missing row means no baseline yet.
CREATE TABLE IF NOT EXISTS vm_fingerprints (
    vm_id       INTEGER NOT NULL REFERENCES vms(id) ON DELETE CASCADE,
    kind        TEXT NOT NULL,
    content     TEXT NOT NULL,
    updated_at  TEXT NOT NULL,
    PRIMARY KEY (vm_id, kind)
);
CREATE TABLE IF NOT EXISTS vm_events (
    id            INTEGER PRIMARY KEY AUTOINCREMENT,
    vm_id         INTEGER NOT NULL REFERENCES vms(id) ON DELETE CASCADE,
    ts            TEXT NOT NULL,
    kind          TEXT NOT NULL,  -- drift, threshold, reachability, ...
    severity      TEXT NOT NULL,
    title         TEXT NOT NULL,
    detail        TEXT NOT NULL DEFAULT '',
    acknowledged  INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_vm_events_ts ON vm_events(ts DESC);
)sql";

// The three-column key makes a repeated login update its row instead of adding one. The default of
// 1 for hits matters too: login_source_record leaves the column out of its INSERT and takes a
// count of 1 to mean a new source.
constexpr const char* MIGRATION_V4 = R"sql(
CREATE TABLE IF NOT EXISTS vm_login_sources (
    vm_id       INTEGER NOT NULL REFERENCES vms(id) ON DELETE CASCADE,
    username    TEXT NOT NULL,
    subnet      TEXT NOT NULL,
    first_seen  TEXT NOT NULL,
    last_seen   TEXT NOT NULL,
    hits        INTEGER NOT NULL DEFAULT 1,
    PRIMARY KEY (vm_id, username, subnet)
);
)sql";

// Nullable with no default, so credentials stored before this step read as having no passphrase.
constexpr const char* MIGRATION_V5 = R"sql(
ALTER TABLE credentials ADD COLUMN encrypted_passphrase BLOB;
)sql";

// Samples already stored keep NULL in disk_max_pct, as nothing here fills it in. The key of
// daily_rollups allows one row per machine and day.
constexpr const char* MIGRATION_V6 = R"sql(
ALTER TABLE metric_samples ADD COLUMN disk_max_pct REAL;
CREATE TABLE IF NOT EXISTS daily_rollups (
    vm_id            INTEGER NOT NULL REFERENCES vms(id) ON DELETE CASCADE,
    day              TEXT NOT NULL,
    samples          INTEGER NOT NULL,
    cpu_avg          REAL,
    cpu_max          REAL,
    mem_avg_pct      REAL,
    mem_max_pct      REAL,
    disk_max_pct     REAL,
    uptime_max_secs  INTEGER,
    PRIMARY KEY (vm_id, day)
);
)sql";

// The index from step 3 starts with vm_id and so does not help a search by time across machines;
// this one starts with ts.
constexpr const char* MIGRATION_V7 = R"sql(
CREATE INDEX IF NOT EXISTS idx_metric_samples_ts ON metric_samples(ts);
)sql";

// The cascades form a chain: deleting a machine removes its targets, each target takes its logins
// and backup jobs along, and each job its history. Deleting only the SSH credential leaves all of
// these in place and clears ssh_credential_id. A login's username and secret may both be NULL.
constexpr const char* MIGRATION_V8 = R"sql(
CREATE TABLE IF NOT EXISTS db_targets (
    id                 INTEGER PRIMARY KEY AUTOINCREMENT,
    vm_id              INTEGER NOT NULL REFERENCES vms(id) ON DELETE CASCADE,
    engine             TEXT NOT NULL CHECK (engine IN ('mysql', 'postgres', 'mongodb', 'redis')),
    name               TEXT NOT NULL,
    host               TEXT NOT NULL DEFAULT '127.0.0.1',
    port               INTEGER NOT NULL,
    -- The SSH login that reaches the machine itself; SET NULL pauses the target.
    ssh_credential_id  INTEGER REFERENCES credentials(id) ON DELETE SET NULL,
    created_at         TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_db_targets_vm ON db_targets(vm_id);
CREATE TABLE IF NOT EXISTS db_credentials (
    id                INTEGER PRIMARY KEY AUTOINCREMENT,
    target_id         INTEGER NOT NULL REFERENCES db_targets(id) ON DELETE CASCADE,
    username          TEXT,
    encrypted_secret  BLOB,
    created_at        TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_db_credentials_target ON db_credentials(target_id);
CREATE TABLE IF NOT EXISTS db_backup_jobs (
    id               INTEGER PRIMARY KEY AUTOINCREMENT,
    target_id        INTEGER NOT NULL REFERENCES db_targets(id) ON DELETE CASCADE,
    database_name    TEXT,
    enabled          INTEGER NOT NULL DEFAULT 1,
    interval_secs    INTEGER NOT NULL DEFAULT 86400,
    local_dest_dir   TEXT NOT NULL,
    retention_count  INTEGER NOT NULL DEFAULT 7,
    last_run_at      TEXT,
    last_status      TEXT,
    last_error       TEXT,
    created_at       TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_db_backup_jobs_target ON db_backup_jobs(target_id);
CREATE TABLE IF NOT EXISTS db_backup_history (
    id           INTEGER PRIMARY KEY AUTOINCREMENT,
    job_id       INTEGER NOT NULL REFERENCES db_backup_jobs(id) ON DELETE CASCADE,
    started_at   TEXT NOT NULL,
    finished_at  TEXT,
    status       TEXT NOT NULL,
    local_path   TEXT,
    size_bytes   INTEGER,
    error        TEXT
);
CREATE INDEX IF NOT EXISTS idx_db_backup_history_job ON db_backup_history(job_id, started_at DESC);
)sql";

// Jobs that exist before this step get NULL here, so NULL has to stay a valid value for readers.
constexpr const char* MIGRATION_V9 = R"sql(
ALTER TABLE db_backup_jobs ADD COLUMN max_total_mb INTEGER;
)sql";

// Rows written before this step take their machine's project of today.
constexpr const char* MIGRATION_V10 = R"sql(
ALTER TABLE daily_rollups ADD COLUMN project_id INTEGER;
ALTER TABLE vm_events ADD COLUMN project_id INTEGER;
UPDATE daily_rollups SET project_id = (SELECT v.project_id FROM vms v WHERE v.id = daily_rollups.vm_id);
UPDATE vm_events SET project_id = (SELECT v.project_id FROM vms v WHERE v.id = vm_events.vm_id);
CREATE INDEX IF NOT EXISTS idx_daily_rollups_project ON daily_rollups(project_id, day);
CREATE INDEX IF NOT EXISTS idx_vm_events_project ON vm_events(project_id, ts);
)sql";

// overall_pct may be NULL while evaluated and total may not, which is why read_score reads only
// that column as optional. The (vm_id, check_id) key allows one override per check on a machine
// and is the conflict target of security_override_upsert.
constexpr const char* MIGRATION_V11 = R"sql(
CREATE TABLE IF NOT EXISTS security_score_history (
    id           INTEGER PRIMARY KEY AUTOINCREMENT,
    vm_id        INTEGER NOT NULL REFERENCES vms(id) ON DELETE CASCADE,
    ts           TEXT NOT NULL,
    overall_pct  REAL,
    evaluated    INTEGER NOT NULL,
    total        INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_security_score_history_vm ON security_score_history(vm_id, ts);
CREATE TABLE IF NOT EXISTS security_overrides (
    vm_id       INTEGER NOT NULL REFERENCES vms(id) ON DELETE CASCADE,
    check_id    TEXT NOT NULL,
    note        TEXT NOT NULL DEFAULT '',
    created_at  TEXT NOT NULL,
    PRIMARY KEY (vm_id, check_id)
);
)sql";

}  // namespace

// The position sets the version: index 0 leads to version 1, index 10 to version 11. A file at
// version 9 runs only indexes 9 and 10, so an edit to an earlier step never reaches it; schema
// changes belong in a new entry at the end. The array size here and in the header and
// SCHEMA_VERSION are separate literals that must grow together.
const std::array<const char*, 11> MIGRATIONS = {
    MIGRATION_V1, MIGRATION_V2, MIGRATION_V3, MIGRATION_V4,  MIGRATION_V5,  MIGRATION_V6,
    MIGRATION_V7, MIGRATION_V8, MIGRATION_V9, MIGRATION_V10, MIGRATION_V11,
};

// Returns the stored version as it is, even a negative one; run_migrations handles that case. A
// new SQLite file reads 0. With 11 steps, version 11 passes and 12 is refused.
DbResult<std::int64_t> check_schema_not_newer(sqlite3* conn) {
    auto version = detail::query_one(conn, "PRAGMA user_version", &detail::read_i64);
    if (!version) return fail(version.error());
    // The step count is cast to signed for the comparison. In an unsigned one, a stored -1 would
    // turn into a huge number and be refused as too new.
    if (*version > static_cast<std::int64_t>(MIGRATIONS.size())) {
        return fail(DbError::schema_too_new(*version, MIGRATIONS.size()));
    }
    return *version;
}

// Each step commits by itself, so when step 7 fails, steps up to 6 stay applied and the next run
// resumes at 7. On a current schema the loop body never runs and nothing is written.
DbResult<void> run_migrations(sqlite3* conn) {
    auto version = check_schema_not_newer(conn);
    if (!version) return fail(version.error());
    // The stored version is also the index of the first step still to run, since version n means
    // entries 0 to n-1 are done. Negative values start from 0; cast directly, they would wrap to a
    // huge index and skip every step.
    const std::size_t from = *version < 0 ? 0 : static_cast<std::size_t>(*version);

    for (std::size_t i = from; i < MIGRATIONS.size(); ++i) {
        // DEFERRED takes no database lock at BEGIN; the first statement that reads or writes
        // acquires it, so a busy database can show up as an error in the step itself.
        if (auto r = detail::execute_batch(conn, "BEGIN DEFERRED"); !r) return r;
        // Created only once BEGIN has succeeded. Its scope is a single pass, so it ends after
        // COMMIT or the early return and before the next BEGIN, which SQLite would refuse inside
        // an open transaction.
        detail::TransactionGuard guard(conn);
        // PRAGMA takes no bound parameters; the number is our own step count.
        const std::string set_version = "PRAGMA user_version = " + std::to_string(i + 1);
        // From here the first failure stays in r and skips what follows, so COMMIT is reached only
        // if both the step and its version were accepted.
        auto r = detail::execute_batch(conn, MIGRATIONS[i]);
        // user_version lives in the database header and is covered by the transaction, so step and
        // number take effect together. For i = 9 this runs step 10 and stores 10.
        if (r) r = detail::execute_batch(conn, set_version.c_str());
        if (r) r = detail::execute_batch(conn, "COMMIT");
        // COMMIT can fail as well, and that error also ends the run here before a later step could
        // build on this one.
        if (!r) return r;
    }
    return {};
}

}  // namespace zorva::db
