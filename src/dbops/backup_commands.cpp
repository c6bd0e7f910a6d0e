#include "dbops/backup_commands.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "db/dbops_catalogue.hpp"
#include "dbops/backup_run.hpp"
#include "ssh/exec.hpp"

namespace zorva::dbops {

namespace {

std::string name_of(std::string_view path) {
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A Redis snapshot is not a command stream: by its name, or by the magic its files start with.
bool looks_like_redis_snapshot(const std::string& path, int fd) {
    auto name = name_of(path);
    if (name.size() >= 4) {
        auto ext = name.substr(name.size() - 4);
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (ext == ".rdb") return true;
    }
    char head[5];
    return ::pread(fd, head, sizeof head, 0) == 5 && std::memcmp(head, "REDIS", 5) == 0;
}

}  // namespace

std::uint32_t clamp_history_limit(std::optional<std::uint32_t> limit) {
    if (!limit) return DEFAULT_HISTORY_LIMIT;
    return std::clamp<std::uint32_t>(*limit, 1, MAX_HISTORY_LIMIT);
}

TextResult<std::vector<db::BackupJob>> dbops_list_backup_jobs(db::Db& db, std::int64_t target_id) {
    auto jobs = db::backup_jobs_for_target(db, target_id);
    if (!jobs) return fail(jobs.error().text());
    return std::move(*jobs);
}

TextResult<db::BackupJob> dbops_create_backup_job(db::Db& db, std::int64_t target_id,
                                                  std::optional<std::string> database_name,
                                                  std::int64_t interval_secs,
                                                  std::string local_dest_dir,
                                                  std::int64_t retention_count,
                                                  std::optional<std::int64_t> max_total_mb) {
    auto folder = trim(local_dest_dir);
    if (folder.empty()) return fail(std::string(NO_BACKUP_FOLDER_TEXT));
    auto job = db::backup_job_insert(db, target_id, database_name, interval_secs, folder,
                                     retention_count, max_total_mb);
    if (!job) return fail(job.error().text());
    return std::move(*job);
}

TextResult<db::BackupJob> dbops_update_backup_job(db::Db& db, std::int64_t id, bool enabled,
                                                  std::int64_t interval_secs,
                                                  std::string local_dest_dir,
                                                  std::int64_t retention_count,
                                                  std::optional<std::int64_t> max_total_mb) {
    // Refused here as on create: runs would write into, and retention prune, the working folder.
    auto folder = trim(local_dest_dir);
    if (folder.empty()) return fail(std::string(NO_BACKUP_FOLDER_TEXT));
    auto job = db::backup_job_update(db, id, enabled, interval_secs, folder, retention_count,
                                     max_total_mb);
    if (!job) return fail(job.error().text());
    return std::move(*job);
}

TextResult<void> dbops_delete_backup_job(db::Db& db, std::int64_t id) {
    auto done = db::backup_job_delete(db, id);
    if (!done) return fail(done.error().text());
    return {};
}

TextResult<std::vector<db::BackupRun>> dbops_backup_history(db::Db& db, std::int64_t job_id,
                                                            std::optional<std::uint32_t> limit) {
    auto runs = db::backup_runs_for_job(db, job_id, clamp_history_limit(limit));
    if (!runs) return fail(runs.error().text());
    return std::move(*runs);
}

TextResult<db::BackupOverview> dbops_backup_overview(db::Db& db) {
    auto o = db::backup_overview(db);
    if (!o) return fail(o.error().text());
    return *o;
}

bool restore_is_gzipped(std::string_view local_path) {
    auto name = name_of(local_path);
    if (name == "..") return false;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return name.substr(dot + 1) == "gz";
}

TextResult<void> dbops_restore(const ConnectDeps& deps,
                               const std::function<void(std::uint64_t)>& progress,
                               std::int64_t target_id, const std::optional<std::string>& database,
                               const std::string& local_path) {
    // One descriptor for every look at the file and for the stream, so what was checked is
    // what is sent.
    auto local = open_regular_file(local_path);
    if (!local) return fail(std::move(local.error()));
    const int fd = local->get();
    auto loaded = load_target_access(*deps.db, *deps.vault, target_id);
    if (!loaded) return fail(loaded.error().text());
    const TargetAccess& access = *loaded;
    const bool gzipped = restore_is_gzipped(local_path);

    if (access.engine == DbEngine::Mongodb && access.password)
        return fail(DbopsError(DbopsError::MongoRestoreWithAuth{}).text());
    if (access.engine == DbEngine::Redis && looks_like_redis_snapshot(local_path, fd))
        return fail(std::string(REDIS_SNAPSHOT_RESTORE_TEXT));
    // The dump's first statements drop what is there: a cut or damaged file must be refused
    // before any of it reaches the client. MongoDB's archive is not one gzip stream (the tool
    // compresses inside it) and is read by mongorestore itself.
    if (gzipped && access.engine != DbEngine::Mongodb) {
        if (auto checked = check_gzip_stream(fd, deps.stop); !checked)
            return fail(checked.error() == ssh::EXEC_CANCELLED_TEXT
                            ? std::move(checked.error())
                            : DbopsError(DbopsError::BackupFileInvalid{checked.error()}).text());
        if (::lseek(fd, 0, SEEK_SET) != 0)
            return fail(fmt::format("could not read {}: {}", local_path, std::strerror(errno)));
    }

    auto conn = connect_target_vm(deps, access);
    if (!conn) return fail(std::move(conn.error()));
    ssh::SshConnection& connection = *conn;
    struct Drop {
        ssh::SshConnection& c;
        ~Drop() { c.disconnect(); }
    } drop{connection};
    const ssh::ExecControl control{deps.stop, std::nullopt};

    if (access.engine == DbEngine::Mongodb) {
        auto command =
            build_restore_command(access.engine, access, std::nullopt, database, gzipped);
        auto sent = ssh::exec_from_fd(connection, command, fd, progress, control);
        if (!sent) return fail(sent.error().text());
        return {};
    }

    OptText file;
    if (access.password) {
        // Made without the stop, within a bound, so a stop arriving meanwhile still finds the
        // file to remove below instead of cutting the removal short.
        ConnectionExec exec(connection,
                            {{}, std::chrono::steady_clock::now() + CREDENTIAL_FILE_BOUND});
        auto made =
            prepare_remote_credential_file(exec, access.engine, access, access.password->view(),
                                           build_credential_mktemp_command(new_credential_tag()));
        if (!made) return fail(made.error().text());
        file = std::move(*made);
    }
    // The client reads the file through its descriptor; the file goes as the command starts, so
    // a restore cut off by the program's end leaves none.
    auto command = build_restore_command(
        access.engine, access, file ? OptText(std::string(CREDENTIAL_FD_PATH)) : std::nullopt,
        database, gzipped);
    if (file) command = build_with_open_credential(*file, command);
    auto sent = ssh::exec_from_fd(connection, command, fd, progress, control);
    // A restore that ran opened and removed the file as it started; one that failed may not have.
    if (file && !sent)
        (void)ssh::exec_capture(connection, build_remove_command(*file), cleanup_control());
    if (!sent) return fail(sent.error().text());
    return {};
}

}  // namespace zorva::dbops
