/*
 * Derives keys from passwords with Argon2id and seals bytes with AES-256-GCM. encrypt_blob builds
 * nonce, ciphertext and tag in one buffer, and decrypt_blob takes the same layout apart, so a
 * change to one must be matched in the other. Both make their own cipher context, so calls share
 * no state. Failures come back as a VaultError, except in random_bytes, which ends the process.
 */
#include "vault/crypto.hpp"

#include <argon2.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/log.hpp"

namespace zorva::vault {
namespace {

// Ties the OpenSSL context to a unique_ptr, so the early returns in encrypt_blob and decrypt_blob
// release it too.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

VaultError kdf_error(int code) {
    return VaultError::of(VaultError::Kind::Kdf, argon2_error_message(code));
}

}  // namespace

// Goes through OPENSSL_cleanse because a compiler may drop a plain memset on memory that is not
// read again.
void wipe(void* data, std::size_t size) {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void random_bytes(std::span<std::uint8_t> out) {
    if (out.empty()) return;
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        // Without a random source no key, salt or nonce can be trusted.
        log::error("vault: the system random source failed");
        std::abort();
    }
}

DataKey DataKey::random() {
    DataKey key;
    random_bytes(std::span(key.bytes_));
    return key;
}

std::expected<PasswordKey, VaultError> derive_password_key(std::string_view password,
                                                           std::span<const std::uint8_t> salt,
                                                           const KdfParams& p) {
    if (p.kdf_version != 1) {
        return std::unexpected(VaultError::of(
            VaultError::Kind::Kdf,
            fmt::format("unsupported KDF version {} (this build understands 1)", p.kdf_version)));
    }
    // The library's own checks, in a fixed order so the cause does not depend on its version.
    if (p.m_cost < ARGON2_MIN_MEMORY || p.m_cost < 8ull * p.p_cost) {
        return std::unexpected(kdf_error(ARGON2_MEMORY_TOO_LITTLE));
    }
    if (p.t_cost < ARGON2_MIN_TIME) return std::unexpected(kdf_error(ARGON2_TIME_TOO_SMALL));
    if (p.p_cost < ARGON2_MIN_LANES) return std::unexpected(kdf_error(ARGON2_LANES_TOO_FEW));
    if (p.p_cost > ARGON2_MAX_LANES) return std::unexpected(kdf_error(ARGON2_LANES_TOO_MANY));

    PasswordKey key;
    // The salt length is not checked above, so the library judges it, and its refusal arrives
    // through rc.
    const int rc = argon2id_hash_raw(p.t_cost, p.m_cost, p.p_cost, password.data(), password.size(),
                                     salt.data(), salt.size(), key.data(), KEY_LEN);
    if (rc != ARGON2_OK) return std::unexpected(kdf_error(rc));
    return key;
}

std::expected<SecretBlob, VaultError> encrypt_blob(std::span<const std::uint8_t> plaintext,
                                                   std::span<const std::uint8_t, KEY_LEN> key) {
    const auto failed = [] { return std::unexpected(VaultError::of(VaultError::Kind::Encrypt)); };
    // OpenSSL takes lengths as int. The margin of 64 also covers the 28 bytes of nonce and tag, so
    // the largest blob made here still passes the INT32_MAX limit in decrypt_blob.
    if (plaintext.size() > static_cast<std::size_t>(INT32_MAX) - 64) return failed();
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return failed();
    SecretBlob blob(NONCE_LEN + plaintext.size() + TAG_LEN);
    // A new nonce for each call is essential: GCM loses both secrecy and authenticity if one key
    // meets the same nonce twice.
    random_bytes(std::span(blob.data(), NONCE_LEN));
    int len = 0;
    // Three steps in a fixed order: choose the cipher, set the nonce length, then load key and
    // nonce. The nonce is read from the start of the blob, so it must be filled before this point.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_LEN, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), blob.data()) != 1) {
        return failed();
    }
    std::uint8_t* out = blob.data() + NONCE_LEN;
    // Empty plaintext skips the update and leaves len at 0. The result is then a blob of 28 bytes,
    // nonce and tag alone, which decrypt_blob accepts.
    if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), out, &len, plaintext.data(),
                                                static_cast<int>(plaintext.size())) != 1) {
        return failed();
    }
    int tail = 0;
    // The tag exists only after the final step, so it is fetched last. It goes right behind the
    // ciphertext: for a 32-byte plaintext that is offset 44, in a blob of 60 bytes.
    if (EVP_EncryptFinal_ex(ctx.get(), out + len, &tail) != 1 ||
        static_cast<std::size_t>(len + tail) != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_LEN,
                            blob.data() + NONCE_LEN + plaintext.size()) != 1) {
        return failed();
    }
    return blob;
}

std::expected<SecureBytes, VaultError> decrypt_blob(std::span<const std::uint8_t> blob,
                                                    std::span<const std::uint8_t, KEY_LEN> key) {
    const auto failed = [] { return std::unexpected(VaultError::of(VaultError::Kind::Decrypt)); };
    // A blob must hold a nonce and a whole tag; anything shorter cannot be authentic.
    if (blob.size() <= NONCE_LEN || blob.size() < NONCE_LEN + TAG_LEN) return failed();
    if (blob.size() > static_cast<std::size_t>(INT32_MAX)) return failed();
    // Cannot wrap below zero, because the length check above guarantees at least 28 bytes. A
    // 60-byte blob gives 32.
    const std::size_t n = blob.size() - NONCE_LEN - TAG_LEN;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return failed();
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_LEN, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), blob.data()) != 1) {
        return failed();
    }
    SecureBytes plain(n);
    int len = 0;
    // The bytes written here are not yet authenticated. They must not leave this function before
    // the final step has accepted the tag.
    if (n > 0 && EVP_DecryptUpdate(ctx.get(), plain.data(), &len, blob.data() + NONCE_LEN,
                                   static_cast<int>(n)) != 1) {
        return failed();
    }
    // OpenSSL takes the expected tag through a non-const pointer but does not write it.
    auto* tag = const_cast<std::uint8_t*>(blob.data() + NONCE_LEN + n);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_LEN, tag) != 1) return failed();
    int tail = 0;
    std::uint8_t scratch[16];
    // This is where the tag is compared, so it has to be set beforehand. GCM has no padding and
    // adds no bytes here; scratch only gives the call a valid place to write.
    if (EVP_DecryptFinal_ex(ctx.get(), scratch, &tail) != 1) return failed();  // plain wiped
    return plain;
}

bool blob_opens(std::span<const std::uint8_t> blob, std::span<const std::uint8_t, KEY_LEN> key) {
    return decrypt_blob(blob, key).has_value();  // the SecureBytes wipes itself here
}

}  // namespace zorva::vault
