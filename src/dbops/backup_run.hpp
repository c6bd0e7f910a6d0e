// One backup of one job: the engine's dump tool runs on the machine, its output streams into a
// new file in the job's local folder, and the file is checked whole before it is called good.
// Also the job's file names and retention, which must agree on what a job's file looks like.
// Blocking: call from a task thread, never the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "db/records.hpp"
#include "dbops/client.hpp"
#include "dbops/engine.hpp"

namespace zorva::dbops {

inline constexpr std::uint64_t BACKUP_PROGRESS_STEP = 524288;
inline constexpr std::string_view BACKUP_PARTIAL_SUFFIX = ".partial";

struct BackupResult {
    std::string path;
    std::uint64_t bytes = 0;
};

// The database as it appears in a file name: "all" for the whole instance; otherwise the name
// with "%", "/", "\", ":", control characters and a leading "." percent-encoded, so the name
// can never leave the folder or hide, and two databases never share a name.
std::string backup_database_part(const std::optional<std::string>& database);
// {engine}-{database}-{%Y%m%dT%H%M%SZ}.{extension}
std::string backup_file_name(DbEngine engine, const std::optional<std::string>& database,
                             std::int64_t unix_seconds);
// True only for a name this job's runs write: its exact prefix, a timestamp and the extension.
bool is_job_backup_name(std::string_view name, DbEngine engine,
                        const std::optional<std::string>& database);

// Not empty and, for gzip files, a complete gzip stream (every member, every checksum).
TextResult<void> check_backup_file(const std::string& path, bool gzipped);
// The gzip part of that check on an open file, read from its current offset to its end; a stop
// ends it with ssh::EXEC_CANCELLED_TEXT.
TextResult<void> check_gzip_stream(int fd, std::stop_token stop = {});

// The run. progress is sent for the job's `db-backup-progress`. A stop ends the remote command
// at once; the remote temporary files are then removed within REMOTE_CLEANUP_BOUND and the
// partial local file is deleted before the run answers. The run first removes its job's remote
// temporary files and the client runs' credential files older than a day (left by runs killed
// with the program). The dump opens its credential file and removes it as it starts.
DbopsResult<BackupResult> run_backup(const ConnectDeps& deps, const db::BackupJobSpec& spec,
                                     std::stop_token stop = {});

// Removes the job's partial files (a backup name of this job with BACKUP_PARTIAL_SUFFIX,
// regular files only) from its folder: what runs cut off with an earlier process left. The
// caller makes sure no run that could be writing one is under way. Silent.
void remove_job_partials(const db::BackupJobSpec& spec);

// Retention after a successful run: keeps the newest files of this job by count and size cap
// and deletes the rest; the file just written is never deleted. Silent.
void prune_backups(const db::BackupJobSpec& spec, const std::string& new_path);

}  // namespace zorva::dbops
