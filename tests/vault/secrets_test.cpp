// The vault commands' bodies and the secret operations other subsystems call.
#include "vault/secrets.hpp"

#include <gtest/gtest.h>

#include "vault/commands/vault_commands.hpp"
#include "vault_fixture.hpp"

namespace zorva::vault {
namespace {

using namespace zorva::vault::testing;
using namespace std::string_literals;

std::string err(const auto& r) {
    return r ? std::string("ok") : r.error();
}
std::string verr(const auto& r) {
    return r ? std::string("ok") : r.error().text();
}

class Commands : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(vault_setup_with(store.db(), state, keys, "master-pass")); }
    std::size_t credential_count() {
        return db::credentials_for_vm(store.db(), store.vm_id)->size();
    }

    TempStore store;
    VaultState state;
    FakeKeyStore keys;
};

TEST_F(Commands, StatusFollowsTheLifecycle) {
    TempStore fresh;
    VaultState fresh_state;
    EXPECT_EQ(*vault_status(fresh.db(), fresh_state), "uninitialized");
    EXPECT_EQ(err(vault_verify_password(fresh.db(), "master-pass")),
              "vault is not initialized yet");
    EXPECT_EQ(*vault_status(store.db(), state), "unlocked");
    ASSERT_TRUE(vault_lock_with(state, keys));
    EXPECT_EQ(*vault_status(store.db(), state), "locked");
    EXPECT_EQ(*vault_try_auto_unlock_with(store.db(), state, keys), false);
    EXPECT_EQ(err(vault_unlock_with(store.db(), state, keys, "nope-nope")),
              "wrong master password");
    ASSERT_TRUE(vault_unlock_with(store.db(), state, keys, "master-pass"));
    EXPECT_EQ(*vault_verify_password(store.db(), "master-pass"), true);
    ASSERT_TRUE(vault_change_password_with(store.db(), state, keys, "master-pass", "new-master"));
    EXPECT_EQ(*vault_verify_password(store.db(), "new-master"), true);
}

TEST_F(Commands, AddCredentialChecksInOrderAndTrimsTheUserName) {
    struct Case {
        const char* username;
        const char* secret;
        const char* type;
        const char* result;
    };
    const Case cases[] = {
        {" \t\u00a0", "", "bogus", "username must not be empty"},
        {"root", "", "bogus", "secret must not be empty"},
        {"root", "pw", "PASSWORD", "secret_type must be 'password' or 'ssh_key'"},
        {"root", "pw", "password ", "secret_type must be 'password' or 'ssh_key'"},
        {"  admin \u3000", " ", "password", "ok"},  // one blank is a valid secret
        {"deploy", "-----BEGIN KEY-----", "ssh_key", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.username);
        auto r = add_credential(store.db(), state, store.vm_id, c.username, c.secret, c.type, {});
        EXPECT_EQ(err(r), c.result);
    }
    auto listed = *db::credentials_for_vm(store.db(), store.vm_id);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].username, "admin");
    EXPECT_EQ(str(*decrypt_credential_secret(store.db(), state, listed[0].id)), " ");

    auto missing_vm = add_credential(store.db(), state, 999, "u", "s", "password", {});
    ASSERT_FALSE(missing_vm);
    EXPECT_TRUE(missing_vm.error().starts_with("database error: ")) << missing_vm.error();
}

TEST_F(Commands, LockedVaultRefusesSecretsButNotPasswordlessLogins) {
    auto with_phrase = *add_credential(store.db(), state, store.vm_id, "a", "s", "ssh_key", "pp");
    auto empty_phrase = *add_credential(store.db(), state, store.vm_id, "b", "s", "ssh_key", "");
    ASSERT_TRUE(vault_lock_with(state, keys));

    EXPECT_EQ(err(add_credential(store.db(), state, store.vm_id, "c", "s", "password", {})),
              "vault is locked");
    EXPECT_EQ(credential_count(), 2u);
    EXPECT_EQ(verr(decrypt_credential_secret(store.db(), state, with_phrase.id)),
              "vault is locked");
    EXPECT_EQ(verr(decrypt_credential_passphrase(store.db(), state, with_phrase.id)),
              "vault is locked");
    // No pass phrase stored: none, without looking at the lock.
    auto none = decrypt_credential_passphrase(store.db(), state, empty_phrase.id);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(db::credential_get_stored(store.db(), empty_phrase.id)->encrypted_passphrase);

    auto nopass = store_db_credential(store.db(), state, store.target_id, "ro", std::nullopt);
    ASSERT_TRUE(nopass);
    auto empty = store_db_credential(store.db(), state, store.target_id, std::nullopt, "");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*decrypt_db_credential_secret(store.db(), state, nopass->id));
    EXPECT_FALSE(db::db_credential_get_stored(store.db(), empty->id)->encrypted_secret);
    EXPECT_EQ(verr(store_db_credential(store.db(), state, store.target_id, "rw", "pw")),
              "vault is locked");
}

TEST_F(Commands, UnknownIdsAnswerTheStoresTextLockedOrNot) {
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked);
        if (locked) {
            ASSERT_TRUE(vault_lock_with(state, keys));
        }
        EXPECT_EQ(verr(decrypt_credential_secret(store.db(), state, 42)),
                  "not found: credential 42");
        EXPECT_EQ(verr(decrypt_credential_passphrase(store.db(), state, 42)),
                  "not found: credential 42");
        EXPECT_EQ(verr(decrypt_db_credential_secret(store.db(), state, 7)),
                  "not found: db credential 7");
    }
}

TEST_F(Commands, SecretsRoundTripExactBytes) {
    const std::string key_text = "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n\xff\x00z"s;
    auto cred = *add_credential(store.db(), state, store.vm_id, "k", key_text, "ssh_key", "phr");
    EXPECT_EQ(str(*decrypt_credential_secret(store.db(), state, cred.id)), key_text);
    EXPECT_EQ(str(**decrypt_credential_passphrase(store.db(), state, cred.id)), "phr");
    auto login = *store_db_credential(store.db(), state, store.target_id, "app", "db-secret");
    EXPECT_EQ(str(**decrypt_db_credential_secret(store.db(), state, login.id)), "db-secret");
    // A stored blob that was tampered with fails as a decryption, not as garbage.
    auto stored = *db::credential_get_stored(store.db(), cred.id);
    stored.encrypted_secret.resize(12);
    auto bad = *db::credential_insert(store.db(), store.vm_id, "t", stored.encrypted_secret,
                                      "password", std::nullopt);
    EXPECT_EQ(verr(decrypt_credential_secret(store.db(), state, bad.id)),
              "decryption failed (wrong key or corrupted data)");
}

}  // namespace
}  // namespace zorva::vault
