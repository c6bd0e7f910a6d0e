// Store operations of the remote database operations: targets, their logins, backup jobs,
// backup runs and the overview counts. Any thread; each call takes the store's lock once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "db/records.hpp"

namespace zorva::db {

inline constexpr std::int64_t MIN_BACKUP_INTERVAL_SECS = 60;

// The text stored for a run that was stopped before it finished.
inline constexpr const char* BACKUP_INTERRUPTED_TEXT =
    "backup was interrupted before it finished (the job was paused or deleted, or the app "
    "closed, while a dump was still running)";

// Targets
DbResult<DbTarget> db_target_get(Db& db, std::int64_t id);
DbResult<std::vector<DbTarget>> db_targets_for_vm(Db& db, std::int64_t vm_id);
DbResult<DbTarget> db_target_insert(Db& db, std::int64_t vm_id, std::string_view engine,
                                    std::string_view name, std::string_view host,
                                    std::uint16_t port,
                                    std::optional<std::int64_t> ssh_credential_id);
DbResult<void> db_target_delete(Db& db, std::int64_t id);

// Database logins (passwords arrive already encrypted by the vault)
DbResult<StoredDbCredential> db_credential_get_stored(Db& db, std::int64_t id);
DbResult<std::vector<DbCredential>> db_credentials_for_target(Db& db, std::int64_t target_id);
DbResult<DbCredential> db_credential_insert(Db& db, std::int64_t target_id,
                                            const std::optional<std::string>& username,
                                            const std::optional<Bytes>& encrypted_secret);
DbResult<void> db_credential_delete(Db& db, std::int64_t id);
// Every login that has a password.
DbResult<std::vector<StoredDbCredential>> db_credentials_all_stored(Db& db);
// The target's login with the lowest id, absent when it has none.
DbResult<std::optional<StoredDbCredential>> db_credential_first_for_target(Db& db,
                                                                           std::int64_t target_id);

// Backup jobs. Insert and update raise the interval to 60 s, the retention count to 1 and a
// present size cap to 1 MiB when below.
DbResult<BackupJob> backup_job_get(Db& db, std::int64_t id);
DbResult<std::vector<BackupJob>> backup_jobs_for_target(Db& db, std::int64_t target_id);
DbResult<BackupJob> backup_job_insert(Db& db, std::int64_t target_id,
                                      const std::optional<std::string>& database_name,
                                      std::int64_t interval_secs, std::string_view local_dest_dir,
                                      std::int64_t retention_count,
                                      std::optional<std::int64_t> max_total_mb);
DbResult<BackupJob> backup_job_update(Db& db, std::int64_t id, bool enabled,
                                      std::int64_t interval_secs, std::string_view local_dest_dir,
                                      std::int64_t retention_count,
                                      std::optional<std::int64_t> max_total_mb);
DbResult<void> backup_job_delete(Db& db, std::int64_t id);
// Also fails with NotFound when the job's target has lost its SSH credential.
DbResult<BackupJobSpec> backup_job_spec(Db& db, std::int64_t job_id);
// Enabled jobs whose target has an SSH credential, by job id.
DbResult<std::vector<BackupJobSpec>> backup_job_specs_enabled(Db& db);

// Every job, whatever its state or its target's credential, by job id.
DbResult<std::vector<BackupJobSpec>> backup_job_specs_all(Db& db);

// Backup runs
DbResult<std::int64_t> backup_run_start(Db& db, std::int64_t job_id);
DbResult<void> backup_run_finish(Db& db, std::int64_t run_id, std::int64_t job_id,
                                 std::string_view status,
                                 const std::optional<std::string>& local_path,
                                 std::optional<std::int64_t> size_bytes,
                                 const std::optional<std::string>& error);
// Records every run still marked running as interrupted (status "error", the interrupted text),
// and its job's last status with it; answers how many runs. Only for the start of the program,
// before any run of its own: a run marked running then was cut off by an earlier process.
DbResult<std::int64_t> backup_runs_interrupt_all_running(Db& db);
DbResult<std::vector<BackupRun>> backup_runs_for_job(Db& db, std::int64_t job_id,
                                                     std::int64_t limit);
DbResult<BackupOverview> backup_overview(Db& db);

}  // namespace zorva::db
