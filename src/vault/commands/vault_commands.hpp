// Bodies of the eight vault commands: decoded arguments in, the result or the failure text out.
// The command table decides where each runs: vault_setup, vault_unlock and
// vault_change_password on a blocking worker, the rest on the UI thread. Password and secret
// texts are taken by value and wiped before the body returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "db/db.hpp"
#include "db/records.hpp"
#include "vault/key_store.hpp"
#include "vault/vault_state.hpp"

namespace zorva::vault {

// The forms the command table binds: they remember the key in the OS credential store.
TextResult<std::string> vault_status(db::Db& db, VaultState& vault);
TextResult<void> vault_setup(db::Db& db, VaultState& vault, std::string master_password);
TextResult<void> vault_unlock(db::Db& db, VaultState& vault, std::string master_password);
TextResult<bool> vault_try_auto_unlock(db::Db& db, VaultState& vault);
TextResult<void> vault_lock(VaultState& vault);
TextResult<bool> vault_verify_password(db::Db& db, std::string master_password);
TextResult<void> vault_change_password(db::Db& db, VaultState& vault, std::string current_password,
                                       std::string new_password);
TextResult<db::Credential> add_credential(db::Db& db, VaultState& vault, std::int64_t vm_id,
                                          std::string username, std::string secret,
                                          std::string secret_type,
                                          std::optional<std::string> passphrase);

// The same bodies over any KeyStore (the forms above pass the OS one).
TextResult<void> vault_setup_with(db::Db& db, VaultState& vault, KeyStore& keys,
                                  std::string master_password);
TextResult<void> vault_unlock_with(db::Db& db, VaultState& vault, KeyStore& keys,
                                   std::string master_password);
TextResult<bool> vault_try_auto_unlock_with(db::Db& db, VaultState& vault, KeyStore& keys);
TextResult<void> vault_lock_with(VaultState& vault, KeyStore& keys);
TextResult<void> vault_change_password_with(db::Db& db, VaultState& vault, KeyStore& keys,
                                            std::string current_password, std::string new_password);

}  // namespace zorva::vault
