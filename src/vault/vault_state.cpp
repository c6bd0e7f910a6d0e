/*
 * Sets, clears and reports the held data key; these functions take the same mutex as with_key, so
 * the key is not swapped or wiped while an encryption or decryption runs there.
 */
#include "vault/vault_state.hpp"

namespace zorva::vault {
namespace {
VaultError poisoned() {
    return VaultError::of(VaultError::Kind::LockPoisoned);
}
}  // namespace

std::expected<bool, VaultError> VaultState::is_unlocked() {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(poisoned());
    // A snapshot: another thread may lock or unlock the vault as soon as the mutex is released.
    return key_.has_value();
}

std::expected<void, VaultError> VaultState::set_key(DataKey key) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(poisoned());  // `key` wipes itself on return
    key_.reset();                                       // wipes the old key
    key_.emplace(std::move(key));
    return {};
}

std::expected<void, VaultError> VaultState::clear_key() {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(poisoned());
    key_.reset();
    return {};
}

}  // namespace zorva::vault
