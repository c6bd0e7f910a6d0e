/*
 * Carries out the database operations the application offers: keeping targets and logins in the
 * store, browsing a target, probing a machine for engines, and running console statements. A
 * browse call refuses unusable names, loads the access, picks the engine's statement, connects,
 * runs the client once and shapes its output, so a failure in an early step costs no connection.
 * The load and connect steps come in through a Remote, which decides between a connection of its
 * own and the target's kept one. A console does both once at open and keeps the result in a shared
 * session that later statements look up by id. Errors leave as plain text.
 */
#include "dbops/commands.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/text.hpp"
#include "db/dbops_catalogue.hpp"
#include "dbops/probe.hpp"
#include "dbops/shaping.hpp"
#include "ssh/resolve.hpp"
#include "vault/secrets.hpp"

namespace zorva::dbops {

// ---- targets and logins ----

TextResult<std::vector<db::DbTarget>> dbops_list_targets(db::Db& db, std::int64_t vm_id) {
    auto rows = db::db_targets_for_vm(db, vm_id);
    if (!rows) return fail(rows.error().text());
    return std::move(*rows);
}

TextResult<db::DbTarget> dbops_create_target(db::Db& db, std::int64_t vm_id, std::string engine,
                                             std::string name, std::string host, std::uint16_t port,
                                             std::optional<std::int64_t> ssh_credential_id) {
    // The emptiness check runs on the trimmed name, so a name of blanks alone is refused. The host
    // is trimmed too, but an empty one is passed on to the store.
    auto trimmed_name = trim(name);
    if (trimmed_name.empty()) return fail(std::string("name must not be empty"));
    // parse_engine serves only as a check here: its result is dropped and the engine string is
    // stored exactly as the caller gave it.
    if (auto e = parse_engine(engine); !e) return fail(e.error().text());
    auto row =
        db::db_target_insert(db, vm_id, engine, trimmed_name, trim(host), port, ssh_credential_id);
    if (!row) return fail(row.error().text());
    return std::move(*row);
}

TextResult<void> dbops_delete_target(db::Db& db, KeptConnections& kept, std::int64_t id) {
    // The row goes first: when the delete fails, the function returns here and the target keeps
    // its open connection.
    if (auto r = db::db_target_delete(db, id); !r) return fail(r.error().text());
    kept.close_target(id);
    return {};
}

TextResult<std::vector<db::DbCredential>> dbops_list_credentials(db::Db& db,
                                                                 std::int64_t target_id) {
    auto rows = db::db_credentials_for_target(db, target_id);
    if (!rows) return fail(rows.error().text());
    return std::move(*rows);
}

TextResult<db::DbCredential> dbops_add_credential(db::Db& db, vault::VaultState& vault,
                                                  std::int64_t target_id,
                                                  std::optional<std::string> username,
                                                  std::optional<std::string> secret) {
    // Stays empty when no username was given or only blanks were, so a blank field is stored as no
    // user name. Otherwise the trimmed text is checked and stored.
    std::optional<std::string> user;
    if (username) {
        auto t = trim(*username);
        if (!t.empty()) {
            if (auto refusal = line_break_refusal("username", t)) return fail(*refusal);
            user = std::string(t);
        }
    }
    if (secret) {
        // The secret is checked as given and not trimmed, since leading or trailing spaces may
        // belong to a password.
        if (auto refusal = line_break_refusal("secret", *secret)) return fail(*refusal);
    }
    // A view into secret, not a copy, so secret must stay untouched until the store call below has
    // returned.
    std::optional<std::string_view> secret_view;
    if (secret) secret_view = *secret;
    auto row = vault::store_db_credential(db, vault, target_id, user, secret_view);
    // Wiped before the result is looked at, so a store that failed leaves the plain text in this
    // string no longer than one that succeeded.
    if (secret) wipe_string(*secret);
    if (!row) return fail(row.error().text());
    return std::move(*row);
}

// Closes no kept connection, unlike deleting a target: the login is loaded again for each browse
// call and belongs to the client run, not to the SSH connection.
TextResult<void> dbops_delete_credential(db::Db& db, std::int64_t id) {
    if (auto r = db::db_credential_delete(db, id); !r) return fail(r.error().text());
    return {};
}

void end_kept_on_vault_lock(KeptConnections& kept) {
    kept.end_all(
        ssh::SshError::Vault{vault::VaultError::of(vault::VaultError::Kind::Locked).text()});
}

// credential_id names an SSH credential, not a database login as in dbops_delete_credential. The
// text is built once here, so calls that were cut off report the same thing as a later lookup of
// the missing id.
void end_kept_of_credential(KeptConnections& kept, std::int64_t credential_id) {
    kept.end_credential(
        credential_id,
        ssh::SshError::Db{
            db::DbError::not_found(fmt::format("credential {}", credential_id)).text()});
}

// ---- browse ----

Remote real_remote(const ConnectDeps& deps) {
    Remote r;
    // Both closures copy deps, which shares ownership of the store but copies the vault only as a
    // plain pointer. That pointer defaults to null and is dereferenced here, so the caller must
    // set it and keep the vault alive as long as the Remote is used.
    r.load = [deps](std::int64_t target_id) {
        return load_target_access(*deps.db, *deps.vault, target_id);
    };
    // The return type is spelled out because the body returns a ConnectionExec pointer that has to
    // convert to the RemoteExec one. The same stop governs the connection attempt and the commands
    // run on it afterwards.
    r.connect = [deps](std::int64_t,
                       const TargetAccess& access) -> TextResult<std::unique_ptr<RemoteExec>> {
        auto conn = connect_target_vm(deps, access);
        if (!conn) return fail(std::move(conn.error()));
        return std::make_unique<ConnectionExec>(std::move(*conn),
                                                ssh::ExecControl{deps.stop, std::nullopt});
    };
    return r;
}

Remote kept_remote(const ConnectDeps& deps, KeptConnections& kept) {
    Remote r = real_remote(deps);
    // Only connect is replaced; load stays the one from real_remote, so the access is still read
    // afresh for each call. kept is captured by reference and must outlive the returned Remote.
    r.connect = [deps, &kept](std::int64_t target_id, const TargetAccess& access) {
        return connect_kept(deps, kept, target_id, access);
    };
    return r;
}

// No limit gives 100, 0 is raised to 1, and 5000 is cut to 1000, so a statement is never built
// with a limit of zero.
std::uint32_t clamp_row_limit(std::optional<std::uint32_t> limit) {
    return std::clamp<std::uint32_t>(limit.value_or(DEFAULT_ROW_LIMIT), 1, MAX_ROW_LIMIT);
}

namespace {

// Only PostgreSQL's client is opened on the database; the others' statements name it.
OptText client_database(DbEngine engine, const std::string& database) {
    if (engine == DbEngine::Postgres) return database;
    return std::nullopt;
}

}  // namespace

TextResult<std::vector<std::string>> dbops_list_databases(const Remote& remote,
                                                          std::int64_t target_id) {
    auto access = remote.load(target_id);
    if (!access) return fail(access.error().text());
    const DbEngine engine = access->engine;
    auto exec = remote.connect(target_id, *access);
    // Connect errors are already text and are moved through as they are; the load and client
    // errors are typed and need text().
    if (!exec) return fail(std::move(exec.error()));
    auto out =
        run_client_query(**exec, *access, std::nullopt, list_databases_statement(engine), true);
    if (!out) return fail(out.error().text());
    // A Redis error reply can arrive as the ordinary output of a client run that succeeded, so it
    // has to be looked for before the output is read as database names.
    if (engine == DbEngine::Redis) {
        if (auto refused = redis_error_reply(*out)) return fail(std::move(*refused));
        return redis_db_names(*out);
    }
    if (engine == DbEngine::Mongodb) return trimmed_lines(*out);
    return record_names(headerless_records(engine, *out, 1));
}

TextResult<std::string> dbops_detect_version(const Remote& remote, std::int64_t target_id) {
    auto access = remote.load(target_id);
    if (!access) return fail(access.error().text());
    const DbEngine engine = access->engine;
    auto exec = remote.connect(target_id, *access);
    if (!exec) return fail(std::move(exec.error()));
    auto out = run_client_query(**exec, *access, std::nullopt, version_statement(engine), true);
    if (!out) return fail(out.error().text());
    if (engine == DbEngine::Redis) {
        if (auto refused = redis_error_reply(*out)) return fail(std::move(*refused));
    }
    return parse_version_output(engine, *out);
}

TextResult<std::vector<std::string>> dbops_list_tables(const Remote& remote, std::int64_t target_id,
                                                       const std::string& database) {
    if (auto refusal = line_break_refusal("database", database)) return fail(*refusal);
    auto access = remote.load(target_id);
    if (!access) return fail(access.error().text());
    auto statement = build_list_tables_statement(access->engine, database);
    // An engine without a table listing answers with an empty list, not an error, and no
    // connection is made. The access is loaded first because it holds the engine, so a failed load
    // is still reported.
    if (!statement) return std::vector<std::string>{};
    auto exec = remote.connect(target_id, *access);
    if (!exec) return fail(std::move(exec.error()));
    auto out = run_client_query(**exec, *access, client_database(access->engine, database),
                                *statement, true);
    if (!out) return fail(out.error().text());
    if (access->engine == DbEngine::Mongodb) return trimmed_lines(*out);
    return record_names(headerless_records(access->engine, *out, 1));
}

TextResult<TableDescription> dbops_describe_table(const Remote& remote, std::int64_t target_id,
                                                  const std::string& database,
                                                  const std::string& table) {
    if (auto refusal = line_break_refusal("database", database)) return fail(*refusal);
    if (auto refusal = line_break_refusal("table", table)) return fail(*refusal);
    auto access = remote.load(target_id);
    if (!access) return fail(access.error().text());
    const DbEngine engine = access->engine;
    // MongoDB has no statement for this, so documents are fetched with a limit of DESCRIBE_SAMPLE
    // (100) and the columns are inferred from them. A field that occurs only in other documents
    // does not show up.
    OptText statement = engine == DbEngine::Mongodb
                            ? OptText(build_mongo_find_statement(database, table, DESCRIBE_SAMPLE))
                            : build_describe_statement(engine, database, table);
    if (!statement) return fail(std::string(NO_TABLE_STRUCTURE_TEXT));
    auto exec = remote.connect(target_id, *access);
    if (!exec) return fail(std::move(exec.error()));
    auto out =
        run_client_query(**exec, *access, client_database(engine, database), *statement, true);
    if (!out) return fail(out.error().text());
    TableDescription d;
    // The columns must be read while out still holds the text, and with its NUL bytes in place:
    // the next statements move it into raw and rewrite those bytes.
    d.columns = engine == DbEngine::Mongodb
                    ? infer_document_columns(*out)
                    : describe_records(headerless_records(engine, *out, PG_DESCRIBE_COLUMNS));
    d.raw = std::move(*out);
    // The PostgreSQL output has NUL bytes in it; as line breaks they let raw be shown as text.
    if (engine == DbEngine::Postgres) std::replace(d.raw.begin(), d.raw.end(), '\0', '\n');
    return d;
}

TextResult<QueryResult> dbops_table_data(const Remote& remote, std::int64_t target_id,
                                         const std::string& database, const std::string& table,
                                         std::optional<std::uint32_t> limit) {
    if (auto refusal = line_break_refusal("database", database)) return fail(*refusal);
    if (auto refusal = line_break_refusal("table", table)) return fail(*refusal);
    auto access = remote.load(target_id);
    if (!access) return fail(access.error().text());
    const DbEngine engine = access->engine;
    auto statement = build_table_data_statement(engine, database, table, clamp_row_limit(limit));
    // No statement for this engine means an empty result without connecting, where
    // dbops_describe_table reports an error instead.
    if (!statement) return QueryResult{};
    auto exec = remote.connect(target_id, *access);
    if (!exec) return fail(std::move(exec.error()));
    // The header-keeping client is used because the result needs its column names, unlike the
    // listings above, which ask for bare rows.
    auto out = run_client_query_with_headers(**exec, *access, client_database(engine, database),
                                             *statement);
    if (!out) return fail(out.error().text());
    return shape_query_output(engine, std::move(*out));
}

// ---- probe ----

TextResult<std::vector<DetectedEngine>> dbops_probe_engines(const ConnectDeps& deps,
                                                            std::int64_t vm_id,
                                                            std::int64_t ssh_credential_id) {
    // Works from a machine and an SSH credential, not a target, so it needs no Remote and no
    // stored database login. The connection is local to this call and is given up when it returns.
    auto target = ssh::resolve_ssh_target(*deps.db, *deps.vault, vm_id, ssh_credential_id);
    if (!target) return fail(target.error().text());
    ssh::ConnectContext ctx{deps.db, deps.events};
    ctx.stop = deps.stop;
    ctx.tasks = deps.tasks;
    auto conn = ssh::connect_with_timeout(ctx, std::move(*target), ssh::WINDOW_INTERACTIVE);
    if (!conn) return fail(conn.error().text());
    auto out = ssh::exec_capture(*conn, PROBE_SCRIPT, ssh::ExecControl{deps.stop, std::nullopt});
    if (!out) return fail(out.error().text());
    return detect_engines(*out);
}

// ---- console ----

TextResult<std::uint64_t> dbops_console_open(ConsoleSessions& sessions, const Remote& remote,
                                             std::int64_t target_id) {
    auto access = remote.load(target_id);
    if (!access) return fail(access.error().text());
    auto exec = remote.connect(target_id, *access);
    if (!exec) return fail(std::move(exec.error()));
    auto session = std::make_shared<DbConsoleSession>();
    // Moved only now, since connect above still needed it. Statements use this copy without
    // loading again, so a login changed later takes effect only in a console opened afterwards.
    session->access = std::move(*access);
    session->exec = std::move(*exec);
    return sessions.insert(std::move(session));
}

TextResult<QueryResult> dbops_console_query(ConsoleSessions& sessions, std::uint64_t session_id,
                                            const std::optional<std::string>& database,
                                            const std::string& sql, std::stop_token stop) {
    if (database) {
        if (auto refusal = line_break_refusal("database", *database)) return fail(*refusal);
    }
    // This share keeps the session, and with it the connection, alive until the statement ends,
    // even if the console is closed meanwhile.
    auto session = sessions.get(session_id);
    if (!session) return fail(DbopsError(DbopsError::UnknownConsoleSession{session_id}).text());
    const auto& s = **session;
    // Needs the session's engine, so it can only follow the lookup, while the line-break check
    // above applies to any engine.
    if (database && s.access.engine == DbEngine::Mongodb) {
        if (auto refusal = mongo_database_refusal(*database)) return fail(std::move(*refusal));
    }
    // for_call gives this statement its own stop on the shared connection; the temporary it
    // returns lives until the client run has finished. The database goes to the client for any
    // engine, not just PostgreSQL, because the user's statement is sent as typed and cannot be
    // made to name it.
    auto out =
        run_client_query_with_headers(*s.exec->for_call(std::move(stop)), s.access, database, sql);
    if (!out) return fail(out.error().text());
    // Other error replies are the statement's answer and stay in the raw text.
    if (s.access.engine == DbEngine::Redis) {
        if (auto refused = redis_auth_refusal(*out)) return fail(std::move(*refused));
    }
    return shape_query_output(s.access.engine, std::move(*out));
}

// An unknown or already closed id is not an error, so closing twice succeeds.
TextResult<void> dbops_console_close(ConsoleSessions& sessions, std::uint64_t session_id) {
    (void)sessions.remove(session_id);
    return {};
}

}  // namespace zorva::dbops
