// The backup job and history commands (quick: store only) and the restore of a local file into
// a target (a task: one SSH connection, the file streamed into the engine's restore client).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "db/db.hpp"
#include "db/records.hpp"
#include "dbops/client.hpp"

namespace zorva::dbops {

inline constexpr std::uint32_t DEFAULT_HISTORY_LIMIT = 50;
inline constexpr std::uint32_t MAX_HISTORY_LIMIT = 500;
inline constexpr const char* NO_BACKUP_FOLDER_TEXT = "choose a local folder for backups";
inline constexpr const char* REDIS_SNAPSHOT_RESTORE_TEXT =
    "a Redis snapshot (.rdb) cannot be loaded through redis-cli; copy it into the server's data "
    "folder while Redis is stopped, then start it";

std::uint32_t clamp_history_limit(std::optional<std::uint32_t> limit);

TextResult<std::vector<db::BackupJob>> dbops_list_backup_jobs(db::Db& db, std::int64_t target_id);
TextResult<db::BackupJob> dbops_create_backup_job(db::Db& db, std::int64_t target_id,
                                                  std::optional<std::string> database_name,
                                                  std::int64_t interval_secs,
                                                  std::string local_dest_dir,
                                                  std::int64_t retention_count,
                                                  std::optional<std::int64_t> max_total_mb);
TextResult<db::BackupJob> dbops_update_backup_job(db::Db& db, std::int64_t id, bool enabled,
                                                  std::int64_t interval_secs,
                                                  std::string local_dest_dir,
                                                  std::int64_t retention_count,
                                                  std::optional<std::int64_t> max_total_mb);
TextResult<void> dbops_delete_backup_job(db::Db& db, std::int64_t id);
TextResult<std::vector<db::BackupRun>> dbops_backup_history(db::Db& db, std::int64_t job_id,
                                                            std::optional<std::uint32_t> limit);
TextResult<db::BackupOverview> dbops_backup_overview(db::Db& db);

// True when the last path component's extension is exactly "gz" (".gz" and ".." have none).
bool restore_is_gzipped(std::string_view local_path);
// How long making the remote credential file of a restore may take.
inline constexpr std::chrono::seconds CREDENTIAL_FILE_BOUND{15};

// Streams a local regular file into the target's restore client. A gzipped dump is checked
// whole first and refused, before anything is sent, when it is cut or damaged. deps.stop (the
// program's exit) ends the restore at once; its remote credential file is removed whichever
// way the restore ends. progress gets the bytes sent (every 512 KiB and once at the end) for
// `db-restore-progress`.
TextResult<void> dbops_restore(const ConnectDeps& deps,
                               const std::function<void(std::uint64_t)>& progress,
                               std::int64_t target_id, const std::optional<std::string>& database,
                               const std::string& local_path);

}  // namespace zorva::dbops
