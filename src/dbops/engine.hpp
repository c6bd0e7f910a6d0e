// The vocabulary every database operation shares: per-engine facts, the subsystem's error with
// its display texts, and `TargetAccess`, what a stored target resolves to for a remote command.
// Pure values; `load_target_access` reads the store and the vault one short step at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "common/variant_error.hpp"
#include "db/db.hpp"
#include "dbops/records.hpp"
#include "ssh/ssh_error.hpp"
#include "vault/secure_bytes.hpp"
#include "vault/vault_error.hpp"

namespace zorva::vault {
class VaultState;
}

namespace zorva::dbops {

inline constexpr DbEngine ALL_ENGINES[] = {DbEngine::Mysql, DbEngine::Postgres, DbEngine::Mongodb,
                                           DbEngine::Redis};

constexpr std::string_view engine_name(DbEngine e) {
    return db_engine_name(e);
}
// The capitalised name, used in one message only.
std::string_view engine_debug_name(DbEngine e);
std::uint16_t default_port(DbEngine e);
std::string_view backup_extension(DbEngine e);
std::string_view list_databases_statement(DbEngine e);
std::string_view version_statement(DbEngine e);

// The cases of DbopsError.
struct DbopsErrorCases {
    struct Ssh {
        ssh::SshError error;
    };
    struct Db {
        db::DbError error;
    };
    struct Vault {
        vault::VaultError error;
    };
    struct UnknownEngine {
        std::string text;
    };
    struct VaultLocked {};
    struct NoSshCredential {};
    struct UnknownConsoleSession {
        std::uint64_t id = 0;
    };
    struct CredentialFile {
        std::string text;
    };
    struct MongoRestoreWithAuth {};
    struct BackupFileInvalid {
        std::string text;
    };
    // A backup file that cannot be placed in its folder; the text is shown as it is.
    struct LocalFile {
        std::string text;
    };
};

// The subsystem's one error. The first three pass their inner display text through unchanged.
class DbopsError
    : public DbopsErrorCases,
      public VariantError<
          DbopsError,
          std::variant<DbopsErrorCases::Ssh, DbopsErrorCases::Db, DbopsErrorCases::Vault,
                       DbopsErrorCases::UnknownEngine, DbopsErrorCases::VaultLocked,
                       DbopsErrorCases::NoSshCredential, DbopsErrorCases::UnknownConsoleSession,
                       DbopsErrorCases::CredentialFile, DbopsErrorCases::MongoRestoreWithAuth,
                       DbopsErrorCases::BackupFileInvalid, DbopsErrorCases::LocalFile>> {
  public:
    using VariantError::VariantError;
    // The neighbours' errors convert implicitly, as every step that calls them needs.
    DbopsError(ssh::SshError e) : VariantError(Ssh{std::move(e)}) {}
    DbopsError(db::DbError e) : VariantError(Db{std::move(e)}) {}
    DbopsError(vault::VaultError e) : VariantError(Vault{std::move(e)}) {}

    std::string text() const;
};

template <class T>
using DbopsResult = std::expected<T, DbopsError>;

// Whole text, byte for byte, case-sensitive.
DbopsResult<DbEngine> parse_engine(std::string_view text);

// What one target resolves to for a remote command. Move-only: the password wipes itself.
struct TargetAccess {
    std::int64_t vm_id = 0;
    std::string host;
    std::uint16_t port = 0;
    DbEngine engine = DbEngine::Mysql;
    std::int64_t ssh_credential_id = 0;
    std::optional<std::string> user;
    std::optional<vault::SecureBytes> password;
};

// Target row, engine, SSH credential, first login, then its secret (only when one is stored).
DbopsResult<TargetAccess> load_target_access(db::Db& db, vault::VaultState& vault,
                                             std::int64_t target_id);

// "{key} must not contain line breaks" when the text holds LF, CR or NUL.
std::optional<std::string> line_break_refusal(std::string_view key, std::string_view text);

}  // namespace zorva::dbops
