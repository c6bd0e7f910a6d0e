// The vault's lifecycle: status, set-up, unlock (with the cost upgrade), verification, password
// change, lock and the automatic unlock from the remembered key. The long ones (set-up, unlock,
// change) run on a blocking worker; status, verify, lock and automatic unlock on the UI thread.
// Set-up, unlock, change, lock and automatic unlock are serialised by the vault-operation lock.
#pragma once

#include <expected>
#include <string_view>

#include "db/db.hpp"
#include "vault/key_store.hpp"
#include "vault/vault_error.hpp"
#include "vault/vault_state.hpp"

namespace zorva::vault {

enum class VaultStatus { Uninitialized, Locked, Unlocked };
// "uninitialized", "locked" or "unlocked".
std::string_view to_string(VaultStatus status);

inline constexpr std::size_t MIN_PASSWORD_CHARS = 8;

std::expected<VaultStatus, VaultError> read_vault_status(db::Db& db, VaultState& state);
std::expected<void, VaultError> setup_vault(db::Db& db, VaultState& state, KeyStore& keys,
                                            std::string_view master_password);
std::expected<void, VaultError> unlock_vault(db::Db& db, VaultState& state, KeyStore& keys,
                                             std::string_view master_password);
std::expected<bool, VaultError> verify_master_password(db::Db& db,
                                                       std::string_view master_password);
std::expected<void, VaultError> change_master_password(db::Db& db, VaultState& state,
                                                       KeyStore& keys,
                                                       std::string_view current_password,
                                                       std::string_view new_password);
// Clears the key, then forgets the remembered one; a keychain failure is returned although the
// vault is locked by then.
std::expected<void, VaultError> lock_vault(VaultState& state, KeyStore& keys);
// Whether the vault is unlocked when it returns.
std::expected<bool, VaultError> try_auto_unlock(db::Db& db, VaultState& state, KeyStore& keys);

}  // namespace zorva::vault
