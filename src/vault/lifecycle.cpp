/*
 * Moves the vault between uninitialized, locked and unlocked by keeping three places in step: the
 * metadata row in the database, the key in VaultState and the copy in the KeyStore. Functions that
 * change the state take the exclusive operation first and hold it to the end, so their reads and
 * writes do not interleave. The database is written before the new key is remembered or set, so a
 * failed write leaves the other two as they were. read_vault_status and verify_master_password
 * only read.
 */
#include "vault/lifecycle.hpp"

#include <utility>

#include "common/text.hpp"
#include "db/vault_queries.hpp"
#include "vault/key_hierarchy.hpp"

namespace zorva::vault {
namespace {

using Kind = VaultError::Kind;

// Keeps two outcomes apart: a database failure is the error, while a vault that was never set up
// is a success holding an empty optional. require_meta turns the second into NotInitialized for
// callers that need a row.
std::expected<std::optional<db::VaultMeta>, VaultError> read_meta(db::Db& db) {
    auto meta = db::vault_meta_get(db);
    if (!meta) return std::unexpected(VaultError::from_db(std::move(meta.error())));
    return std::move(*meta);
}

std::expected<db::VaultMeta, VaultError> require_meta(db::Db& db) {
    auto meta = read_meta(db);
    if (!meta) return std::unexpected(meta.error());
    if (!*meta) return std::unexpected(VaultError::of(Kind::NotInitialized));
    return std::move(**meta);
}

bool too_short(std::string_view password) {
    // Characters, not bytes: eight non-ASCII characters pass, seven never do.
    return count_code_points(password) < MIN_PASSWORD_CHARS;
}

}  // namespace

std::string_view to_string(VaultStatus status) {
    switch (status) {
        case VaultStatus::Uninitialized:
            return "uninitialized";
        case VaultStatus::Locked:
            return "locked";
        case VaultStatus::Unlocked:
            return "unlocked";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new status is not handled.
    return "locked";
}

std::expected<VaultStatus, VaultError> read_vault_status(db::Db& db, VaultState& state) {
    auto meta = read_meta(db);
    if (!meta) return std::unexpected(meta.error());
    // The row decides first: without one the answer is Uninitialized, whatever VaultState holds.
    if (!*meta) return VaultStatus::Uninitialized;
    auto unlocked = state.is_unlocked();
    if (!unlocked) return std::unexpected(unlocked.error());
    return *unlocked ? VaultStatus::Unlocked : VaultStatus::Locked;
}

std::expected<void, VaultError> setup_vault(db::Db& db, VaultState& state, KeyStore& keys,
                                            std::string_view master_password) {
    auto op = state.exclusive_operation();
    auto meta = read_meta(db);
    if (!meta) return std::unexpected(meta.error());
    // Must stay ahead of the save. Replacing an existing row would discard the only wrapped copy
    // of its data key, and with it access to the stored secrets.
    if (*meta) return std::unexpected(VaultError::of(Kind::AlreadyInitialized));
    if (too_short(master_password)) return std::unexpected(VaultError::of(Kind::PasswordTooShort));

    DataKey data_key = DataKey::random();
    auto sealed = seal_vault_meta(master_password, data_key);
    if (!sealed) return std::unexpected(sealed.error());
    // Saved before the key goes into use, so that no secret can be sealed under a data key that
    // the database does not hold in wrapped form.
    if (auto r = db::vault_meta_save(db, *sealed); !r) {
        return std::unexpected(VaultError::from_db(std::move(r.error())));
    }
    (void)keys.store_key(data_key);  // remembering the key is a convenience, never a failure
    return state.set_key(std::move(data_key));
}

std::expected<void, VaultError> unlock_vault(db::Db& db, VaultState& state, KeyStore& keys,
                                             std::string_view master_password) {
    auto op = state.exclusive_operation();
    auto meta = require_meta(db);
    if (!meta) return std::unexpected(meta.error());
    auto data_key = open_data_key(db, *meta, master_password);
    if (!data_key) return std::unexpected(data_key.error());

    // Judged on the row as read before the unlock: a legacy row just migrated keeps its old
    // costs, so it is re-sealed here too.
    if (needs_cost_upgrade(*meta)) {
        // Sealing again wraps the same data key under a new salt and the current costs, so the
        // stored secrets stay as they are. An error here ends the unlock before the key is set.
        auto sealed = seal_vault_meta(master_password, *data_key);
        if (!sealed) return std::unexpected(sealed.error());
        if (auto r = db::vault_meta_save(db, *sealed); !r) {
            return std::unexpected(VaultError::from_db(std::move(r.error())));
        }
    }
    (void)keys.store_key(*data_key);
    return state.set_key(std::move(*data_key));
}

// A wrong password is a normal result, false; errors are kept for a missing row, a database
// failure or a failed derivation. The data key is not unwrapped and a legacy row is not migrated.
std::expected<bool, VaultError> verify_master_password(db::Db& db,
                                                       std::string_view master_password) {
    auto meta = require_meta(db);
    if (!meta) return std::unexpected(meta.error());
    auto password_key = derive_password_key(master_password, meta->salt, params_of(*meta));
    if (!password_key) return std::unexpected(password_key.error());
    return blob_opens(meta->verifier, password_key->span());
}

std::expected<void, VaultError> change_master_password(db::Db& db, VaultState& state,
                                                       KeyStore& keys,
                                                       std::string_view current_password,
                                                       std::string_view new_password) {
    auto op = state.exclusive_operation();
    auto meta = require_meta(db);
    if (!meta) return std::unexpected(meta.error());
    if (too_short(new_password)) return std::unexpected(VaultError::of(Kind::PasswordTooShort));
    // Also proves the current password. On a legacy vault this call commits the migration first,
    // so the rekey passes below read secrets that already lie under old_key.
    auto old_key = open_data_key(db, *meta, current_password);
    if (!old_key) return std::unexpected(old_key.error());

    // A new data key, not just a new wrapping: a copy of the old key, such as one left in the
    // KeyStore, does not open what is stored after the commit.
    DataKey new_key = DataKey::random();
    auto creds = rekey_credentials(db, *old_key, new_key);
    if (!creds) return std::unexpected(creds.error());
    auto db_creds = rekey_db_credentials(db, *old_key, new_key);
    if (!db_creds) return std::unexpected(db_creds.error());
    auto sealed = seal_vault_meta(new_password, new_key);
    if (!sealed) return std::unexpected(sealed.error());
    // The remembered key is replaced only after this succeeds. If the commit fails, the old copy
    // still fits the old row; if remembering fails later, try_auto_unlock finds that the old copy
    // does not open the new check and deletes it.
    if (auto r = db::vault_rekey_commit(db, *creds, *db_creds, *sealed); !r) {
        return std::unexpected(VaultError::from_db(std::move(r.error())));
    }
    (void)keys.store_key(new_key);
    return state.set_key(std::move(new_key));
}

std::expected<void, VaultError> lock_vault(VaultState& state, KeyStore& keys) {
    auto op = state.exclusive_operation();
    // The key in memory goes first, so a credential store failure cannot keep the vault open. The
    // remembered copy has to go as well, or the next try_auto_unlock would undo the lock.
    if (auto r = state.clear_key(); !r) return r;
    return keys.delete_key();
}

std::expected<bool, VaultError> try_auto_unlock(db::Db& db, VaultState& state, KeyStore& keys) {
    // Exclusive, so a key loaded here cannot be set after a password change replaced it.
    auto op = state.exclusive_operation();
    auto meta = read_meta(db);
    if (!meta) return std::unexpected(meta.error());
    if (!*meta) return false;
    auto unlocked = state.is_unlocked();
    if (!unlocked) return std::unexpected(unlocked.error());
    // An open vault is answered here, without a call to the credential store.
    if (*unlocked) return true;
    if (!(*meta)->dek_check) return false;  // a legacy vault opens only with its password

    auto loaded = keys.load_key();
    if (!loaded) return std::unexpected(loaded.error());
    // No usable entry is an ordinary false, while a failing store was returned as an error just
    // above.
    if (!*loaded) return false;
    // Opening the check blob proves that the loaded key is the current data key; the password
    // plays no part. Without this test, a key from another vault or from before a password change
    // would be set and would fail on every secret.
    if (!blob_opens(*(*meta)->dek_check, (*loaded)->span())) {
        (void)keys.delete_key();  // stale or foreign: never used, forgotten
        return false;
    }
    if (auto r = state.set_key(std::move(**loaded)); !r) return std::unexpected(r.error());
    return true;
}

}  // namespace zorva::vault
