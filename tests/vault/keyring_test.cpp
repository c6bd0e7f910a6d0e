// The remembered key in a real Secret Service (gnome-keyring on the private test bus that
// scripts/services starts). Skipped without it unless ZORVA_REQUIRE_SERVICES=1.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vault/commands/vault_commands.hpp"
#include "vault/lifecycle.hpp"
#include "vault/os_key_store.hpp"
#include "vault_fixture.hpp"

namespace zorva::vault {
namespace {

using namespace zorva::vault::testing;

class Keyring : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("ZORVA_KEYRING") == nullptr) {
            if (const char* req = std::getenv("ZORVA_REQUIRE_SERVICES"); req && *req == '1') {
                FAIL() << "ZORVA_KEYRING is not set: scripts/services did not start the keyring";
            }
            GTEST_SKIP() << "no Secret Service (run scripts/services start keyring)";
        }
        ASSERT_TRUE(OsKeyStore().delete_key());
    }
    void TearDown() override { (void)OsKeyStore().delete_key(); }
};

TEST_F(Keyring, StoreLoadDelete) {
    const DataKey key = DataKey::random();
    ASSERT_TRUE(OsKeyStore().store_key(key));
    auto loaded = OsKeyStore().load_key();
    ASSERT_TRUE(loaded) << loaded.error().text();
    ASSERT_TRUE(*loaded);
    EXPECT_TRUE(**loaded == key);
    // Replacing keeps one entry with the new value.
    const DataKey next = DataKey::random();
    ASSERT_TRUE(OsKeyStore().store_key(next));
    EXPECT_TRUE(**OsKeyStore().load_key() == next);
    ASSERT_TRUE(OsKeyStore().delete_key());
    EXPECT_FALSE(*OsKeyStore().load_key());
    EXPECT_TRUE(OsKeyStore().delete_key());  // a missing entry is no error
}

TEST_F(Keyring, AutomaticUnlockAfterARestartAndLockForgets) {
    TempStore store;
    {
        VaultState state;
        ASSERT_TRUE(vault_setup(store.db(), state, "keyring-master"));
    }
    store.reopen();  // a new start of the core: fresh state, same file, same keyring
    VaultState state;
    EXPECT_EQ(*vault_status(store.db(), state), "locked");
    EXPECT_EQ(*vault_try_auto_unlock(store.db(), state), true);
    EXPECT_EQ(*vault_status(store.db(), state), "unlocked");
    ASSERT_TRUE(vault_lock(state));
    EXPECT_FALSE(*OsKeyStore().load_key());
    VaultState after_lock;
    EXPECT_EQ(*vault_try_auto_unlock(store.db(), after_lock), false);
}

}  // namespace
}  // namespace zorva::vault
