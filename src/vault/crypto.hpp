// The vault's primitives: Argon2id password keys, AES-256-GCM secret blobs and the fixed
// verifier label. Pure functions over caller-owned buffers; any thread, no locks.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "db/records.hpp"
#include "vault/secure_bytes.hpp"
#include "vault/vault_error.hpp"

namespace zorva::vault {

// Nonce (12 bytes), then the ciphertext, then the 16-byte GCM tag; no associated data.
using SecretBlob = db::Bytes;

inline constexpr std::size_t NONCE_LEN = 12;
inline constexpr std::size_t TAG_LEN = 16;
inline constexpr std::size_t SALT_LEN = 16;

// Known plaintext of the password verifier and the data-key check. Every stored vault was
// made with it: never change it.
inline constexpr std::string_view VERIFIER_LABEL = "zorva-manager-vault-verifier-v01";
static_assert(VERIFIER_LABEL.size() == 32);

struct KdfParams {
    std::uint32_t kdf_version;
    std::uint32_t m_cost;  // KiB
    std::uint32_t t_cost;  // passes
    std::uint32_t p_cost;  // lanes
};
// What new and re-sealed vaults use.
inline constexpr KdfParams CURRENT_KDF{1, 65536, 3, 1};

using PasswordKey = DataKey;

// Argon2id (version 0x13, 32-byte output) over the password and salt bytes as given.
std::expected<PasswordKey, VaultError> derive_password_key(std::string_view password,
                                                           std::span<const std::uint8_t> salt,
                                                           const KdfParams& params);

std::expected<SecretBlob, VaultError> encrypt_blob(std::span<const std::uint8_t> plaintext,
                                                   std::span<const std::uint8_t, KEY_LEN> key);
inline std::expected<SecretBlob, VaultError> encrypt_blob(
    std::string_view plaintext, std::span<const std::uint8_t, KEY_LEN> key) {
    return encrypt_blob(
        std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()), key);
}

// Wrong key, altered, truncated or too short (12 bytes or fewer) all give the same Decrypt.
std::expected<SecureBytes, VaultError> decrypt_blob(std::span<const std::uint8_t> blob,
                                                    std::span<const std::uint8_t, KEY_LEN> key);

// True when the blob opens under the key; the plaintext is wiped at once, never compared.
bool blob_opens(std::span<const std::uint8_t> blob, std::span<const std::uint8_t, KEY_LEN> key);

// Bytes from the operating system's random source; a failure of that source ends the process.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace zorva::vault
