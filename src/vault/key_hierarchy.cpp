/*
 * Builds and opens the two-level key scheme: the password key seals a random data key, and the
 * data key seals the stored secrets. seal_vault_meta makes the metadata row and open_data_key
 * reverses it, moving a vault without a wrapped key to this scheme on the way. The rekey functions
 * only prepare new ciphertexts in memory; their caller passes them to vault_rekey_commit together
 * with the matching row. Because the secrets depend on the data key alone, a row can be sealed
 * again without touching them.
 */
#include "vault/key_hierarchy.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "common/log.hpp"
#include "db/dbops_catalogue.hpp"
#include "db/inventory.hpp"
#include "db/vault_queries.hpp"

namespace zorva::vault {
namespace {

using Kind = VaultError::Kind;

std::span<const std::uint8_t> label_bytes() {
    return {reinterpret_cast<const std::uint8_t*>(VERIFIER_LABEL.data()), VERIFIER_LABEL.size()};
}

}  // namespace

KdfParams params_of(const db::VaultMeta& meta) {
    return {meta.kdf_version, meta.m_cost, meta.t_cost, meta.p_cost};
}

// Either cost below the current one is enough: 65536 KiB with 2 passes is upgraded. Costs above
// the current ones do not trigger it, so a stronger row is not weakened for that reason.
bool needs_cost_upgrade(const db::VaultMeta& meta) {
    return meta.kdf_version != 1 || meta.m_cost < CURRENT_KDF.m_cost ||
           meta.t_cost < CURRENT_KDF.t_cost || meta.p_cost == 0;
}

// The two blobs lie under different keys. The first needs the password key to open; the second
// lets try_auto_unlock test a remembered data key without any password. Both hold 32 bytes of
// plaintext and so come to 60 bytes.
std::expected<WrappedKey, VaultError> wrap_data_key(const DataKey& data_key,
                                                    const PasswordKey& password_key) {
    auto wrapped = encrypt_blob(data_key.span(), password_key.span());
    if (!wrapped) return std::unexpected(wrapped.error());
    auto check = encrypt_blob(label_bytes(), data_key.span());
    if (!check) return std::unexpected(check.error());
    return WrappedKey{std::move(*wrapped), std::move(*check)};
}

std::expected<db::VaultMeta, VaultError> seal_vault_meta(std::string_view password,
                                                         const DataKey& data_key) {
    db::VaultMeta meta;
    meta.salt.resize(SALT_LEN);
    random_bytes(meta.salt);
    // The row must record exactly the costs passed to derive_password_key below. With other values
    // in it, the next unlock would derive a different key and refuse the right password.
    meta.kdf_version = CURRENT_KDF.kdf_version;
    meta.m_cost = CURRENT_KDF.m_cost;
    meta.t_cost = CURRENT_KDF.t_cost;
    meta.p_cost = CURRENT_KDF.p_cost;

    auto password_key = derive_password_key(password, meta.salt, CURRENT_KDF);
    if (!password_key) return std::unexpected(password_key.error());
    auto wrapped = wrap_data_key(data_key, *password_key);
    if (!wrapped) return std::unexpected(wrapped.error());
    // The verifier lies under the password key, so open_data_key and verify_master_password can
    // test a password without unwrapping the data key.
    auto verifier = encrypt_blob(label_bytes(), password_key->span());
    if (!verifier) return std::unexpected(verifier.error());
    meta.verifier = std::move(*verifier);
    meta.wrapped_dek = std::move(wrapped->wrapped_dek);
    meta.dek_check = std::move(wrapped->dek_check);
    return meta;  // the password key wipes itself on the way out
}

std::expected<DataKey, VaultError> open_data_key(db::Db& db, const db::VaultMeta& meta,
                                                 std::string_view password) {
    auto password_key = derive_password_key(password, meta.salt, params_of(meta));
    if (!password_key) return std::unexpected(password_key.error());
    // The verifier is tried before the wrapped key so that a bad password gets its own error. Once
    // it has opened, a failure to unwrap below points to the wrapped key itself and is reported as
    // Decrypt. A damaged verifier cannot be told from a wrong password.
    if (!blob_opens(meta.verifier, password_key->span())) {
        return std::unexpected(VaultError::of(Kind::WrongPassword));
    }

    if (meta.wrapped_dek) {
        auto plain = decrypt_blob(*meta.wrapped_dek, password_key->span());
        if (!plain) return std::unexpected(plain.error());
        // The fixed-size span below does not check its length, so a shorter plaintext would be
        // read past its end.
        if (plain->size() != KEY_LEN) {
            return std::unexpected(VaultError::of(
                Kind::CorruptMeta,
                fmt::format("expected a 32-byte key, found {} bytes", plain->size())));
        }
        return DataKey(std::span<const std::uint8_t, KEY_LEN>(plain->data(), KEY_LEN));
    }

    // Legacy vault: its secrets lie under the password key. Move them to a new data key and keep
    // the row's salt, verifier and costs (the cost upgrade at unlock re-seals it afterwards).
    DataKey data_key = DataKey::random();
    // PasswordKey is the same type as DataKey, so the password key can serve directly as the old
    // key of the rekey pass.
    auto creds = rekey_credentials(db, *password_key, data_key);
    if (!creds) return std::unexpected(creds.error());
    auto db_creds = rekey_db_credentials(db, *password_key, data_key);
    if (!db_creds) return std::unexpected(db_creds.error());
    auto wrapped = wrap_data_key(data_key, *password_key);
    if (!wrapped) return std::unexpected(wrapped.error());
    // Starts from a copy of the row so that salt, verifier and costs stay together: the data key
    // is wrapped under the password key that they produce.
    db::VaultMeta migrated = meta;
    migrated.wrapped_dek = std::move(wrapped->wrapped_dek);
    migrated.dek_check = std::move(wrapped->dek_check);
    // Secrets and row go over in one call because they depend on each other: secrets under the new
    // key are lost if the row holding its wrapped copy is not stored too.
    if (auto r = db::vault_rekey_commit(db, *creds, *db_creds, migrated); !r) {
        return std::unexpected(VaultError::from_db(std::move(r.error())));
    }
    return data_key;
}

// A row that does not decrypt is skipped and the pass goes on, while a failed encryption ends the
// pass and discards what was collected. With five rows, one of them unreadable, the result holds
// four. An empty table gives an empty list, not an error.
std::expected<std::vector<db::RekeyedCredential>, VaultError> rekey_credentials(
    db::Db& db, const DataKey& old_key, const DataKey& new_key) {
    auto rows = db::credentials_all_stored(db);
    if (!rows) return std::unexpected(VaultError::from_db(std::move(rows.error())));
    std::vector<db::RekeyedCredential> out;
    out.reserve(rows->size());
    std::size_t unreadable = 0;
    for (const auto& row : *rows) {
        auto secret = decrypt_blob(row.encrypted_secret, old_key.span());
        if (!secret) {
            ++unreadable;
            continue;
        }
        // The pass phrase starts as none and stays so when the row has none or when it does not
        // open.
        db::RekeyedCredential r{row.id, {}, std::nullopt};
        if (row.encrypted_passphrase) {
            auto phrase = decrypt_blob(*row.encrypted_passphrase, old_key.span());
            if (phrase) {
                auto sealed = encrypt_blob(phrase->span(), new_key.span());
                if (!sealed) return std::unexpected(sealed.error());
                r.encrypted_passphrase = std::move(*sealed);
            } else {
                // The secret still opens: keep it readable under the new key and drop only the
                // pass phrase that can no longer be read by anyone.
                ++unreadable;
            }
        }
        // Sealed under the new key with a fresh nonce, like every blob from encrypt_blob; the old
        // ciphertext is not reused in any part.
        auto sealed = encrypt_blob(secret->span(), new_key.span());
        if (!sealed) return std::unexpected(sealed.error());
        r.encrypted_secret = std::move(*sealed);
        out.push_back(std::move(r));
    }
    if (unreadable > 0)
        log::warning("vault rekey: left {} unreadable credential(s) untouched", unreadable);
    return out;
}

std::expected<std::vector<db::RekeyedDbCredential>, VaultError> rekey_db_credentials(
    db::Db& db, const DataKey& old_key, const DataKey& new_key) {
    auto rows = db::db_credentials_all_stored(db);
    if (!rows) return std::unexpected(VaultError::from_db(std::move(rows.error())));
    std::vector<db::RekeyedDbCredential> out;
    out.reserve(rows->size());
    std::size_t unreadable = 0;
    for (const auto& row : *rows) {
        // A row without a secret has nothing to convert. It is neither returned nor counted as
        // unreadable.
        if (!row.encrypted_secret) continue;
        auto secret = decrypt_blob(*row.encrypted_secret, old_key.span());
        if (!secret) {
            ++unreadable;
            continue;
        }
        auto sealed = encrypt_blob(secret->span(), new_key.span());
        if (!sealed) return std::unexpected(sealed.error());
        out.push_back({row.id, std::move(*sealed)});
    }
    if (unreadable > 0)
        log::warning("vault rekey: left {} unreadable db credential(s) untouched", unreadable);
    return out;
}

}  // namespace zorva::vault
