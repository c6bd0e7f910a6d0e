#include "dbops/client.hpp"

#include <fmt/format.h>

#include "common/secret.hpp"
#include "common/text.hpp"
#include "ssh/resolve.hpp"

namespace zorva::dbops {

ssh::SshResult<std::string> ConnectionExec::capture(std::string_view command) {
    return ssh::exec_capture(conn_, command, control_);
}

ssh::SshResult<std::string> ConnectionExec::with_stdin(std::string_view command,
                                                       std::string_view input) {
    return ssh::exec_with_stdin(conn_, command, input, control_);
}

TextResult<ssh::SshConnection> connect_target_vm(const ConnectDeps& deps,
                                                 const TargetAccess& access) {
    auto target =
        ssh::resolve_ssh_target(*deps.db, *deps.vault, access.vm_id, access.ssh_credential_id);
    if (!target) return fail(target.error().text());
    ssh::ConnectContext ctx{deps.db, deps.events};
    ctx.stop = deps.stop;
    auto conn = ssh::connect_with_timeout(ctx, std::move(*target), ssh::WINDOW_INTERACTIVE);
    if (!conn) return fail(conn.error().text());
    return std::move(*conn);
}

TextResult<TargetClient> open_target_client(const ConnectDeps& deps, std::int64_t target_id) {
    auto access = load_target_access(*deps.db, *deps.vault, target_id);
    if (!access) return fail(access.error().text());
    auto conn = connect_target_vm(deps, *access);
    if (!conn) return fail(std::move(conn.error()));
    return TargetClient{std::move(*access), std::move(*conn)};
}

DbopsResult<std::string> prepare_remote_credential_file(RemoteExec& exec, DbEngine engine,
                                                        const TargetAccess& access,
                                                        std::string_view password,
                                                        std::string_view mktemp_command) {
    auto made = exec.capture(mktemp_command);
    if (!made) return fail(DbopsError(std::move(made.error())));
    std::string path(trim(*made));
    if (path.empty())
        return fail(DbopsError(DbopsError::CredentialFile{"mktemp produced no output"}));
    auto content = credential_file_content(engine, access, password);
    if (!content)
        return fail(DbopsError(DbopsError::CredentialFile{
            fmt::format("{} has no file-based credential mechanism", engine_debug_name(engine))}));
    auto written = exec.with_stdin(build_write_file_command(path), content->view());
    if (!written) {
        (void)exec.capture(build_remove_command(path));
        return fail(DbopsError(std::move(written.error())));
    }
    return path;
}

namespace {

template <class Build>
DbopsResult<std::string> run_with_file(RemoteExec& exec, const TargetAccess& access,
                                       std::string_view statement, Build&& build) {
    OptText file;
    if (access.password) {
        auto path =
            prepare_remote_credential_file(exec, access.engine, access, access.password->view());
        if (!path) return fail(std::move(path.error()));
        file = std::move(*path);
    }
    auto out = exec.with_stdin(build(file), statement);
    if (file) (void)exec.capture(build_remove_command(*file));
    if (!out) return fail(DbopsError(std::move(out.error())));
    return std::move(*out);
}

}  // namespace

DbopsResult<std::string> run_mongo_query(RemoteExec& exec, const TargetAccess& access,
                                         const OptText& database, std::string_view script,
                                         bool no_header) {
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
