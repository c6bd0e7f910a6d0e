// The vault's key hierarchy: the data key wrapped under the password key, the metadata row that
// seals them, opening (with the migration of a legacy vault) and the rekey passes over every
// stored secret. Stateless; callers hold the vault-operation lock, never the VaultState mutex.
#pragma once

#include <expected>
#include <string_view>
#include <utility>
#include <vector>

#include "db/db.hpp"
#include "db/records.hpp"
#include "vault/crypto.hpp"

namespace zorva::vault {

struct WrappedKey {
    SecretBlob wrapped_dek;  // the data key under the password key
    SecretBlob dek_check;    // VERIFIER_LABEL under the data key
};

std::expected<WrappedKey, VaultError> wrap_data_key(const DataKey& data_key,
                                                    const PasswordKey& password_key);

// A complete new row: new salt, current costs, verifier, wrapped key and check. Writes nothing.
std::expected<db::VaultMeta, VaultError> seal_vault_meta(std::string_view password,
                                                         const DataKey& data_key);

// Proves the password against the verifier and unwraps the data key. A legacy row (no wrapped
// key) is migrated to a new data key and committed here, before the key is returned.
std::expected<DataKey, VaultError> open_data_key(db::Db& db, const db::VaultMeta& meta,
                                                 std::string_view password);

// Re-encrypts every credential secret (and pass phrase) from the old key to the new one.
// Rows whose secret does not open under the old key are left out and reported in the log.
std::expected<std::vector<db::RekeyedCredential>, VaultError> rekey_credentials(
    db::Db& db, const DataKey& old_key, const DataKey& new_key);
std::expected<std::vector<db::RekeyedDbCredential>, VaultError> rekey_db_credentials(
    db::Db& db, const DataKey& old_key, const DataKey& new_key);

KdfParams params_of(const db::VaultMeta& meta);
// A row sealed with older or unusable costs is re-sealed after its next successful unlock.
bool needs_cost_upgrade(const db::VaultMeta& meta);

}  // namespace zorva::vault
