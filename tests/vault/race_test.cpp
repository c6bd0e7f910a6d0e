// Overlapping vault operations: whatever interleaving the threads take, every secret must stay
// readable with the key the vault ends up holding.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "vault/crypto.hpp"
#include "vault/lifecycle.hpp"
#include "vault/secrets.hpp"
#include "vault_fixture.hpp"

namespace zorva::vault {
namespace {

using namespace zorva::vault::testing;

// Every credential and login in the store opens with the held key.
void expect_all_readable(TempStore& store, VaultState& state) {
    const auto creds = *db::credentials_for_vm(store.db(), store.vm_id);
    const auto logins = *db::db_credentials_for_target(store.db(), store.target_id);
    ASSERT_FALSE(creds.empty());
    for (const auto& c : creds) {
        auto s = decrypt_credential_secret(store.db(), state, c.id);
        EXPECT_TRUE(s) << "credential " << c.id << ": " << s.error().text();
    }
    for (const auto& d : logins) {
        auto s = decrypt_db_credential_secret(store.db(), state, d.id);
        EXPECT_TRUE(s) << "db credential " << d.id << ": " << s.error().text();
    }
}

TEST(Races, CredentialsAddedDuringAPasswordChangeStayReadable) {
    TempStore store;
    VaultState state;
    FakeKeyStore keys;
    ASSERT_TRUE(setup_vault(store.db(), state, keys, "password-0"));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(store_credential(store.db(), state, store.vm_id, "seed", "s", "password", {}));
    }
    std::atomic<bool> done{false};
    std::thread change([&] {
        for (int round = 1; round <= 3; ++round) {
            auto r = change_master_password(store.db(), state, keys,
                                            "password-" + std::to_string(round - 1),
                                            "password-" + std::to_string(round));
            EXPECT_TRUE(r) << r.error().text();
        }
        done = true;
    });
    int added = 0;
    while (!done) {
        if (store_credential(store.db(), state, store.vm_id, "during", "s", "password", "p"))
            ++added;
        if (store_db_credential(store.db(), state, store.target_id, "during", "d")) ++added;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    change.join();
    EXPECT_GT(added, 0);
    expect_all_readable(store, state);
    // And with the key a fresh unlock yields, as after a restart.
    VaultState restarted;
    ASSERT_TRUE(unlock_vault(store.db(), restarted, keys, "password-3"));
    expect_all_readable(store, restarted);
}

TEST(Races, OverlappingPasswordChangesLeaveOneWorkingKey) {
    TempStore store;
    VaultState state;
    FakeKeyStore keys;
    ASSERT_TRUE(setup_vault(store.db(), state, keys, "password-0"));
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(store_credential(store.db(), state, store.vm_id, "u", "s", "ssh_key", "p"));
        ASSERT_TRUE(store_db_credential(store.db(), state, store.target_id, "u", "d"));
    }
    std::vector<std::thread> threads;
    std::atomic<int> succeeded{0};
    std::string winner;
    std::mutex m;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            const std::string next = "password-new-" + std::to_string(t);
            if (change_master_password(store.db(), state, keys, "password-0", next)) {
                ++succeeded;
                std::lock_guard lock(m);
                winner = next;
            }
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(succeeded.load(), 1);  // the others now fail the current-password check
    expect_all_readable(store, state);
    VaultState restarted;
    ASSERT_TRUE(unlock_vault(store.db(), restarted, keys, winner));
    expect_all_readable(store, restarted);
    VaultState auto_started;
    EXPECT_EQ(*try_auto_unlock(store.db(), auto_started, keys), true);
    expect_all_readable(store, auto_started);
}

TEST(Races, ConcurrentUnlocksOfALegacyVaultMigrateOnce) {
    TempStore store;
    // Legacy row: secrets under the password key itself, no wrapped key.
    db::VaultMeta meta;
    meta.salt.assign(SALT_LEN, 3);
    meta.m_cost = 19456;
    meta.t_cost = 2;
    meta.p_cost = 1;
    auto pk = *derive_password_key("legacy-pass", meta.salt, {1, 19456, 2, 1});
    meta.verifier = *encrypt_blob(VERIFIER_LABEL, pk.span());
    ASSERT_TRUE(db::vault_meta_save(store.db(), meta));
    for (int i = 0; i < 10; ++i) {
        db::credential_insert(store.db(), store.vm_id, "u", *encrypt_blob("s", pk.span()),
                              "password", std::nullopt);
    }
    VaultState state;
    FakeKeyStore keys;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            auto r = unlock_vault(store.db(), state, keys, "legacy-pass");
            EXPECT_TRUE(r) << r.error().text();
        });
    }
    for (auto& t : threads) t.join();
    expect_all_readable(store, state);
    VaultState restarted;
    ASSERT_TRUE(unlock_vault(store.db(), restarted, keys, "legacy-pass"));
    expect_all_readable(store, restarted);
}

}  // namespace
}  // namespace zorva::vault
