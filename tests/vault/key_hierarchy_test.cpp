// Opening, the legacy-vault migration, corrupted metadata rows and the rekey passes.
#include "vault/key_hierarchy.hpp"

#include <gtest/gtest.h>

#include "vault/lifecycle.hpp"
#include "vault_fixture.hpp"

namespace zorva::vault {
namespace {

using namespace zorva::vault::testing;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

constexpr std::string_view LEGACY_PASSWORD = "legacy-password";

// Gives the label as bytes for encrypt_blob. The verifier is this fixed text sealed under the
// password key, so a password can be checked without touching any secret.
std::span<const std::uint8_t> label() {
    return {reinterpret_cast<const std::uint8_t*>(VERIFIER_LABEL.data()), VERIFIER_LABEL.size()};
}

// A vault from before the data key: secrets under the password key, costs 19456/2/1, no
// wrapped key. Two credentials open under the password key, the third was written under a key
// nobody has any more.
struct LegacyVault {
    explicit LegacyVault(TempStore& s) : store(s) {
        db::VaultMeta meta;
        meta.salt.resize(SALT_LEN);
        random_bytes(meta.salt);
        meta.kdf_version = 1;
        meta.m_cost = 19456;
        meta.t_cost = 2;
        meta.p_cost = 1;
        // The salt and the costs must be set before this line, because the key is derived from
        // them. Changing one afterwards would leave a row whose verifier no longer opens with the
        // password.
        password_key = *derive_password_key(LEGACY_PASSWORD, meta.salt, params_of(meta));
        meta.verifier = *encrypt_blob(label(), password_key.span());
        // Saved with wrapped_dek and dek_check unset, which is what makes the row a legacy one.
        // The copy kept in before lets the tests tell which fields an unlock rewrote.
        EXPECT_TRUE(db::vault_meta_save(s.db(), meta));
        before = meta;

        // Lives only in this constructor, so no test can open carol's secret later.
        const DataKey foreign = DataKey::random();
        good1 = add("alice", *encrypt_blob("alpha", password_key.span()),
                    *encrypt_blob("phrase", password_key.span()));
        good2 = add("bob", *encrypt_blob("beta", password_key.span()), std::nullopt);
        // Kept so that the stored bytes can be compared exactly. Encrypting "gamma" again would
        // give a different blob because of the new nonce.
        lost_blob = *encrypt_blob("gamma", foreign.span());
        lost = add("carol", lost_blob, std::nullopt);
        db_good = db::db_credential_insert(s.db(), s.target_id, std::string("root"),
                                           *encrypt_blob("dbpass", password_key.span()))
                      ->id;
        // A row with no secret has nothing to convert and must not be counted as unreadable; the
        // migration test expects no line about db credentials.
        db::db_credential_insert(s.db(), s.target_id, std::string("nopass"), std::nullopt);
    }
    std::int64_t add(const char* user, const SecretBlob& secret,
                     const std::optional<SecretBlob>& phrase) {
        return db::credential_insert(store.db(), store.vm_id, user, secret, "ssh_key", phrase)->id;
    }
    // Reads the row again from the database on each call, so it sees what the migration stored. A
    // failed decryption comes back as a marker text, which shows up as a plain mismatch in the
    // test instead of a dereferenced error.
    std::string open_secret(std::int64_t id, const DataKey& key) {
        auto row = db::credential_get_stored(store.db(), id);
        auto plain = decrypt_blob(row->encrypted_secret, key.span());
        return plain ? str(*plain) : "<unreadable>";
    }

