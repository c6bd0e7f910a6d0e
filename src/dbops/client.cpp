/*
 * Runs database client commands on a remote machine over SSH and hands back their output, keeping
 * passwords off the command line. Callers first get an SSH connection, either one of their own or
 * one leased from a pool that several calls reuse, and in both cases leftover temporary files are
 * swept as part of connecting. Each statement then goes through an executor interface, so the
 * query functions do not know which kind of connection is beneath them. For engines that read a
 * credential file, the file's content travels ahead of the statement on standard input; for
 * MongoDB the password itself does. Failures come back as result values, and those from the
 * credential file step are told apart from the client's own by a mark in the error text.
 */
#include "dbops/client.hpp"

#include <fmt/format.h>

#include <random>

#include "common/secret.hpp"
#include "common/text.hpp"
#include "ssh/resolve.hpp"

namespace zorva::dbops {

namespace {

// A recorder's view for one call: the same answers, no stop of its own.
class Forward final : public RemoteExec {
  public:
    // Holds a reference only, so the wrapped executor must outlive the view.
    explicit Forward(RemoteExec& inner) : inner_(inner) {}
    ssh::SshResult<std::string> capture(std::string_view command) override {
        return inner_.capture(command);
    }
    ssh::SshResult<std::string> with_stdin(std::string_view command,
                                           std::string_view input) override {
        return inner_.with_stdin(command, input);
    }
    ssh::SshResult<std::string> cleanup(std::string_view command) override {
        return inner_.cleanup(command);
    }

  private:
    RemoteExec& inner_;
};

}  // namespace

// The default stop token can never be triggered, so only the deadline ends a cleanup. The deadline
// counts from this call, which is why a control is made afresh for each cleanup and not stored.
ssh::ExecControl cleanup_control() {
    return {{}, std::chrono::steady_clock::now() + REMOTE_CLEANUP_BOUND};
}

// The base version ignores the stop token and wraps this same object; an executor that can be
// stopped overrides it.
std::unique_ptr<RemoteExec> RemoteExec::for_call(std::stop_token) {
    return std::make_unique<Forward>(*this);
}

// The new executor works on the same connection but takes the call's stop in place of this
// object's own control, and has no deadline.
std::unique_ptr<RemoteExec> ConnectionExec::for_call(std::stop_token stop) {
    return std::make_unique<ConnectionExec>(conn_, ssh::ExecControl{std::move(stop), std::nullopt});
}

ssh::SshResult<std::string> ConnectionExec::capture(std::string_view command) {
    return ssh::exec_capture(conn_, command, control_);
}

ssh::SshResult<std::string> ConnectionExec::with_stdin(std::string_view command,
                                                       std::string_view input) {
    return ssh::exec_with_stdin(conn_, command, input, control_);
}

// Leaves control_ aside on purpose: once its stop has fired or its deadline has passed, it would
// end the cleanup too.
ssh::SshResult<std::string> ConnectionExec::cleanup(std::string_view command) {
    return ssh::exec_capture(conn_, command, cleanup_control());
}

// Best effort: the result is dropped, so a failed sweep does not fail the connection it runs on.
// Both the caller's stop and the cleanup bound can end it, so a slow machine holds up connecting
// only for a limited time.
void sweep_stale_temp_files(ssh::SshConnection& conn, std::stop_token stop,
                            std::optional<std::int64_t> job_id) {
    (void)ssh::exec_capture(
        conn, build_stale_temp_sweep_command(job_id),
        {std::move(stop), std::chrono::steady_clock::now() + REMOTE_CLEANUP_BOUND});
}

TextResult<ssh::SshConnection> connect_target_vm(const ConnectDeps& deps,
                                                 const TargetAccess& access) {
    auto target =
        ssh::resolve_ssh_target(*deps.db, *deps.vault, access.vm_id, access.ssh_credential_id);
    if (!target) return fail(target.error().text());
    ssh::ConnectContext ctx{deps.db, deps.events};
    ctx.stop = deps.stop;
    ctx.tasks = deps.tasks;
    auto conn = ssh::connect_with_timeout(ctx, std::move(*target), ssh::WINDOW_INTERACTIVE);
    if (!conn) return fail(conn.error().text());
    // No job id is given, so this removes stale credential files of client runs and leaves every
    // job's files alone.
    sweep_stale_temp_files(*conn, deps.stop);
    return std::move(*conn);
}

namespace {

// One browse call on a kept connection.
class KeptExec final : public RemoteExec {
  public:
    KeptExec(KeptConnections& kept, KeptConnections::Ticket ticket, std::int64_t target_id,
             KeptKey key, KeptConnections::Connect connect, KeptConnections::Lease lease,
             std::stop_token stop)
        : kept_(kept),
          ticket_(std::move(ticket)),
          target_id_(target_id),
          key_(std::move(key)),
          connect_(std::move(connect)),
          lease_(std::move(lease)),
          stop_(std::move(stop)) {}

