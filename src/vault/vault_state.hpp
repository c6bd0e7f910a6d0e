// VaultState: the data key while the vault is unlocked (empty = locked, the state at start), and
// the vault-operation lock that keeps set-up, unlock, password change and lock from overlapping.
// One instance, shared by the application for the whole run; every member is thread-safe.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "vault/secure_bytes.hpp"
#include "vault/vault_error.hpp"

namespace zorva::vault {

class VaultState {
  public:
    VaultState() = default;
    VaultState(const VaultState&) = delete;
    VaultState& operator=(const VaultState&) = delete;

    // Fails with LockPoisoned once a holder of the key mutex has ended abnormally.
    std::expected<bool, VaultError> is_unlocked();
    // Wipes the key held before (if any) and holds the new one; on failure the given key is wiped.
    std::expected<void, VaultError> set_key(DataKey key);
    // Wipes the held key; the vault is locked afterwards.
    std::expected<void, VaultError> clear_key();

    // Runs f(const DataKey&) under the key mutex, for one encryption or decryption only.
    // f returns std::expected<T, VaultError>. Locked or poisoned fail before f runs; an
    // exception escaping f poisons the mutex for the rest of the run.
    template <class F>
    auto with_key(F&& f) -> std::invoke_result_t<F&, const DataKey&> {
        std::unique_lock lock(mutex_);
        if (poisoned_) return std::unexpected(VaultError::of(VaultError::Kind::LockPoisoned));
        if (!key_) return std::unexpected(VaultError::of(VaultError::Kind::Locked));
        try {
            return f(*key_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

    // The vault-operation lock. Set-up, unlock, password change, lock and the automatic unlock
    // hold it exclusively for their whole run; storing a secret holds it shared around
    // "encrypt, then insert", so no secret is written under a key that is being replaced.
    std::unique_lock<std::shared_mutex> exclusive_operation() {
        return std::unique_lock(operation_);
    }
    std::shared_lock<std::shared_mutex> shared_operation() { return std::shared_lock(operation_); }

  private:
    std::mutex mutex_;
    bool poisoned_ = false;
    std::optional<DataKey> key_;
    std::shared_mutex operation_;
};

}  // namespace zorva::vault