    // A reference: the TempStore must be declared before the LegacyVault and outlive it.
    TempStore& store;
    PasswordKey password_key;
    db::VaultMeta before;
    SecretBlob lost_blob;
    std::int64_t good1 = 0, good2 = 0, lost = 0, db_good = 0;
};

TEST(LegacyVault, OpeningMigratesReadableSecretsAndKeepsTheRowsSealing) {
    TempStore store;
    LegacyVault legacy(store);
    CaptureStderr();
    auto key = open_data_key(store.db(), legacy.before, LEGACY_PASSWORD);
    const std::string err = GetCapturedStderr();
    ASSERT_TRUE(key) << key.error().text();
    // Only carol's row counts. The exact match also proves that no second line was printed for the
    // db credentials.
    EXPECT_EQ(err, "vault rekey: left 1 unreadable credential(s) untouched\n");

    EXPECT_EQ(legacy.open_secret(legacy.good1, *key), "alpha");
    EXPECT_EQ(legacy.open_secret(legacy.good2, *key), "beta");
    EXPECT_EQ(str(*decrypt_blob(
                  *db::credential_get_stored(store.db(), legacy.good1)->encrypted_passphrase,
                  key->span())),
              "phrase");
    // The row that cannot be read must stay byte for byte as it was, so that it is not lost should
    // its key turn up.
    EXPECT_EQ(db::credential_get_stored(store.db(), legacy.lost)->encrypted_secret,
              legacy.lost_blob);
    EXPECT_EQ(str(*decrypt_blob(
                  *db::db_credential_get_stored(store.db(), legacy.db_good)->encrypted_secret,
                  key->span())),
              "dbpass");

    // Opening adds the wrapped key but keeps salt, verifier and costs, so the password key stays
    // the same. Raising the costs is a separate step that unlock_vault takes.
    const db::VaultMeta after = store.meta();
    EXPECT_EQ(after.salt, legacy.before.salt);
    EXPECT_EQ(after.verifier, legacy.before.verifier);
    EXPECT_EQ(std::tie(after.m_cost, after.t_cost, after.p_cost), std::tuple(19456u, 2u, 1u));
    ASSERT_TRUE(after.wrapped_dek && after.dek_check);
    // The old password key must unwrap exactly the data key that was returned, or the migrated
    // secrets could not be opened next time.
    EXPECT_EQ(decrypt_blob(*after.wrapped_dek, legacy.password_key.span())->view(),
              std::string_view(reinterpret_cast<const char*>(key->data()), KEY_LEN));
    EXPECT_TRUE(blob_opens(*after.dek_check, key->span()));
}

TEST(LegacyVault, UnlockMigratesThenUpgradesTheCosts) {
    TempStore store;
    LegacyVault legacy(store);
    VaultState state;
    FakeKeyStore keys;
    CaptureStderr();
    ASSERT_TRUE(unlock_vault(store.db(), state, keys, LEGACY_PASSWORD));
    // Ends the capture and drops the migration's report about carol, whose text is checked in the
    // test above.
    GetCapturedStderr();
    const db::VaultMeta after = store.meta();
    // The row went in with 19456/2/1. New costs mean a new password key, and the salt is replaced
    // along with them.
    EXPECT_EQ(std::tie(after.m_cost, after.t_cost, after.p_cost), std::tuple(65536u, 3u, 1u));
    EXPECT_NE(after.salt, legacy.before.salt);
    // unlock_vault left the data key in the fake key store as hex, which is how the test gets at
    // it.
    auto key = key_from_hex(*keys.entry);
    EXPECT_EQ(legacy.open_secret(legacy.good1, *key), "alpha");
    EXPECT_TRUE(blob_opens(*after.dek_check, key->span()));
    // The re-sealed row opens with the same password and yields the same key.
    VaultState again;
    // A fresh state and an empty key store leave the second unlock nothing but the password and
    // the saved row. An equal entry then shows that the upgrade wrapped the same data key again
    // instead of making a new one.
    FakeKeyStore other;
    ASSERT_TRUE(unlock_vault(store.db(), again, other, LEGACY_PASSWORD));
    EXPECT_EQ(other.entry, keys.entry);
}

TEST(VaultMetaRow, DamagedRowsFailWithTheirTextsAndChangeNothing) {
    const std::string password = "correct horse";
    const DataKey data_key = DataKey::random();
    struct Case {
        const char* name;
        std::function<void(db::VaultMeta&)> damage;
        const char* text;
    };
    // The rows follow the order of the checks: parameters, then verifier, then wrapped key. Each
    // damage leaves the earlier stages whole so that its own stage answers. A wrapped 32-byte key
    // takes 60 bytes, so cutting it to 40 breaks the tag, while a verifier cut to 12 bytes reads
    // as a wrong password.
    const Case cases[] = {
        {"future kdf", [](auto& m) { m.kdf_version = 2; },
         "key derivation failed: unsupported KDF version 2 (this build understands 1)"},
        {"no lanes", [](auto& m) { m.p_cost = 0; }, "key derivation failed: Too few lanes"},
        {"m below 8p",
         [](auto& m) {
             // Two lanes need at least 16 KiB, so 8 is too small here although it would do for one
             // lane.
             m.m_cost = 8;
             m.p_cost = 2;
         },
         "key derivation failed: Memory cost is too small"},
        {"short verifier", [](auto& m) { m.verifier.resize(12); }, "wrong master password"},
        {"flipped wrapped key", [](auto& m) { m.wrapped_dek->back() ^= 0x80; },
         "decryption failed (wrong key or corrupted data)"},
        {"truncated wrapped key", [](auto& m) { m.wrapped_dek->resize(40); },
         "decryption failed (wrong key or corrupted data)"},
        {"16-byte wrapped key",
         [&](auto& m) {
             // Sealed under the right password key, so decryption succeeds and only the check of
             // the key's length can refuse it.
             auto pk = *derive_password_key(password, m.salt, params_of(m));
             m.wrapped_dek = *encrypt_blob(std::string(16, 'k'), pk.span());
         },
         "vault metadata is corrupted: expected a 32-byte key, found 16 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempStore store;
        // Sealed anew for each case, so one case's damage cannot carry over to the next.
        auto meta = *seal_vault_meta(password, data_key);
        c.damage(meta);
        ASSERT_TRUE(db::vault_meta_save(store.db(), meta));
        VaultState state;
        FakeKeyStore keys;
        auto r = unlock_vault(store.db(), state, keys, password);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.text);
        EXPECT_FALSE(*state.is_unlocked());
        // The key store must not be touched until the whole unlock has succeeded; otherwise a key
        // from a failed attempt could be left in it.
        EXPECT_EQ(keys.calls(), 0);
        const auto after = store.meta();
        // Compares with the damaged row, not the original: a failed unlock must neither repair the
        // row nor save upgraded costs over it.
        EXPECT_EQ(std::tie(after.salt, after.verifier, after.wrapped_dek, after.kdf_version,
                           after.m_cost, after.p_cost),
                  std::tie(meta.salt, meta.verifier, meta.wrapped_dek, meta.kdf_version,
                           meta.m_cost, meta.p_cost));
    }
}

TEST(Rekey, EmptyTablesGiveEmptyListsAndNoReport) {
    TempStore store;
    const DataKey a = DataKey::random(), b = DataKey::random();
    CaptureStderr();
    auto creds = rekey_credentials(store.db(), a, b);
    auto db_creds = rekey_db_credentials(store.db(), a, b);
    // One capture spans both passes, so an empty text proves that neither prints a count of zero.
    EXPECT_EQ(GetCapturedStderr(), "");
    ASSERT_TRUE(creds && db_creds);
    EXPECT_TRUE(creds->empty());
    EXPECT_TRUE(db_creds->empty());
}

TEST(Rekey, UnreadableRowsAreLeftOutAndCounted) {
    TempStore store;
    const DataKey old_key = DataKey::random(), new_key = DataKey::random(),
                  foreign = DataKey::random();
    auto& db = store.db();
    // Takes the key as an argument so that each row below can mix readable and foreign blobs.
    const auto enc = [](std::string_view s, const DataKey& k) {
        return *encrypt_blob(s, k.span());
    };
    const auto ok = db::credential_insert(db, store.vm_id, "a", enc("s1", old_key), "ssh_key",
                                          enc("p1", old_key))
                        ->id;
    // Secret readable, pass phrase not: the secret survives, the lost pass phrase is dropped.
    const auto half = db::credential_insert(db, store.vm_id, "b", enc("s2", old_key), "ssh_key",
                                            enc("p2", foreign))
                          ->id;
    db::credential_insert(db, store.vm_id, "c", enc("s3", foreign), "password", std::nullopt);
    db::db_credential_insert(db, store.target_id, std::nullopt, enc("d1", old_key));
    db::db_credential_insert(db, store.target_id, std::nullopt, enc("d2", foreign));
    db::db_credential_insert(db, store.target_id, std::nullopt, enc("d3", foreign));

    CaptureStderr();
    auto creds = rekey_credentials(db, old_key, new_key);
    auto db_creds = rekey_db_credentials(db, old_key, new_key);
    // The first count is 2 although only row "c" is left out: b's lost pass phrase is counted as
    // well. For the db credentials, the 2 are d2 and d3.
    EXPECT_EQ(GetCapturedStderr(),
              "vault rekey: left 2 unreadable credential(s) untouched\n"
              "vault rekey: left 2 unreadable db credential(s) untouched\n");
    // Rows "a" and "b" come back in the order they were inserted, and the checks by index below
    // rely on that.
    ASSERT_EQ(creds->size(), 2u);
    EXPECT_EQ((*creds)[0].id, ok);
    EXPECT_EQ(str(*decrypt_blob((*creds)[0].encrypted_secret, new_key.span())), "s1");
    EXPECT_EQ(str(*decrypt_blob(*(*creds)[0].encrypted_passphrase, new_key.span())), "p1");
    EXPECT_EQ((*creds)[1].id, half);
    EXPECT_EQ(str(*decrypt_blob((*creds)[1].encrypted_secret, new_key.span())), "s2");
    // The pass phrase comes back empty instead of carrying the old blob, which the new key could
    // not open.
    EXPECT_FALSE((*creds)[1].encrypted_passphrase);
    ASSERT_EQ(db_creds->size(), 1u);
    EXPECT_EQ(str(*decrypt_blob((*db_creds)[0].encrypted_secret, new_key.span())), "d1");
}

}  // namespace
}  // namespace zorva::vault