    ssh::SshResult<std::string> capture(std::string_view command) override {
        // The lambda may run twice, once on the leased connection and once on its replacement, so
        // it takes the connection as a parameter. Capturing the command by reference is enough
        // because run() returns only after the last attempt.
        return run([&](ssh::SshConnection& c, const ssh::ExecControl& control) {
            return ssh::exec_capture(c, command, control);
        });
    }
    ssh::SshResult<std::string> with_stdin(std::string_view command,
                                           std::string_view input) override {
        return run([&](ssh::SshConnection& c, const ssh::ExecControl& control) {
            return ssh::exec_with_stdin(c, command, input, control);
        });
    }
    ssh::SshResult<std::string> cleanup(std::string_view command) override {
        // The lease is empty after a replacement could not be acquired; with no connection left,
        // the cleanup reports a closed session.
        if (!lease_) return std::unexpected(ssh::SshError(ssh::SshError::SessionClosed{}));
        // Within the connection's channel limit like every command of the call, but with no
        // stop: the call's stop is what left the file behind.
        return lease_->run(cleanup_control(),
                           [&](ssh::SshConnection& c, const ssh::ExecControl& control) {
                               return ssh::exec_capture(c, command, control);
                           });
    }

  private:
    // Runs one command on the lease and, if a reused connection proves dead, once more on another.
    // A repeat is allowed only while no command of this call has had a channel open, because after
    // that the machine may already have acted and a statement could run twice. For example, if the
    // first command opened its channel and the second finds the connection closed, the second's
    // error is returned as it is.
    ssh::SshResult<std::string> run(const KeptConnections::Command& command) {
        bool opened = false;
        ssh::ExecControl control{stop_, std::nullopt, [&opened] { opened = true; }};
        auto r = lease_->run(control, command);
        // Read before reached_ takes in this attempt, so it tells whether an earlier command got
        // through.
        const bool first = !reached_;
        reached_ = reached_ || opened;
        // Only a kept connection that turned out closed before this call reached the machine
        // is replaced, and only once.
        if (r || !first || opened || retried_ || !lease_->reused() ||
            lease_->connection().is_open())
            return r;
        retried_ = true;
        // The dead connection is discarded and its lease given up before another is acquired under
        // the same key, so this call never holds two leases at once.
        kept_.discard(*lease_);
        lease_.reset();
        auto fresh = kept_.acquire(ticket_, target_id_, key_, connect_, stop_);
        if (!fresh) return std::unexpected(std::move(fresh.error()));
        lease_.emplace(std::move(*fresh));
        // The local flag is no longer needed, as no further retry follows; the member is set
        // directly so that later commands know the machine was reached.
        control.on_channel_open = [this] { reached_ = true; };
        return lease_->run(control, command);
    }

