/*
 * Holds the fixed facts of each database engine and turns a stored target into what a remote
 * command needs. load_target_access reads the target row, passes its engine text through
 * parse_engine, then adds the first login and its decrypted secret; the first step to fail ends it
 * with a DbopsError, whose text() gives the readable message. The engine accessors all read one
 * constant table, and nothing here keeps mutable state.
 */
#include "dbops/engine.hpp"

#include <fmt/format.h>

#include "db/dbops_catalogue.hpp"
#include "vault/secrets.hpp"

namespace zorva::dbops {

namespace {
// The views refer to string literals, so what the accessors hand out stays valid for the whole
// program.
struct EngineFacts {
    std::string_view debug_name;
    std::uint16_t port;
    std::string_view extension;
    std::string_view list_databases;
    std::string_view version;
};

const EngineFacts& facts(DbEngine e) {
    // Rows are picked by the enumerator's numeric value with no bounds check, so their order must
    // follow DbEngine: the value 1 gets the second row, port 5432. A new engine needs its row at
    // its own index.
    static const EngineFacts table[] = {
        {"Mysql", 3306, "sql.gz", "SHOW DATABASES;", "SELECT VERSION();"},
        {"Postgres", 5432, "sql.gz", "SELECT datname FROM pg_database WHERE datistemplate = false;",
         "SELECT version();"},
        {"Mongodb", 27017, "archive.gz",
         "db.adminCommand('listDatabases').databases.forEach(d => print(d.name))",
         "print(db.version())"},
        {"Redis", 6379, "rdb", "INFO keyspace", "INFO server"},
    };
    return table[static_cast<std::size_t>(e)];
}
}  // namespace

std::string_view engine_debug_name(DbEngine e) {
    return facts(e).debug_name;
}
std::uint16_t default_port(DbEngine e) {
    return facts(e).port;
}
std::string_view backup_extension(DbEngine e) {
    return facts(e).extension;
}
std::string_view list_databases_statement(DbEngine e) {
    return facts(e).list_databases;
}
std::string_view version_statement(DbEngine e) {
    return facts(e).version;
}

std::string DbopsError::text() const {
    // One overload per case and no catch-all, so a case added to the variant without a text here
    // fails to compile.
    struct Visitor {
        std::string operator()(const Ssh& v) const { return v.error.text(); }
        std::string operator()(const Db& v) const { return v.error.text(); }
        std::string operator()(const Vault& v) const { return v.error.text(); }
        std::string operator()(const UnknownEngine& v) const {
            return fmt::format("unknown db engine `{}`", v.text);
        }
        std::string operator()(const VaultLocked&) const {
            return "the vault must be unlocked first";
        }
        std::string operator()(const NoSshCredential&) const {
            return "this target has no SSH credential configured \u2014 choose one to reconnect";
        }
        std::string operator()(const UnknownConsoleSession& v) const {
            return fmt::format("unknown console session {}", v.id);
        }
        std::string operator()(const CredentialFile& v) const {
            return fmt::format("could not prepare a remote credential file: {}", v.text);
        }
        std::string operator()(const MongoRestoreWithAuth&) const {
            return "restoring into an authenticated MongoDB target isn't supported yet \u2014 "
                   "restore it manually";
        }
        std::string operator()(const BackupFileInvalid& v) const {
            return fmt::format("the backup file looks incomplete or corrupted: {}", v.text);
        }
        std::string operator()(const LocalFile& v) const { return v.text; }
    };
    return std::visit(Visitor{}, value());
}

DbopsResult<DbEngine> parse_engine(std::string_view text) {
    for (DbEngine e : ALL_ENGINES)
        if (engine_name(e) == text) return e;
    // The text is copied because the error can outlive the view it was parsed from.
    return fail(DbopsError(DbopsError::UnknownEngine{std::string(text)}));
}

DbopsResult<TargetAccess> load_target_access(db::Db& db, vault::VaultState& vault,
                                             std::int64_t target_id) {
    auto target = db::db_target_get(db, target_id);
    if (!target) return fail(DbopsError(std::move(target.error())));
    auto engine = parse_engine(target->engine);
    if (!engine) return fail(std::move(engine.error()));
    // Checked before any login is read, so a target without an SSH credential never gets as far as
    // decrypting a secret.
    if (!target->ssh_credential_id) return fail(DbopsError(DbopsError::NoSshCredential{}));
    auto login = db::db_credential_first_for_target(db, target_id);
    if (!login) return fail(DbopsError(std::move(login.error())));

    TargetAccess access;
    access.vm_id = target->vm_id;
    access.host = target->host;
    access.port = target->port;
    access.engine = *engine;
    access.ssh_credential_id = *target->ssh_credential_id;
    // A target without a stored login is not an error: user and password both stay empty. A login
    // without a secret gives a user and no password.
    if (*login) {
        access.user = (*login)->username;
        auto secret = vault::decrypt_db_credential_secret(db, vault, (*login)->id);
        if (!secret) return fail(DbopsError(std::move(secret.error())));
        // Two layers: the result says whether the read worked, the optional inside it whether a
        // secret is stored. The value is moved out, as TargetAccess is move-only.
        if (*secret) access.password = std::move(**secret);
    }
    return access;
}

std::optional<std::string> line_break_refusal(std::string_view key, std::string_view text) {
    // The explicit length 3 keeps the NUL in the set; built from the bare literal, the view would
    // stop before it. Empty text has nothing to find and is accepted, which nullopt stands for.
    if (text.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos)
        return std::nullopt;
    return fmt::format("{} must not contain line breaks", key);
}

}  // namespace zorva::dbops
