// Known answers for the key derivation and the cipher, and the blob and parameter edge cases.
#include "vault/crypto.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::vault {
namespace {

// Writes the high nibble first and in lower case, so 0x0d becomes "0d". Expected strings compared
// with it must be lower case too, since the comparison is plain text.
std::string hex(std::span<const std::uint8_t> b) {
    static constexpr char D[] = "0123456789abcdef";
    std::string out;
    for (auto c : b) {
        out += D[c >> 4];
        out += D[c & 15];
    }
    return out;
}
// Each pair of digits becomes one byte, so 56 digits give 28 bytes. An odd digit at the end is
// dropped without an error, and std::stoi throws on a pair that does not start with a hex digit.
std::vector<std::uint8_t> unhex(std::string_view h) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    }
    return out;
}
// A view, not a copy: the characters must outlive the span. The string literals passed here do.
std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
DataKey key_of(std::uint8_t fill) {
    std::array<std::uint8_t, KEY_LEN> b;
    b.fill(fill);
    return DataKey(std::span<const std::uint8_t, KEY_LEN>(b));
}

TEST(Argon2id, Rfc9106VectorProvesTheLibraryIsArgon2idVersion13) {
    // RFC 9106 section 5.3; it uses a secret and associated data, which only argon2_ctx takes.
    std::vector<std::uint8_t> pwd(32, 1), salt(16, 2), secret(8, 3), ad(12, 4), out(32);
    // Zeroing the context leaves the allocator callbacks null and the flags at zero, so the
    // library uses its own allocation and leaves the input buffers alone.
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = 32;
    ctx.pwd = pwd.data();
    ctx.pwdlen = 32;
    ctx.salt = salt.data();
    ctx.saltlen = 16;
    ctx.secret = secret.data();
    ctx.secretlen = 8;
    ctx.ad = ad.data();
    ctx.adlen = 12;
    ctx.t_cost = 3;
    // Counted in KiB. 32 is the least Argon2 accepts for 4 lanes, at 8 per lane.
    ctx.m_cost = 32;
    ctx.lanes = 4;
    ctx.threads = 4;
    ctx.version = ARGON2_VERSION_13;
    ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
    EXPECT_EQ(hex(out), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST(Argon2id, DerivePasswordKeyWiresCostsPasswordAndSalt) {
    // Reference vector of the Argon2 authors: id, v=0x13, t=2, m=65536, p=1.
    auto key = derive_password_key("password", bytes("somesalt"), {1, 65536, 2, 1});
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_EQ(hex(key->span()), "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7");
}

TEST(Argon2id, RefusedParametersGiveTheirTexts) {
    struct Case {
        KdfParams p;
        const char* text;
    };
    // The memory floor is 8 KiB per lane: 7 fails for one lane, and 8 fails for two, which need
    // 16. The last row asks for one lane more than the maximum of 0xFFFFFF, with memory large
    // enough to pass the floor, so that the lane check is the one that answers.
    const Case cases[] = {
        {{2, 65536, 3, 1},
         "key derivation failed: unsupported KDF version 2 (this build understands 1)"},
        {{0, 65536, 3, 1},
         "key derivation failed: unsupported KDF version 0 (this build understands 1)"},
        {{1, 7, 3, 1}, "key derivation failed: Memory cost is too small"},
        {{1, 8, 3, 2}, "key derivation failed: Memory cost is too small"},
        {{1, 65536, 0, 1}, "key derivation failed: Time cost is too small"},
        {{1, 65536, 3, 0}, "key derivation failed: Too few lanes"},
        // The memory check comes first even when the lanes are also wrong.
        {{1, 4, 0, 0}, "key derivation failed: Memory cost is too small"},
        {{1, 0xFFFFFFFF, 1, 0x1000000}, "key derivation failed: Too many lanes"},
    };
    for (const auto& c : cases) {
        auto key = derive_password_key("password", bytes("somesalt"), c.p);
        ASSERT_FALSE(key) << c.text;
        EXPECT_EQ(key.error().text(), c.text);
    }
}

TEST(SecretBlob, NistGcmVectorsDecryptWithTheNonceFirstAndTheTagLast) {
    // Test cases 13 and 14 of the GCM paper (McGrew, Viega) as used by NIST: zero key, zero
    // 96-bit IV, no associated data.
    const DataKey zero = key_of(0);
    // 28 bytes: a 12-byte nonce, no ciphertext and a 16-byte tag. It is the shortest blob that can
    // be valid, and its empty plaintext must count as success, not as a failure.
    auto empty = decrypt_blob(unhex("000000000000000000000000530f8afbc74536b9a963b4f1c4cb738b"),
                              zero.span());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto block = decrypt_blob(unhex("000000000000000000000000"
                                    "cea7403d4d606b6e074ec5d3baf39d18"
                                    "d0d1c8a799996bf0265b98b5d48ab919"),
                              zero.span());
    ASSERT_TRUE(block);
    EXPECT_EQ(hex(block->span()), "00000000000000000000000000000000");
}

TEST(SecretBlob, EncryptionIsFreshEachTimeAndRoundTrips) {
    const DataKey key = key_of(7);
    const std::string secret(32, 's');
    auto a = encrypt_blob(secret, key.span());
    auto b = encrypt_blob(secret, key.span());
    ASSERT_TRUE(a && b);
    // 12 bytes of nonce, 32 of ciphertext and 16 of tag. GCM adds no padding, so a blob is always
    // 28 bytes longer than its secret.
    EXPECT_EQ(a->size(), 60u);
    // Key and plaintext are equal, so only a new nonce can make the blobs differ. Repeating a
    // nonce under one key would break GCM.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(decrypt_blob(*a, key.span())->view(), secret);
    EXPECT_EQ(decrypt_blob(*b, key.span())->view(), secret);
}

TEST(SecretBlob, AnyAlterationShortBlobOrWrongKeyFails) {
    const DataKey key = key_of(7);
    auto good = *encrypt_blob("hunter22", key.span());
    // The blob for the 8-byte secret has 36 bytes. These cuts leave nothing at all, the nonce
    // alone, and 35 bytes with the last tag byte gone.
    std::vector<std::vector<std::uint8_t>> bad = {
        {},
        std::vector<std::uint8_t>(good.begin(), good.begin() + 12),
        std::vector<std::uint8_t>(good.begin(), good.end() - 1),
    };
    for (std::size_t i = 0; i < good.size(); ++i) {  // nonce, ciphertext and tag bytes alike
        auto flipped = good;
        flipped[i] ^= 0x01;
        bad.push_back(flipped);
    }
    for (const auto& blob : bad) {
        auto plain = decrypt_blob(blob, key.span());
        ASSERT_FALSE(plain) << "size " << blob.size();
        // One text for every cause, so a caller cannot tell a short blob from an altered one.
        EXPECT_EQ(plain.error().text(), "decryption failed (wrong key or corrupted data)");
    }
    EXPECT_FALSE(decrypt_blob(good, key_of(8).span()));
}

}  // namespace
}  // namespace zorva::vault
