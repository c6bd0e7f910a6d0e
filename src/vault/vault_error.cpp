/*
 * Turns a VaultError into its display text, adding the cause string for key derivation, keychain
 * and metadata failures and using the wrapped error's own text for database ones.
 */
#include "vault/vault_error.hpp"

namespace zorva::vault {

std::string VaultError::text() const {
    switch (kind) {
        case Kind::NotInitialized:
            return "vault is not initialized yet";
        case Kind::AlreadyInitialized:
            return "vault is already initialized";
        case Kind::Locked:
            return "vault is locked";
        case Kind::WrongPassword:
            return "wrong master password";
        case Kind::PasswordTooShort:
            return "master password must be at least 8 characters";
        case Kind::Kdf:
            return "key derivation failed: " + cause;
        case Kind::Encrypt:
            return "encryption failed";
        case Kind::Decrypt:
            return "decryption failed (wrong key or corrupted data)";
        case Kind::Keychain:
            return "os keychain error: " + cause;
        case Kind::CorruptMeta:
            return "vault metadata is corrupted: " + cause;
        case Kind::Db:
            // An error built with of(Kind::Db) carries no DbError, so a generic text stands in
            // rather than dereferencing an empty optional.
            return db ? db->text() : std::string("database error");
        case Kind::LockPoisoned:
            return "vault state lock poisoned";
    }
    // Reached only if kind holds a value outside the enumerators.
    return {};
}

}  // namespace zorva::vault
