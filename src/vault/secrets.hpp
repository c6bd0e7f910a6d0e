// The only way the rest of the program stores or reads a secret: credentials and database
// logins are encrypted under the held data key on the way in and decrypted on the way out.
// Any thread. The store is read before the VaultState mutex is taken and written after it is
// released; storing holds the vault-operation lock shared so a password change cannot overlap.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "db/db.hpp"
#include "db/records.hpp"
#include "vault/secure_bytes.hpp"
#include "vault/vault_error.hpp"
#include "vault/vault_state.hpp"

namespace zorva::vault {

// An empty or absent pass phrase is stored as NULL, whatever the secret type.
std::expected<db::Credential, VaultError> store_credential(
    db::Db& db, VaultState& state, std::int64_t vm_id, std::string_view username,
    std::string_view secret, std::string_view secret_type,
    std::optional<std::string_view> passphrase);

std::expected<SecureBytes, VaultError> decrypt_credential_secret(db::Db& db, VaultState& state,
                                                                 std::int64_t credential_id);
// None for a row without a pass phrase, without looking at the lock state.
std::expected<std::optional<SecureBytes>, VaultError> decrypt_credential_passphrase(
    db::Db& db, VaultState& state, std::int64_t credential_id);

// A login without a password (absent or empty) is stored without consulting the vault.
std::expected<db::DbCredential, VaultError> store_db_credential(
    db::Db& db, VaultState& state, std::int64_t target_id,
    const std::optional<std::string>& username, std::optional<std::string_view> secret);
// None for a login stored without a password, without looking at the lock state.
std::expected<std::optional<SecureBytes>, VaultError> decrypt_db_credential_secret(
    db::Db& db, VaultState& state, std::int64_t db_credential_id);

}  // namespace zorva::vault
