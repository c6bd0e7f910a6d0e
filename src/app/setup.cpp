#include "app/setup.hpp"

#include <cstdlib>

#include "db/db.hpp"
#include "db/dbops_catalogue.hpp"
#include "dbops/backup_scheduler.hpp"
#include "dbops/commands.hpp"
#include "dbops/kept_connections.hpp"
#include "monitor/context.hpp"
#include "monitor/monitor_state.hpp"
#include "monitor/scheduler.hpp"
#include "sftp/commands/browse_commands.hpp"
#include "sftp/session.hpp"
#include "ssh/commands/terminal_commands.hpp"
#include "ssh/ssh_sessions.hpp"
#include "vault/vault_state.hpp"

namespace zorva::app {

namespace {
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}
}  // namespace

TextResult<std::filesystem::path> app_data_dir() {
    std::filesystem::path base;
    if (auto xdg = env("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
        base = *xdg;
    } else if (auto home = env("HOME")) {
        base = std::filesystem::path(*home) / ".local" / "share";
    } else if (auto profile = env("USERPROFILE")) {
        base = std::filesystem::path(*profile) / ".local" / "share";
    } else {
        return fail(std::string(UNKNOWN_PATH_TEXT));
    }
    return base / APP_IDENTIFIER;
}

TextResult<std::shared_ptr<AppStates>> setup(
    std::optional<std::filesystem::path> data_dir_override) {
    std::filesystem::path dir;
    if (data_dir_override) {
        dir = *data_dir_override;
    } else {
        auto resolved = app_data_dir();
        if (!resolved) return fail(std::move(resolved.error()));
        dir = std::move(*resolved);
    }
    auto db = db::Db::open(dir / DB_FILE_NAME);
    if (!db) return fail(db.error().text());
    // No run of this process exists yet: a run still marked running was cut off with an
    // earlier one (killed, or the machine went down) and would otherwise say so for ever.
    (void)db::backup_runs_interrupt_all_running(*db);

    // Registration order: Db, VaultState, SshSessions, SftpSessions, MonitorState,
    // ConsoleSessions, BackupState, KeptConnections.
    auto states = std::make_shared<AppStates>();
    states->db = std::make_shared<db::Db>(std::move(*db));
    states->vault = std::make_shared<vault::VaultState>();  // locked, whatever the store holds
    states->ssh_sessions = std::make_shared<ssh::SshSessions>();
    states->sftp_sessions = std::make_shared<sftp::SftpSessions>();
    states->monitor = std::make_shared<monitor::MonitorState>();
    states->console_sessions = std::make_shared<dbops::ConsoleSessions>();
    states->backup = std::make_shared<dbops::BackupState>();
    states->kept_connections = std::make_shared<dbops::KeptConnections>();
    return states;
}

void start_background_loops(const AppHandle& app) {
    // The monitoring loop, then the backup scheduler; each guards itself with its own started
    // flag.
    monitor::start_monitor_loop(monitor_context(app));
    dbops::start_backup_scheduler(backup_context(app));
}

void close_page_sessions(const AppStates& states) {
    if (auto& s = states.ssh_sessions)
        for (auto id : s->ids()) (void)ssh::ssh_disconnect(*s, id);
    if (auto& s = states.sftp_sessions)
        for (auto id : s->ids()) (void)sftp::sftp_close(*s, id);
    if (auto& s = states.console_sessions)
        for (auto id : s->ids()) (void)dbops::dbops_console_close(*s, id);
}

void checkpoint_store_at_exit(const AppStates& states) {
    if (states.db) (void)db::checkpoint_at_exit(*states.db, std::chrono::milliseconds(100));
}

std::string setup_failure_text(std::string_view error) {
    return "Failed to setup app: error encountered during setup hook: " + std::string(error);
}

}  // namespace zorva::app
