// KeyStore: where the vault remembers its data key between runs (the OS credential store in the
// product, an in-memory fake in tests), and the entry's text form: 64 hexadecimal characters.
// Implementations keep no state of their own and may be called from any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vault/secure_bytes.hpp"
#include "vault/vault_error.hpp"

namespace zorva::vault {

class KeyStore {
  public:
    virtual ~KeyStore() = default;
    // Creates or replaces the entry. Failure: Keychain.
    virtual std::expected<void, VaultError> store_key(const DataKey& key) = 0;
    // No entry, or an entry that is not a key: none (and the entry is kept). Failure: Keychain.
    virtual std::expected<std::optional<DataKey>, VaultError> load_key() = 0;
    // A missing entry counts as success. Failure: Keychain.
    virtual std::expected<void, VaultError> delete_key() = 0;
};

// 64 lowercase hexadecimal characters, high half of each byte first. The caller wipes the text.
std::string key_to_hex(const DataKey& key);
// Exactly 64 hexadecimal digits, either case; anything else is none (partial bytes are wiped).
std::optional<DataKey> key_from_hex(std::string_view text);

}  // namespace zorva::vault
