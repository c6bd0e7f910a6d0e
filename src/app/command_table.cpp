// To add a command: write its body as a plain function (states, then `const AppHandle&` if it
// needs one, then its arguments as C++ values; it returns TextResult<T>), give its answer type a
// json_form writer in its subsystem's json_forms file if it has none, and add one `command(...)`
// line below with the argument keys in the body's order. Runs::Task for the commands that reach
// remote machines or run long.
#include "app/command_table.hpp"

#include <unordered_map>

#include "app/binding.hpp"
#include "app/inventory_commands.hpp"
#include "dbops/backup_commands.hpp"
#include "dbops/backup_scheduler.hpp"
#include "dbops/commands.hpp"
#include "import/ssh_config.hpp"
#include "import/ssh_config_json.hpp"
#include "monitor/context.hpp"
#include "monitor/disk_forecast.hpp"
#include "monitor/login_watch.hpp"
#include "monitor/monitor_commands.hpp"
#include "monitor/poll_round.hpp"
#include "monitor/probe_scripts.hpp"
#include "report/report_commands.hpp"
#include "sftp/commands/browse_commands.hpp"
#include "sftp/commands/delete_commands.hpp"
#include "sftp/commands/transfer_commands.hpp"
#include "sftp/commands/tree_commands.hpp"
#include "sftp/edit_copies.hpp"
#include "sftp/local_files.hpp"
#include "ssh/commands/terminal_commands.hpp"
#include "vault/commands/vault_commands.hpp"

