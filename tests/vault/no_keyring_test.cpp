// No Secret Service at all: the key cannot be remembered, set-up still works, and the automatic
// unlock and the lock answer the credential store's failure text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vault/commands/vault_commands.hpp"
#include "vault/os_key_store.hpp"
#include "vault_fixture.hpp"

namespace zorva::vault {
namespace {

using namespace zorva::vault::testing;

class NoKeyring : public ::testing::Test {
  protected:
    void SetUp() override {
        // Before libsecret's first call: it keeps the bus it found for the life of the process.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zorva-test-bus", 1);
        ::unsetenv("DISPLAY");
    }
};

TEST_F(NoKeyring, KeyStoreOperationsFailWithTheKeychainText) {
    const auto expect_keychain = [](const std::string& text) {
        EXPECT_TRUE(text.starts_with("os keychain error: ")) << text;
        EXPECT_GT(text.size(), std::string_view("os keychain error: ").size()) << text;
    };
    OsKeyStore keys;
    auto stored = keys.store_key(DataKey::random());
    ASSERT_FALSE(stored);
    expect_keychain(stored.error().text());
    auto loaded = keys.load_key();
    ASSERT_FALSE(loaded);
    expect_keychain(loaded.error().text());

    TempStore store;
    VaultState state;
    ASSERT_TRUE(vault_setup(store.db(), state, "no-keyring-pass"));  // remembering is optional
    EXPECT_EQ(*vault_status(store.db(), state), "unlocked");
    auto locked = vault_lock(state);
    ASSERT_FALSE(locked);
    expect_keychain(locked.error());
    EXPECT_EQ(*vault_status(store.db(), state), "locked");  // locked all the same
    auto automatic = vault_try_auto_unlock(store.db(), state);
    ASSERT_FALSE(automatic);
    expect_keychain(automatic.error());
}

}  // namespace
}  // namespace zorva::vault
