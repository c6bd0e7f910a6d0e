// Set-up, unlock, verification, password change, lock and the automatic unlock, with an
// in-memory key store.
#include "vault/lifecycle.hpp"

#include <gtest/gtest.h>

#include "vault/crypto.hpp"
#include "vault/secrets.hpp"
#include "vault_fixture.hpp"

namespace zorva::vault {
namespace {

using namespace zorva::vault::testing;

std::string status(TempStore& s, VaultState& v) {
    auto r = read_vault_status(s.db(), v);
    return r ? std::string(to_string(*r)) : r.error().text();
}
std::string err(const auto& r) {
    return r ? std::string("ok") : r.error().text();
}

TEST(Setup, PasswordRuleCountsCharactersNotBytes) {
    struct Case {
        const char* password;
        const char* result;
    };
    const Case cases[] = {
        {"1234567", "master password must be at least 8 characters"},
        {"12345678", "ok"},
        {"ééééééé", "master password must be at least 8 characters"},  // 14 bytes
        {"ключключ", "ok"},                                            // 8 characters
        {"🔑🔑🔑🔑🔑🔑🔑", "master password must be at least 8 characters"},
        {"        ", "ok"},  // used as given, never trimmed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        TempStore store;
        VaultState state;
        FakeKeyStore keys;
        EXPECT_EQ(err(setup_vault(store.db(), state, keys, c.password)), c.result);
        EXPECT_EQ(status(store, state),
                  std::string(c.result) == "ok" ? "unlocked" : "uninitialized");
        EXPECT_EQ(keys.entry.has_value(), std::string(c.result) == "ok");
    }
}

TEST(Setup, ExistingVaultIsRefusedBeforeThePasswordRule) {
    TempStore store;
    VaultState state;
    FakeKeyStore keys;
    ASSERT_TRUE(setup_vault(store.db(), state, keys, "first-password"));
    const auto meta = store.meta();
    EXPECT_EQ(err(setup_vault(store.db(), state, keys, "short")), "vault is already initialized");
    EXPECT_EQ(err(setup_vault(store.db(), state, keys, "another-password")),
              "vault is already initialized");
    EXPECT_EQ(store.meta().salt, meta.salt);
}

TEST(Setup, KeychainFailureDoesNotFailSetupOrUnlock) {
    TempStore store;
    VaultState state;
    FakeKeyStore keys;
    keys.fail_store = true;
    ASSERT_TRUE(setup_vault(store.db(), state, keys, "password-1"));
    ASSERT_TRUE(state.clear_key());
    ASSERT_TRUE(unlock_vault(store.db(), state, keys, "password-1"));
    EXPECT_EQ(status(store, state), "unlocked");
}

TEST(Lifecycle, BeforeSetupEverythingAnswersNotInitialized) {
    TempStore store;
    VaultState state;
    FakeKeyStore keys;
    EXPECT_EQ(status(store, state), "uninitialized");
    EXPECT_EQ(err(unlock_vault(store.db(), state, keys, "whatever1")),
              "vault is not initialized yet");
    EXPECT_EQ(err(verify_master_password(store.db(), "whatever1")), "vault is not initialized yet");
    EXPECT_EQ(err(change_master_password(store.db(), state, keys, "whatever1", "whatever2")),
              "vault is not initialized yet");
    EXPECT_EQ(*try_auto_unlock(store.db(), state, keys), false);
    EXPECT_EQ(keys.calls(), 0);
}

TEST(Lifecycle, UnlockVerifyAndLock) {
    TempStore store;
    VaultState state;
    FakeKeyStore keys;
    ASSERT_TRUE(setup_vault(store.db(), state, keys, "master-pass"));
    ASSERT_TRUE(lock_vault(state, keys));
    EXPECT_EQ(status(store, state), "locked");
    EXPECT_FALSE(keys.entry);
    EXPECT_EQ(*try_auto_unlock(store.db(), state, keys), false);

    EXPECT_EQ(err(unlock_vault(store.db(), state, keys, "master-pasS")), "wrong master password");
    EXPECT_EQ(status(store, state), "locked");
    EXPECT_FALSE(keys.entry);

    const auto meta = store.meta();
    for (bool unlocked : {false, true}) {
        SCOPED_TRACE(unlocked);
        if (unlocked) {
            ASSERT_TRUE(unlock_vault(store.db(), state, keys, "master-pass"));
        }
        const int calls = keys.calls();
        EXPECT_EQ(*verify_master_password(store.db(), "master-pass"), true);
        EXPECT_EQ(*verify_master_password(store.db(), "master-pas"), false);
        EXPECT_EQ(status(store, state), unlocked ? "unlocked" : "locked");
        EXPECT_EQ(keys.calls(), calls);
        EXPECT_EQ(store.meta().verifier, meta.verifier);
    }
    // Unlocking an unlocked vault runs the same steps and keeps the key.
    ASSERT_TRUE(unlock_vault(store.db(), state, keys, "master-pass"));
    EXPECT_EQ(status(store, state), "unlocked");
}

TEST(Lifecycle, LockReportsAKeychainFailureAfterLocking) {
    TempStore store;
    VaultState state;
    FakeKeyStore keys;
    ASSERT_TRUE(setup_vault(store.db(), state, keys, "master-pass"));
    keys.fail_delete = true;
    EXPECT_EQ(err(lock_vault(state, keys)), "os keychain error: service gone");
    EXPECT_EQ(status(store, state), "locked");
}

TEST(Lifecycle, CostUpgradeKeepsTheDataKeyAndResealsTheRow) {
    TempStore store;
    const DataKey data_key = DataKey::random();
    // A row sealed before the current costs, with a wrapped key.
    db::VaultMeta meta;
    meta.salt.assign(SALT_LEN, 9);
    meta.kdf_version = 1;
    meta.m_cost = 19456;
    meta.t_cost = 2;
    meta.p_cost = 1;
    auto pk = *derive_password_key("old-costs-pw", meta.salt, {1, 19456, 2, 1});
    meta.verifier = *encrypt_blob(VERIFIER_LABEL, pk.span());
    meta.wrapped_dek = *encrypt_blob(data_key.span(), pk.span());
    meta.dek_check = *encrypt_blob(VERIFIER_LABEL, data_key.span());
    ASSERT_TRUE(db::vault_meta_save(store.db(), meta));
    auto cred =
        db::credential_insert(store.db(), store.vm_id, "u",
                              *encrypt_blob("s3cret", data_key.span()), "password", std::nullopt);

    VaultState state;
    FakeKeyStore keys;
    ASSERT_TRUE(unlock_vault(store.db(), state, keys, "old-costs-pw"));
    const auto after = store.meta();
    EXPECT_EQ(std::tie(after.kdf_version, after.m_cost, after.t_cost, after.p_cost),
              std::tuple(1u, 65536u, 3u, 1u));
    EXPECT_NE(after.salt, meta.salt);
    EXPECT_NE(after.verifier, meta.verifier);
    EXPECT_NE(after.wrapped_dek, meta.wrapped_dek);
    EXPECT_NE(after.dek_check, meta.dek_check);
    EXPECT_EQ(*keys.entry, key_to_hex(data_key));
    EXPECT_EQ(str(*decrypt_credential_secret(store.db(), state, cred->id)), "s3cret");
    EXPECT_EQ(*verify_master_password(store.db(), "old-costs-pw"), true);
}

TEST(Change, WrongCurrentPasswordChangesNothing) {
    TempStore store;
    VaultState state;
    FakeKeyStore keys;
    ASSERT_TRUE(setup_vault(store.db(), state, keys, "current-pw"));
    auto cred = store_credential(store.db(), state, store.vm_id, "u", "s", "password", "pp");
    ASSERT_TRUE(lock_vault(state, keys));
    ASSERT_TRUE(unlock_vault(store.db(), state, keys, "current-pw"));
    const auto meta = store.meta();
    const auto row = *db::credential_get_stored(store.db(), cred->id);
    const auto entry = keys.entry;

    EXPECT_EQ(err(change_master_password(store.db(), state, keys, "not-current", "new-password")),
              "wrong master password");
    EXPECT_EQ(err(change_master_password(store.db(), state, keys, "current-pw", "short")),
              "master password must be at least 8 characters");
    EXPECT_EQ(store.meta().salt, meta.salt);
    EXPECT_EQ(store.meta().wrapped_dek, meta.wrapped_dek);
    EXPECT_EQ(db::credential_get_stored(store.db(), cred->id)->encrypted_secret,
              row.encrypted_secret);
    EXPECT_EQ(keys.entry, entry);
    EXPECT_EQ(status(store, state), "unlocked");
    EXPECT_EQ(str(*decrypt_credential_secret(store.db(), state, cred->id)), "s");
}

TEST(Change, WhileLockedReencryptsEverythingUnderANewKey) {
    TempStore store;
    VaultState state;
    FakeKeyStore keys;
    ASSERT_TRUE(setup_vault(store.db(), state, keys, "before-pw"));
    auto c1 = store_credential(store.db(), state, store.vm_id, "a", "one", "ssh_key", "phrase");
    auto c2 =
        store_credential(store.db(), state, store.vm_id, "b", "two", "password", std::nullopt);
    auto d1 = store_db_credential(store.db(), state, store.target_id, "root", "dbpw");
    const auto old_entry = *keys.entry;
    ASSERT_TRUE(lock_vault(state, keys));

    ASSERT_TRUE(change_master_password(store.db(), state, keys, "before-pw", "after-password"));
    EXPECT_EQ(status(store, state), "unlocked");
    ASSERT_TRUE(keys.entry);
    EXPECT_NE(*keys.entry, old_entry);
    EXPECT_EQ(str(*decrypt_credential_secret(store.db(), state, c1->id)), "one");
    EXPECT_EQ(str(**decrypt_credential_passphrase(store.db(), state, c1->id)), "phrase");
    EXPECT_EQ(str(*decrypt_credential_secret(store.db(), state, c2->id)), "two");
    EXPECT_EQ(str(**decrypt_db_credential_secret(store.db(), state, d1->id)), "dbpw");

    VaultState fresh;
    FakeKeyStore other;
    EXPECT_EQ(err(unlock_vault(store.db(), fresh, other, "before-pw")), "wrong master password");
    ASSERT_TRUE(unlock_vault(store.db(), fresh, other, "after-password"));
    EXPECT_EQ(other.entry, keys.entry);
    // The remembered key opens the vault on the next start.
    VaultState next_start;
    EXPECT_EQ(*try_auto_unlock(store.db(), next_start, keys), true);
}

TEST(AutoUnlock, RememberedEntryEdgeCases) {
    TempStore store;
    VaultState setup_state;
    FakeKeyStore setup_keys;
    ASSERT_TRUE(setup_vault(store.db(), setup_state, setup_keys, "master-pass"));
    const std::string good = *setup_keys.entry;
    std::string upper = good;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string stale = key_to_hex(DataKey::random());

    struct Case {
        const char* name;
        std::optional<std::string> entry;
        bool unlocked;
        bool entry_kept;
    };
    const Case cases[] = {
        {"missing", std::nullopt, false, false},
        {"63 chars", good.substr(0, 63), false, true},
        {"65 chars", good + "0", false, true},
        {"non-hex", good.substr(0, 62) + "zz", false, true},
        {"non-ascii", good.substr(0, 61) + "\xc3\xa9" + "0", false, true},
        {"uppercase", upper, true, true},
        {"stale key", stale, false, false},
        {"right key", good, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VaultState state;
        FakeKeyStore keys;
        keys.entry = c.entry;
        EXPECT_EQ(*try_auto_unlock(store.db(), state, keys), c.unlocked);
        EXPECT_EQ(*state.is_unlocked(), c.unlocked);
        EXPECT_EQ(keys.entry.has_value(), c.entry_kept);
    }
}

TEST(AutoUnlock, ShortcutsAndKeychainFailure) {
    TempStore store;
    VaultState state;
    FakeKeyStore keys;
    ASSERT_TRUE(setup_vault(store.db(), state, keys, "master-pass"));
    keys.fail_load = true;
    const int before = keys.calls();
    EXPECT_EQ(*try_auto_unlock(store.db(), state, keys), true);  // already unlocked: no read
    EXPECT_EQ(keys.calls(), before);
    ASSERT_TRUE(state.clear_key());
    EXPECT_EQ(err(try_auto_unlock(store.db(), state, keys)),
              "os keychain error: collection is locked");
    EXPECT_FALSE(*state.is_unlocked());
}

TEST(VaultStateLock, PoisonedStateFailsEveryOperation) {
    TempStore store;
    VaultState state;
    FakeKeyStore keys;
    ASSERT_TRUE(setup_vault(store.db(), state, keys, "master-pass"));
    EXPECT_THROW(state.with_key([](const DataKey&) -> std::expected<int, VaultError> {
        throw std::runtime_error("holder died");
    }),
                 std::runtime_error);
    const std::string poisoned = "vault state lock poisoned";
    EXPECT_EQ(status(store, state), poisoned);
    EXPECT_EQ(err(state.set_key(DataKey::random())), poisoned);
    EXPECT_EQ(err(lock_vault(state, keys)), poisoned);
    EXPECT_EQ(err(try_auto_unlock(store.db(), state, keys)), poisoned);
    EXPECT_EQ(err(store_credential(store.db(), state, store.vm_id, "u", "s", "password", {})),
              poisoned);
    EXPECT_EQ(err(unlock_vault(store.db(), state, keys, "master-pass")), poisoned);
}

}  // namespace
}  // namespace zorva::vault
