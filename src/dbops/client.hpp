// Client runs over SSH: connecting to a target's machine, the private remote credential file,
// and one invocation of an engine's client with a statement on its standard input. Blocking:
// call from runtime tasks, never the UI thread. Remote commands of one call run strictly in order.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "dbops/builders.hpp"
#include "dbops/engine.hpp"
#include "dbops/kept_connections.hpp"
#include "ssh/connection.hpp"
#include "ssh/exec.hpp"

namespace zorva {
class EventSink;
}

namespace zorva::dbops {

// How long a clean-up on the machine may take: it runs after a failure or a stop, without the
// stop, so it must end by itself.
inline constexpr std::chrono::seconds REMOTE_CLEANUP_BOUND{5};
// No stop, REMOTE_CLEANUP_BOUND from now.
ssh::ExecControl cleanup_control();

// The two remote-command routines the client runs need; the real one runs on an SSH connection,
// tests record the commands and script the answers.
class RemoteExec {
  public:
    virtual ~RemoteExec() = default;
    // Standard output; the exit status is ignored.
    virtual ssh::SshResult<std::string> capture(std::string_view command) = 0;
    // The whole input, then EOF; a non-zero exit fails with the trimmed standard error.
    virtual ssh::SshResult<std::string> with_stdin(std::string_view command,
                                                   std::string_view input) = 0;
    // Like capture, but with cleanup_control() in place of the call's stop, which exec refuses
    // before it opens a channel once it has fired. Recorders need not override it.
    virtual ssh::SshResult<std::string> cleanup(std::string_view command) {
        return capture(command);
    }
    // The same remote side for one call whose commands end at the caller's stop (a console's
    // statements share one connection, each with its own stop). Recorders need not override
    // it: theirs answers through this one.
    virtual std::unique_ptr<RemoteExec> for_call(std::stop_token stop);
};

class ConnectionExec final : public RemoteExec {
  public:
    explicit ConnectionExec(ssh::SshConnection conn, ssh::ExecControl control = {})
        : conn_(std::move(conn)), control_(std::move(control)) {}
    ssh::SshResult<std::string> capture(std::string_view command) override;
    ssh::SshResult<std::string> with_stdin(std::string_view command,
                                           std::string_view input) override;
    ssh::SshResult<std::string> cleanup(std::string_view command) override;
    std::unique_ptr<RemoteExec> for_call(std::stop_token stop) override;

  private:
    ssh::SshConnection conn_;
    ssh::ExecControl control_;
};

// What the connecting steps need of the application: the store (shared, because an abandoned
// attempt may finish in the background), the vault, the host-key event sink, the caller's
// stop, which gives up a connection attempt and ends the client runs, and the group that owns
// the connection's thread (none: the process's).
struct ConnectDeps {
    std::shared_ptr<db::Db> db;
    vault::VaultState* vault = nullptr;
    std::shared_ptr<EventSink> events;
    std::stop_token stop = {};
    TaskGroup* tasks = nullptr;
};

// Removes this program's remote temporary files a day old (build_stale_temp_sweep_command), the
// job's too when one is given: one command right after a connection is made, within
// REMOTE_CLEANUP_BOUND or the stop; its outcome is ignored.
void sweep_stale_temp_files(ssh::SshConnection& conn, std::stop_token stop,
                            std::optional<std::int64_t> job_id = std::nullopt);

// Resolve, then connect within 15 s with a 2 MiB window, then the stale sweep; failures are the
// SSH text.
TextResult<ssh::SshConnection> connect_target_vm(const ConnectDeps& deps,
                                                 const TargetAccess& access);

// Browse calls: the target's machine is resolved at every call (so a locked vault, or a machine
// or credential changed since, is met as before), then the call runs on the target's kept
// connection, made within 15 s when there is none or it is not usable (or waited for while
// another call makes it), each command on a channel within the server's session limit. A kept
// connection found closed before the call's first command reached the machine is replaced once;
// a command that may have run is never run again. Commands, and the waits, end at deps.stop; a
// vault lock or the deletion of the SSH credential ends them with its own text.
TextResult<std::unique_ptr<RemoteExec>> connect_kept(const ConnectDeps& deps, KeptConnections& kept,
                                                     std::int64_t target_id,
                                                     const TargetAccess& access);

// A new tag for a credential file's name (builders.hpp), from the system's random source.
std::string new_credential_tag();

// The failure of a command that makes or fills a remote temporary file: DbopsError::CredentialFile
// with the reason when its standard error holds `mark` at the start of a line (what the shell
// wrote before it follows in brackets), otherwise the SSH error as it is. A client run's own
// mark holds its tag (credential_failure_mark).
DbopsError temp_file_command_error(ssh::SshError error,
                                   std::string_view mark = CREDENTIAL_FAILURE_MARK);

// A credential file made ahead of its client (the restore, backups): the mktemp command given
// (build_credential_mktemp_command or a job's), the content written, the path answered. A failed
// write gets one removal attempt. The client's command opens and removes it as it starts
// (build_with_open_credential).
DbopsResult<std::string> prepare_remote_credential_file(RemoteExec& exec, DbEngine engine,
                                                        const TargetAccess& access,
                                                        std::string_view password,
                                                        std::string_view mktemp_command);

// One client run with the statement on standard input, one remote command. With a password the
// command makes the run's credential file itself and removes it before the client starts
// (build_client_run_with_credential); when the command failed or was stopped, the file is
// removed once more by its name, without the stop. A failure to make the file is
// DbopsError::CredentialFile.
DbopsResult<std::string> run_client_query(RemoteExec& exec, const TargetAccess& access,
                                          const OptText& database, std::string_view statement,
                                          bool no_header);
// The same with the header-keeping client (table data and the console).
DbopsResult<std::string> run_client_query_with_headers(RemoteExec& exec, const TargetAccess& access,
                                                       const OptText& database,
                                                       std::string_view statement);
// MongoDB: the password line goes before the script only when the login has a user name too.
DbopsResult<std::string> run_mongo_query(RemoteExec& exec, const TargetAccess& access,
                                         const OptText& database, std::string_view script,
                                         bool no_header);

}  // namespace zorva::dbops
