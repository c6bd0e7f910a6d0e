/*
 * Adapts the vault operations to commands, turning each VaultError into its display text. The
 * forms ending in _with do the work over a given KeyStore, and their plain counterparts pass in
 * the one shared OS store. Bodies that take passwords or secrets own their copies, keep the result
 * in hand, wipe the texts and only then return.
 */
#include "vault/commands/vault_commands.hpp"

#include <utility>

#include "common/text.hpp"
#include "vault/lifecycle.hpp"
#include "vault/os_key_store.hpp"
#include "vault/secrets.hpp"

namespace zorva::vault {
namespace {

// Moves the value out on success. The void case needs its own branch because such a result holds
// nothing to move.
template <class T>
TextResult<T> as_text(std::expected<T, VaultError> r) {
    if (!r) return std::unexpected(r.error().text());
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

// Built on first use and then shared by all callers. The language makes that first construction
// happen once even if a worker and the UI thread arrive together.
OsKeyStore& os_keys() {
    static OsKeyStore keys;
    return keys;
}

}  // namespace

// Does not go through as_text, because the success value has to be turned into text as well.
TextResult<std::string> vault_status(db::Db& db, VaultState& vault) {
    auto status = read_vault_status(db, vault);
    if (!status) return std::unexpected(status.error().text());
    return std::string(to_string(*status));
}

TextResult<void> vault_setup_with(db::Db& db, VaultState& vault, KeyStore& keys,
                                  std::string master_password) {
    // The result is stored rather than returned directly, since the wipe has to come after the
    // call that reads the password and before the return.
    auto r = as_text(setup_vault(db, vault, keys, master_password));
    wipe(master_password);
    return r;
}

TextResult<void> vault_unlock_with(db::Db& db, VaultState& vault, KeyStore& keys,
                                   std::string master_password) {
    auto r = as_text(unlock_vault(db, vault, keys, master_password));
    wipe(master_password);
    return r;
}

TextResult<bool> vault_try_auto_unlock_with(db::Db& db, VaultState& vault, KeyStore& keys) {
    return as_text(try_auto_unlock(db, vault, keys));
}

TextResult<void> vault_lock_with(VaultState& vault, KeyStore& keys) {
    return as_text(lock_vault(vault, keys));
}

TextResult<void> vault_change_password_with(db::Db& db, VaultState& vault, KeyStore& keys,
                                            std::string current_password,
                                            std::string new_password) {
    auto r = as_text(change_master_password(db, vault, keys, current_password, new_password));
    wipe(new_password);
    wipe(current_password);
    return r;
}

TextResult<void> vault_setup(db::Db& db, VaultState& vault, std::string master_password) {
    return vault_setup_with(db, vault, os_keys(), std::move(master_password));
}

TextResult<void> vault_unlock(db::Db& db, VaultState& vault, std::string master_password) {
    return vault_unlock_with(db, vault, os_keys(), std::move(master_password));
}

TextResult<bool> vault_try_auto_unlock(db::Db& db, VaultState& vault) {
    return vault_try_auto_unlock_with(db, vault, os_keys());
}

TextResult<void> vault_lock(VaultState& vault) {
    return vault_lock_with(vault, os_keys());
}

// Needs neither the VaultState nor a KeyStore: the password is checked against the database alone,
// so there is no _with form.
TextResult<bool> vault_verify_password(db::Db& db, std::string master_password) {
    auto r = as_text(verify_master_password(db, master_password));
    wipe(master_password);
    return r;
}

TextResult<void> vault_change_password(db::Db& db, VaultState& vault, std::string current_password,
                                       std::string new_password) {
    return vault_change_password_with(db, vault, os_keys(), std::move(current_password),
                                      std::move(new_password));
}

TextResult<db::Credential> add_credential(db::Db& db, VaultState& vault, std::int64_t vm_id,
                                          std::string username, std::string secret,
                                          std::string secret_type,
                                          std::optional<std::string> passphrase) {
    // Every return goes through here, so refused input is wiped as well. The argument is evaluated
    // before the body runs, which means store_credential has finished reading the texts by the
    // time they are wiped.
    const auto done = [&](TextResult<db::Credential> r) {
        wipe(secret);
        if (passphrase) wipe(*passphrase);
        return r;
    };
    // A view, so username must stay untouched until the credential is stored. A username of blanks
    // counts as empty, while the secret is checked untrimmed because blanks may belong to it.
    const std::string_view name = trim(username);
    if (name.empty()) return done(std::unexpected(std::string("username must not be empty")));
    if (secret.empty()) return done(std::unexpected(std::string("secret must not be empty")));
    // The comparison is exact: "Password" is refused.
    if (secret_type != "password" && secret_type != "ssh_key") {
        return done(std::unexpected(std::string("secret_type must be 'password' or 'ssh_key'")));
    }
    // Keeps a missing passphrase distinct from an empty one, which is passed on as a present,
    // empty view.
    std::optional<std::string_view> phrase;
    if (passphrase) phrase = *passphrase;
    return done(as_text(store_credential(db, vault, vm_id, name, secret, secret_type, phrase)));
}

}  // namespace zorva::vault