namespace zorva::app {

namespace {

// The terminal's pump outlives the call and sends its own events, so it takes the sink itself.
TextResult<std::uint64_t> ssh_connect(const AppHandle& app, std::shared_ptr<db::Db> db,
                                      vault::VaultState& vault,
                                      std::shared_ptr<ssh::SshSessions> sessions,
                                      std::int64_t vm_id, std::int64_t credential_id,
                                      std::uint32_t cols, std::uint32_t rows) {
    // The store and the session registry are moved on as shared pointers, so the callee can keep
    // both past this call. vm_id and credential_id have one type, so swapping them here or in the
    // row would still compile.
    return ssh::ssh_connect(std::move(db), vault, std::move(sessions), app.events_ptr(), vm_id,
                            credential_id, cols, rows, app.stop_token(), &app.runtime().tasks());
}

// The session's connection may report a changed host key, so it takes the sink itself.
TextResult<sftp::SftpOpenResult> sftp_open(const AppHandle& app, std::shared_ptr<db::Db> db,
                                           vault::VaultState& vault, sftp::SftpSessions& sessions,
                                           std::int64_t vm_id, std::int64_t credential_id) {
    // The session registry is a plain reference here, for which the binding hands out the raw
    // pointer of the registered state; the store travels as a shared pointer.
    return sftp::sftp_open(std::move(db), vault, sessions, app.events_ptr(), vm_id, credential_id,
                           app.stop_token(), &app.runtime().tasks());
}

// Transfers send their progress events themselves; they, listings and deletes end on the task's
// stop as well as on the session's cancel flag.
TextResult<void> sftp_upload(const AppHandle& app, sftp::SftpSessions& sessions,
                             std::uint64_t session_id, std::string local_path,
                             std::string remote_dir) {
    // The sink is dereferenced with no test, so events_ptr() must be set before a transfer runs.
    // The binding cannot resolve a stop token as a parameter, which is why the wrapper takes the
    // application handle and reads it here.
    return sftp::sftp_upload(*app.events_ptr(), sessions, session_id, std::move(local_path),
                             std::move(remote_dir), app.stop_token());
}
// The remote path comes first and the local one second, the reverse of sftp_upload. Both are
// strings, so nothing but the row's key order, remotePath then localPath, keeps them apart.
TextResult<void> sftp_download(const AppHandle& app, sftp::SftpSessions& sessions,
                               std::uint64_t session_id, std::string remote_path,
                               std::string local_path) {
    return sftp::sftp_download(*app.events_ptr(), sessions, session_id, std::move(remote_path),
                               std::move(local_path), app.stop_token());
}
// Returns a summary, which the binding writes as JSON; the single-file transfers return void and
// answer null on success.
TextResult<sftp::TransferSummary> sftp_upload_dir(const AppHandle& app,
                                                  sftp::SftpSessions& sessions,
                                                  std::uint64_t session_id, std::string local_dir,
                                                  std::string remote_parent) {
    return sftp::sftp_upload_dir(*app.events_ptr(), sessions, session_id, std::move(local_dir),
                                 std::move(remote_parent), app.stop_token());
}
TextResult<sftp::TransferSummary> sftp_download_dir(const AppHandle& app,
                                                    sftp::SftpSessions& sessions,
                                                    std::uint64_t session_id,
                                                    std::string remote_dir,
                                                    std::string local_parent) {
    return sftp::sftp_download_dir(*app.events_ptr(), sessions, session_id, std::move(remote_dir),
                                   std::move(local_parent), app.stop_token());
}
// The row's unqualified name picks this wrapper, not the function of the same name in sftp. No
// sink is passed; the handle serves for the stop token alone.
TextResult<sftp::DeleteSummary> sftp_delete_dir(const AppHandle& app, sftp::SftpSessions& sessions,
                                                std::uint64_t session_id, std::string path) {
    return sftp::sftp_delete_dir(sessions, session_id, std::move(path), app.stop_token());
}
TextResult<sftp::RemoteListing> sftp_list(const AppHandle& app, sftp::SftpSessions& sessions,
                                          std::uint64_t session_id, std::string path) {
    return sftp::sftp_list(sessions, session_id, std::move(path), app.stop_token());
}

TextResult<monitor::Snapshot> monitor_poll_now(const AppHandle& app, std::int64_t vm_id) {
    auto snapshot = monitor::monitor_poll_now(monitor_context(app), vm_id);
    // The inner result carries an error object, while a body must fail with plain text, so the
    // text is taken out here and becomes the call's failure text.
    if (!snapshot) return fail(snapshot.error().text());
    return std::move(*snapshot);
}

// BodyResult is defined for TextResult alone, so a row's body has to return that type, and this
// wrapper declares it. With no parameters the row takes no keys, and whatever arguments a call
// carries go unread.
TextResult<std::string> monitor_probe_command() {
    return monitor::monitor_probe_command();
}

// The database commands that reach a machine: the store, the vault, the host-key events, the
// command's stop and the runtime's group as the owner of a connection they open.
dbops::ConnectDeps connect_deps(const AppHandle& app, std::shared_ptr<db::Db> db,
                                vault::VaultState& vault) {
    // Filled by position, so the order must follow ConnectDeps. The vault goes in as a bare
    // address: the result must not outlive the registered vault state, while the store's shared
    // pointer is moved in.
    return {std::move(db), &vault, app.events_ptr(), app.stop_token(), &app.runtime().tasks()};
}
// The browse commands run on their target's kept connection.
dbops::Remote browse(const AppHandle& app, std::shared_ptr<db::Db> db, vault::VaultState& vault) {
    // The kept connections are read from the states here and are not a parameter, so the binding
    // neither checks them nor lists them in the schema. They must be registered before a browse
    // command runs.
    return dbops::kept_remote(connect_deps(app, std::move(db), vault),
                              *app.states().kept_connections);
}
// The vault's lock also ends the kept connections, whose logins it no longer vouches for,
// calls in use included.
TextResult<void> vault_lock(const AppHandle& app, vault::VaultState& vault) {
    // Lock first: in the reverse order a browse task could still open a new connection from the
    // unlocked vault after the old ones had been ended.
    auto locked = vault::vault_lock(vault);
    // Runs whatever the lock returned, unlike the two deletes below, which first look at their
    // result. With no kept connections registered the step is skipped.
    if (auto& kept = app.states().kept_connections) dbops::end_kept_on_vault_lock(*kept);
    return locked;
}
// A deleted SSH credential takes the kept connections made with it.
TextResult<void> delete_credential_and_connections(const AppHandle& app, db::Db& db,
                                                   std::int64_t id) {
    auto deleted = delete_credential(db, id);
    // When the delete failed the credential counts as still stored, so the connections made with
    // it stay open. Ending them before the delete would drop them even when the credential
    // survives.
    if (auto& kept = app.states().kept_connections; kept && deleted)
        dbops::end_kept_of_credential(*kept, id);
    return deleted;
}
// A machine goes with its database targets, and so do their kept connections.
TextResult<void> delete_vm_and_connections(const AppHandle& app, db::Db& db, std::int64_t id) {
    // The delete comes first so that its result can decide about the connections; the close needs
    // just the machine's id, not its target rows.
    auto deleted = delete_vm(db, id);
    if (auto& kept = app.states().kept_connections; kept && deleted) kept->close_vm(id);
    return deleted;
}
using DbPtr = std::shared_ptr<db::Db>;
using Vault = vault::VaultState;
using Consoles = dbops::ConsoleSessions;

// Each row's key count is checked against its body at compile time, but neither spelling nor order
// is, so two swapped keys of one type would feed the wrong parameters unnoticed. Names and keys
// are stored as string views, so they must be literals or otherwise live as long as the table.
std::vector<CommandRow> build_table() {
    using enum Runs;
    // Take ssh_connect: its parameters are the handle, three states and four arguments, so
    // key_slots gives no key to the first four and slots 0 to 3 to the rest, where vmId,
    // credentialId, cols and rows land in turn. A Ui row holds the UI thread until its body
    // returns.
    return {
        // Inventory
        command("ping", Ui, &ping),
        command("list_projects", Ui, &list_projects),
        command("create_project", Ui, &create_project, "name", "color"),
        command("update_project", Ui, &update_project, "id", "name", "color"),
        command("delete_project", Ui, &delete_project, "id"),
        command("list_vms", Ui, &list_vms, "projectId"),
        command("create_vm", Ui, &create_vm, "projectId", "name", "host", "port", "protocol",
                "tags"),
        command("update_vm", Ui, &update_vm, "id", "name", "host", "port", "tags", "projectId"),
        command("delete_vm", Ui, &delete_vm_and_connections, "id"),
        command("list_credentials", Ui, &list_credentials, "vmId"),
        command("delete_credential", Ui, &delete_credential_and_connections, "id"),
        command("forget_host_key", Ui, &forget_host_key, "vmId"),
        // Vault
        command("vault_status", Ui, &vault::vault_status),
        command("vault_setup", Task, &vault::vault_setup, "masterPassword"),
        command("vault_unlock", Task, &vault::vault_unlock, "masterPassword"),
        command("vault_try_auto_unlock", Ui, &vault::vault_try_auto_unlock),
        command("vault_lock", Ui, &vault_lock),
        command("vault_verify_password", Ui, &vault::vault_verify_password, "masterPassword"),
        command("vault_change_password", Task, &vault::vault_change_password, "currentPassword",
                "newPassword"),
        command("add_credential", Ui, &vault::add_credential, "vmId", "username", "secret",
                "secretType", "passphrase"),
        // Terminal and OpenSSH-config import
        command("ssh_connect", Task, &ssh_connect, "vmId", "credentialId", "cols", "rows"),
        command("ssh_send_data", Ui, &ssh::ssh_send_data, "sessionId", "data"),
        command("ssh_resize", Ui, &ssh::ssh_resize, "sessionId", "cols", "rows"),
        command("ssh_disconnect", Ui, &ssh::ssh_disconnect, "sessionId"),
        command("ssh_config_preview", Ui, &import::ssh_config_preview, "path"),
        // SFTP sessions and the remote pane
        command("sftp_open", Task, &sftp_open, "vmId", "credentialId"),
        command("sftp_close", Task, &sftp::sftp_close, "sessionId"),
        command("sftp_set_cancel", Task, &sftp::sftp_set_cancel, "sessionId", "cancelled"),
        command("sftp_list", Task, &sftp_list, "sessionId", "path"),
        command("sftp_stat", Task, &sftp::sftp_stat, "sessionId", "path"),
        command("sftp_mkdir", Task, &sftp::sftp_mkdir, "sessionId", "dir", "name"),
        command("sftp_rename", Task, &sftp::sftp_rename, "sessionId", "dir", "oldName", "newName"),
        command("sftp_chmod", Task, &sftp::sftp_chmod, "sessionId", "path", "mode"),
        command("sftp_delete", Task, &sftp::sftp_delete, "sessionId", "path", "isDir", "isSymlink"),
        command("sftp_delete_dir", Task, &sftp_delete_dir, "sessionId", "path"),
        command("sftp_upload", Task, &sftp_upload, "sessionId", "localPath", "remoteDir"),
        command("sftp_download", Task, &sftp_download, "sessionId", "remotePath", "localPath"),
        command("sftp_upload_dir", Task, &sftp_upload_dir, "sessionId", "localDir", "remoteParent"),
        command("sftp_download_dir", Task, &sftp_download_dir, "sessionId", "remoteDir",
                "localParent"),
        // Database operations
        command("dbops_list_targets", Ui, &dbops::dbops_list_targets, "vmId"),
        command("dbops_create_target", Ui, &dbops::dbops_create_target, "vmId", "engine", "name",
                "host", "port", "sshCredentialId"),
        command(
            "dbops_delete_target", Ui,
            +[](const AppHandle& app, db::Db& db, std::int64_t id) {
                // The unary plus turns the lambda into a function pointer, from which command()
                // deduces the parameter types; a bare lambda would not match. This works without
                // captures only, so everything needed comes in as a parameter.
                return dbops::dbops_delete_target(db, *app.states().kept_connections, id);
            },
            "id"),
        command("dbops_list_credentials", Ui, &dbops::dbops_list_credentials, "targetId"),
        command("dbops_add_credential", Ui, &dbops::dbops_add_credential, "targetId", "username",
                "secret"),
        command("dbops_delete_credential", Ui, &dbops::dbops_delete_credential, "id"),
        command(
            "dbops_probe_engines", Task,
            +[](const AppHandle& app, DbPtr db, Vault& v, std::int64_t vm, std::int64_t cred) {
                // This command names a machine and an SSH credential, not a target, so it connects
                // with its own deps and does not go through browse().
                return dbops::dbops_probe_engines(connect_deps(app, db, v), vm, cred);
            },
            "vmId", "sshCredentialId"),
        command(
            "dbops_list_databases", Task,
            +[](const AppHandle& app, DbPtr db, Vault& v, std::int64_t target) {
                // The Remote that browse() returns is a temporary that lives until this statement
                // ends, so nothing may keep a reference to it.
                return dbops::dbops_list_databases(browse(app, db, v), target);
            },
            "targetId"),
        command(
            "dbops_detect_version", Task,
            +[](const AppHandle& app, DbPtr db, Vault& v, std::int64_t target) {
                return dbops::dbops_detect_version(browse(app, db, v), target);
            },
            "targetId"),
        command(
            "dbops_list_tables", Task,
            +[](const AppHandle& app, DbPtr db, Vault& v, std::int64_t target,
                std::string database) {
                return dbops::dbops_list_tables(browse(app, db, v), target, database);
            },
            "targetId", "database"),
        command(
            "dbops_describe_table", Task,
            +[](const AppHandle& app, DbPtr db, Vault& v, std::int64_t target, std::string database,
                std::string table) {
                return dbops::dbops_describe_table(browse(app, db, v), target, database, table);
            },
            "targetId", "database", "table"),
        command(
            "dbops_table_data", Task,
            +[](const AppHandle& app, DbPtr db, Vault& v, std::int64_t target, std::string database,
                std::string table, std::optional<std::uint32_t> limit) {
                // An absent or null limit arrives as an empty optional and is passed on as such,
                // so the callee decides what that means. Any other value must pass read_u32, or
                // the call fails before the body.
                return dbops::dbops_table_data(browse(app, db, v), target, database, table, limit);
            },
            "targetId", "database", "table", "limit"),
        command(
            "dbops_console_open", Task,
            +[](const AppHandle& app, DbPtr db, Vault& v, Consoles& consoles, std::int64_t target) {
                // A console is opened with real_remote, not browse(). If the console state were
                // not registered, the failure text would name the key manager, which the SSH and
                // SFTP session states use as well.
                return dbops::dbops_console_open(
                    consoles, dbops::real_remote(connect_deps(app, db, v)), target);
            },
            "targetId"),
        command(
            "dbops_console_query", Task,
            +[](const AppHandle& app, Consoles& consoles, std::uint64_t id,
                std::optional<std::string> database, std::string sql) {
                // Works on a console that is already open, named by its session id, so neither
                // store nor vault is resolved.
                return dbops::dbops_console_query(consoles, id, database, sql, app.stop_token());
            },
            "sessionId", "database", "sql"),
        command("dbops_console_close", Ui, &dbops::dbops_console_close, "sessionId"),
        command("dbops_list_backup_jobs", Ui, &dbops::dbops_list_backup_jobs, "targetId"),
        command("dbops_create_backup_job", Ui, &dbops::dbops_create_backup_job, "targetId",
                "databaseName", "intervalSecs", "localDestDir", "retentionCount", "maxTotalMb"),
        command("dbops_update_backup_job", Ui, &dbops::dbops_update_backup_job, "id", "enabled",
                "intervalSecs", "localDestDir", "retentionCount", "maxTotalMb"),
        command("dbops_delete_backup_job", Ui, &dbops::dbops_delete_backup_job, "id"),
        command(
            "dbops_backup_now", Task,
            +[](const AppHandle& app, db::Db&, std::int64_t job) {
                // The body never uses the store, but the unnamed parameter makes the binding
                // refuse the call when no store is registered, and it puts db into the row's
                // schema. Dropping it would change both.
                return dbops::dbops_backup_now(backup_context(app), job, app.stop_token());
            },
            "jobId"),
        command("dbops_backup_history", Ui, &dbops::dbops_backup_history, "jobId", "limit"),
        command("dbops_backup_overview", Ui, &dbops::dbops_backup_overview),
        command(
            "dbops_restore", Task,
            +[](const AppHandle& app, DbPtr db, Vault& v, std::int64_t target,
                std::optional<std::string> database, std::string path) {
                // Borrows app by reference, so the callback must not be called once this body has
                // returned.
                auto progress = [&app](std::uint64_t sent) {
                    // json_text is the writer used for answers too: a count of 4096 goes out as
                    // the JSON number 4096.
                    app.emit("db-restore-progress", json_text(sent));
                };
                // database may be none, when its key is absent or null, but localPath is required
                // and reaches the callee as path.
                return dbops::dbops_restore(connect_deps(app, db, v), progress, target, database,
                                            path);
            },
            "targetId", "database", "localPath"),
        // Local files and edit copies
        command("local_list", Ui, &sftp::local_list, "path"),
        command("local_stat", Ui, &sftp::local_stat, "path"),
        command("local_mkdir", Ui, &sftp::local_mkdir, "dir", "name"),
        command("local_open_file", Ui, &sftp::local_open_file, "path"),
        command("local_edit_path", Ui, &sftp::local_edit_path, "name"),
        command("local_save_text", Ui, &sftp::local_save_text, "path", "contents"),
        command("local_edit_discard", Ui, &sftp::local_edit_discard, "path"),
        // Monitoring
        command("monitor_config", Ui, &monitor::monitor_config, "vmId"),
        command(
            "monitor_set_enabled", Ui,
            +[](const AppHandle& app, db::Db& db, std::int64_t vm, bool enabled,
                std::optional<std::int64_t> credential, std::optional<std::int64_t> interval) {
                // Arguments of vmId 3 and enabled false are enough: credential and interval then
                // arrive empty. The two optionals share one type, so their order has to match the
                // keys credentialId and intervalSecs.
                return monitor::monitor_set_enabled(monitor_context(app), db, vm, enabled,
                                                    credential, interval);
            },
            "vmId", "enabled", "credentialId", "intervalSecs"),
        command("monitor_overview", Ui, &monitor::monitor_overview),
        command("monitor_poll_now", Task, &monitor_poll_now, "vmId"),
        command("monitor_latest", Ui, &monitor::monitor_latest, "vmId"),
        command("monitor_latest_all", Ui, &monitor::monitor_latest_all),
        command("monitor_history", Ui, &monitor::monitor_history, "vmId", "hours"),
        command("monitor_events", Ui, &monitor::monitor_events, "limit", "unacknowledgedOnly"),
        command(
            "monitor_acknowledge", Ui,
            +[](const AppHandle& app, db::Db& db, std::optional<std::int64_t> id) {
                // An absent id is not a failure but an empty optional. That also holds when the
                // page spells the key differently from the row, so such a mismatch brings no
                // refusal text.
                return monitor::monitor_acknowledge(monitor_context(app), db, id);
            },
            "id"),
        command("monitor_probe_command", Ui, &monitor_probe_command),
        command("monitor_thresholds", Ui, &monitor::monitor_thresholds),
        command("monitor_set_thresholds", Ui, &monitor::monitor_set_thresholds, "thresholds"),
        command("monitor_logins", Ui, &monitor::monitor_logins, "vmId"),
        command("monitor_login_sources", Ui, &monitor::monitor_login_sources, "vmId"),
        command("monitor_disk_forecast", Ui, &monitor::monitor_disk_forecast, "vmId"),
        command("monitor_security_score", Ui, &monitor::monitor_security_score, "vmId"),
        command("monitor_security_score_all", Ui, &monitor::monitor_security_score_all),
        command("monitor_security_history", Ui, &monitor::monitor_security_history, "vmId",
                "hours"),
        command("monitor_security_ignore", Ui, &monitor::monitor_security_ignore, "vmId", "checkId",
                "note"),
        command("monitor_security_unignore", Ui, &monitor::monitor_security_unignore, "vmId",
                "checkId"),
        command("report_preview", Ui, &report::report_preview, "projectId", "month"),
        command("report_save", Ui, &report::report_save, "projectId", "month", "path"),
    };
}

}  // namespace

// The rows stay at fixed addresses until the program ends, as the vector is const and never grows;
// find_command hands out pointers into it on that ground.
const std::vector<CommandRow>& command_table() {
    // Built on the first call; the language runs this once even when several threads arrive
    // together.
    static const std::vector<CommandRow> table = build_table();
    return table;
}

// Returns null for a name that is not in the table. The match is exact, case included, and the
// name is not kept after the call.
const CommandRow* find_command(std::string_view name) {
    // Calling command_table() inside the initialiser completes the table before the index, so at
    // exit the index goes first and its pointers never outlast the rows.
    static const auto index = [] {
        std::unordered_map<std::string_view, const CommandRow*> map;
        // emplace keeps the first entry, so a second row under the same name would stay in the
        // table but never be found here.
        for (const auto& row : command_table()) map.emplace(row.name, &row);
        return map;
    }();
    // Every command name has 4 to 26 characters; nothing else is compared.
    if (name.size() < 4 || name.size() > 26) return nullptr;
    // Both limits are in use: ping has 4 characters and monitor_security_score_all has 26. A row
    // whose name falls outside them would be in the table yet give null here, so such a name needs
    // the limits changed as well.
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

}  // namespace zorva::app