    KeptConnections& kept_;
    // Held for the whole call: its connect, and a replacement's, used the secret read under it.
    KeptConnections::Ticket ticket_;
    std::int64_t target_id_;
    KeptKey key_;
    KeptConnections::Connect connect_;
    // Optional so that it can be given up before its replacement is acquired.
    std::optional<KeptConnections::Lease> lease_;
    std::stop_token stop_;
    bool reached_ = false;  // a command of this call had its channel open
    bool retried_ = false;
};

}  // namespace

TextResult<std::unique_ptr<RemoteExec>> connect_kept(const ConnectDeps& deps, KeptConnections& kept,
                                                     std::int64_t target_id,
                                                     const TargetAccess& access) {
    // Before the secret is read: a lock or a credential's deletion from here on ends this call.
    auto ticket = kept.ticket();
    auto target =
        ssh::resolve_ssh_target(*deps.db, *deps.vault, access.vm_id, access.ssh_credential_id);
    if (!target) return fail(target.error().text());
    // Copies what it needs out of the target, so it must be built before the target is moved into
    // the connect function below.
    KeptKey key{access.vm_id, access.ssh_credential_id, target->host, target->port,
                target->username};
    // The connection outlives this call: its thread belongs to the kept connections' group,
    // and the call's stop only gives up the attempt.
    KeptConnections::Connect connect = [deps, target = std::make_shared<const ssh::SshTarget>(
                                                  std::move(*target))](TaskGroup& owner) {
        ssh::ConnectContext ctx{deps.db, deps.events};
        ctx.stop = deps.stop;
        ctx.tasks = &owner;
        auto conn = ssh::connect_with_timeout(ctx, *target, ssh::WINDOW_INTERACTIVE);
        if (conn) sweep_stale_temp_files(*conn, deps.stop);
        return conn;
    };
    auto lease = kept.acquire(ticket, target_id, key, connect, deps.stop);
    if (!lease) return fail(lease.error().text());
    // The connect function, key and ticket move into the executor only now, after acquire has used
    // them, because a later replacement needs all three. The connect function holds its own copy
    // of deps, but what the pointers in it refer to must live as long as the executor.
    return std::make_unique<KeptExec>(kept, std::move(ticket), target_id, std::move(key),
                                      std::move(connect), std::move(*lease), deps.stop);
}

std::string new_credential_tag() {
    static constexpr std::string_view ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    // Both ends of the range are included, hence the minus one: 36 characters give indexes 0 to
    // 35.
    std::uniform_int_distribution<std::size_t> pick(0, ALPHABET.size() - 1);
    std::string tag;
    for (std::size_t i = 0; i < CREDENTIAL_TAG_LENGTH; ++i) tag += ALPHABET[pick(random)];
    return tag;
}

namespace {

// The file's content for a client that reads its secret from one, or the failure for an engine
// that has none.
DbopsResult<SecretString> credential_content(DbEngine engine, const TargetAccess& access,
                                             std::string_view password) {
    auto content = credential_file_content(engine, access, password);
    if (!content)
        return fail(DbopsError(DbopsError::CredentialFile{
            fmt::format("{} has no file-based credential mechanism", engine_debug_name(engine))}));
    return std::move(*content);
}

}  // namespace

// Makes the file, fills it and returns its path. On success the file stays on the machine, and the
// command that later uses it has to remove it, as build_with_open_credential does.
DbopsResult<std::string> prepare_remote_credential_file(RemoteExec& exec, DbEngine engine,
                                                        const TargetAccess& access,
                                                        std::string_view password,
                                                        std::string_view mktemp_command) {
    // With its standard error and status: a refused folder prints nothing on standard output.
    auto made = exec.with_stdin(mktemp_command, "");
    if (!made) return fail(temp_file_command_error(std::move(made.error())));
    std::string path(trim(*made));
    if (path.empty())
        return fail(DbopsError(DbopsError::CredentialFile{"mktemp produced no output"}));
    auto content = credential_content(engine, access, password);
    if (!content) return fail(std::move(content.error()));
    // The secret goes over standard input, so the command line holds only the path.
    auto written = exec.with_stdin(build_write_file_command(path), content->view());
    if (!written) {
        (void)exec.capture(build_remove_command(path));
        return fail(DbopsError(std::move(written.error())));
    }
    return path;
}

// Turns a remote failure into a credential file error when the mark begins a line of its text, and
// passes any other error through unchanged. With the mark "M: ", the text "dd: full\nM: no write"
// is found at 8, moved on to 9, and gives "no write (dd: full)".
DbopsError temp_file_command_error(ssh::SshError error, std::string_view mark) {
    const auto* c = error.get_if<ssh::SshError::Connect>();
    if (!c) return DbopsError(std::move(error));
    const std::string_view text = c->text;
    // The start of the text is checked apart because no line feed comes before it. A mark in the
    // middle of a line does not count, since a client's error may quote one.
    std::size_t at = text.starts_with(mark) ? std::size_t{0} : text.find(fmt::format("\n{}", mark));
    if (at == std::string_view::npos) return DbopsError(std::move(error));
    if (!text.substr(at).starts_with(mark)) ++at;  // past the line feed
    std::string reason(trim(text.substr(at + mark.size())));
    // What the shell said before the mark is the cause ("dd: error writing ...: No space left").
    if (auto before = trim(text.substr(0, at)); !before.empty())
        reason += fmt::format(" ({})", before);
    return DbopsError::CredentialFile{std::move(reason)};
}

namespace {

template <class Build>
DbopsResult<std::string> run_with_file(RemoteExec& exec, const TargetAccess& access,
                                       std::string_view statement, Build&& build) {
    // Without a password there is no file, so the statement is the whole of standard input and
    // errors need no search for a mark.
    if (!access.password) {
        auto out = exec.with_stdin(build(OptText()), statement);
        if (!out) return fail(DbopsError(std::move(out.error())));
        return std::move(*out);
    }
    auto content = credential_content(access.engine, access, access.password->view());
    if (!content) return fail(std::move(content.error()));
    // One tag names the file, the failure mark and the cleanup of this run, so all three must use
    // the same value.
    const std::string tag = new_credential_tag();
    const auto input = client_run_input(content->view(), statement);
    auto out = exec.with_stdin(
        build_client_run_with_credential(tag, build(OptText(std::string(CREDENTIAL_FD_PATH)))),
        input.view());
    // On success the command has already removed the file's name, so no cleanup is needed.
    if (out) return std::move(*out);
    // A stop killed the command, maybe before it removed the file (a KILL runs no trap).
    (void)exec.cleanup(build_credential_remove_command(tag));
    return fail(temp_file_command_error(std::move(out.error()), credential_failure_mark(tag)));
}

}  // namespace

DbopsResult<std::string> run_mongo_query(RemoteExec& exec, const TargetAccess& access,
                                         const OptText& database, std::string_view script,
                                         bool no_header) {
    // A SecretString because it may hold the password. With password "pw" and script "db.x.find()"
    // the shell is sent "pw", a line feed, then the script; if the user or the password is absent,
    // the script comes first.
    SecretString input;
    if (access.user && access.password) {
        input.append(access.password->view());
        input.append("\n");
    }
    input.append(script);
    auto command =
        build_client_command(DbEngine::Mongodb, access, std::nullopt, database, no_header);
    auto out = exec.with_stdin(command, input.view());
    if (!out) return fail(DbopsError(std::move(out.error())));
    return std::move(*out);
}

DbopsResult<std::string> run_client_query(RemoteExec& exec, const TargetAccess& access,
                                          const OptText& database, std::string_view statement,
                                          bool no_header) {
    // MongoDB has no credential file, so it must branch off before run_with_file, which would fail
    // for it whenever a password is set.
    if (access.engine == DbEngine::Mongodb)
        return run_mongo_query(exec, access, database, statement, no_header);
    return run_with_file(exec, access, statement, [&](const OptText& file) {
        return build_client_command(access.engine, access, file, database, no_header);
    });
}

DbopsResult<std::string> run_client_query_with_headers(RemoteExec& exec, const TargetAccess& access,
                                                       const OptText& database,
                                                       std::string_view statement) {
    if (access.engine == DbEngine::Mongodb)
        return run_mongo_query(exec, access, database, statement, false);
    return run_with_file(exec, access, statement, [&](const OptText& file) {
        return build_client_command_with_headers(access.engine, access, file, database);
    });
}

}  // namespace zorva::dbops
