// OsKeyStore: the remembered data key as one Secret Service item (libsecret) with the attributes
// service = the application identifier and account = "vault-master-key". Stateless; any thread.
// A locked collection may make the keyring show an unlock prompt during these synchronous calls.
#pragma once

#include "vault/key_store.hpp"

namespace zorva::vault {

inline constexpr std::string_view KEYRING_SERVICE = "com.zorva.manager";
inline constexpr std::string_view KEYRING_ACCOUNT = "vault-master-key";

class OsKeyStore final : public KeyStore {
  public:
    std::expected<void, VaultError> store_key(const DataKey& key) override;
    std::expected<std::optional<DataKey>, VaultError> load_key() override;
    std::expected<void, VaultError> delete_key() override;
};

}  // namespace zorva::vault
