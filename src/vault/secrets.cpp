/*
 * Encrypts secrets into blobs before they reach the database and decrypts them again after they
 * are read back. Both store functions run the encryption inside VaultState::with_key, then insert
 * the resulting blob with the key mutex already released. The decrypt functions go the other way:
 * they fetch the stored row, then open one blob through decrypt_held. Database errors are wrapped
 * with VaultError::from_db, while vault and crypto errors pass through unchanged.
 */
#include "vault/secrets.hpp"

#include <utility>

#include "db/dbops_catalogue.hpp"
#include "db/inventory.hpp"
#include "vault/crypto.hpp"

namespace zorva::vault {
namespace {

// Holds the key mutex just for this one decrypt_blob call; callers do their database read first. A
// locked or poisoned state comes back as an error before the blob is touched.
std::expected<SecureBytes, VaultError> decrypt_held(VaultState& state, const SecretBlob& blob) {
    return state.with_key([&](const DataKey& key) { return decrypt_blob(blob, key.span()); });
}

}  // namespace

std::expected<db::Credential, VaultError> store_credential(
    db::Db& db, VaultState& state, std::int64_t vm_id, std::string_view username,
    std::string_view secret, std::string_view secret_type,
    std::optional<std::string_view> passphrase) {
    // Must be taken before with_key and kept until return: with_key drops its mutex once
    // encryption ends, so this lock alone keeps the key from being replaced before the insert.
    auto op = state.shared_operation();
    struct Sealed {
        SecretBlob secret;
        std::optional<SecretBlob> passphrase;
    };
    // One with_key call seals both values, so secret and pass phrase are under the same key, and a
    // failure of either leaves before a row exists.
    auto sealed = state.with_key([&](const DataKey& key) -> std::expected<Sealed, VaultError> {
        auto s = encrypt_blob(secret, key.span());
        if (!s) return std::unexpected(s.error());
        Sealed out{std::move(*s), std::nullopt};
        if (passphrase && !passphrase->empty()) {
            auto p = encrypt_blob(*passphrase, key.span());
            if (!p) return std::unexpected(p.error());
            out.passphrase = std::move(*p);
        }
        return out;
    });
    if (!sealed) return std::unexpected(sealed.error());
    auto row =
        db::credential_insert(db, vm_id, username, sealed->secret, secret_type, sealed->passphrase);
    if (!row) return std::unexpected(VaultError::from_db(std::move(row.error())));
    return std::move(*row);
}

std::expected<SecureBytes, VaultError> decrypt_credential_secret(db::Db& db, VaultState& state,
                                                                 std::int64_t credential_id) {
    auto row = db::credential_get_stored(db, credential_id);
    if (!row) return std::unexpected(VaultError::from_db(std::move(row.error())));
    return decrypt_held(state, row->encrypted_secret);
}

std::expected<std::optional<SecureBytes>, VaultError> decrypt_credential_passphrase(
    db::Db& db, VaultState& state, std::int64_t credential_id) {
    auto row = db::credential_get_stored(db, credential_id);
    if (!row) return std::unexpected(VaultError::from_db(std::move(row.error())));
    // A missing pass phrase is a success holding nullopt, which callers can tell apart from a
    // failed read or decryption.
    if (!row->encrypted_passphrase) return std::optional<SecureBytes>{};
    auto plain = decrypt_held(state, *row->encrypted_passphrase);
    if (!plain) return std::unexpected(plain.error());
    return std::optional<SecureBytes>(std::move(*plain));
}

std::expected<db::DbCredential, VaultError> store_db_credential(
    db::Db& db, VaultState& state, std::int64_t target_id,
    const std::optional<std::string>& username, std::optional<std::string_view> secret) {
    // Starts without owning a lock; declared out here because one local to the if block would be
    // released before the insert below.
    std::shared_lock<std::shared_mutex> op;  // only a password needs a stable key
    std::optional<SecretBlob> sealed;
    if (secret && !secret->empty()) {
        op = state.shared_operation();
        auto s =
            state.with_key([&](const DataKey& key) { return encrypt_blob(*secret, key.span()); });
        if (!s) return std::unexpected(s.error());
        sealed = std::move(*s);
    }
    auto row = db::db_credential_insert(db, target_id, username, sealed);
    if (!row) return std::unexpected(VaultError::from_db(std::move(row.error())));
    return std::move(*row);
}

std::expected<std::optional<SecureBytes>, VaultError> decrypt_db_credential_secret(
    db::Db& db, VaultState& state, std::int64_t db_credential_id) {
    auto row = db::db_credential_get_stored(db, db_credential_id);
    if (!row) return std::unexpected(VaultError::from_db(std::move(row.error())));
    if (!row->encrypted_secret) return std::optional<SecureBytes>{};
    auto plain = decrypt_held(state, *row->encrypted_secret);
    if (!plain) return std::unexpected(plain.error());
    return std::optional<SecureBytes>(std::move(*plain));
}

}  // namespace zorva::vault
