// The vault's one error type with its exact display texts. A store failure is wrapped and shown
// with the store's own text. Plain value; any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "db/db.hpp"

namespace zorva::vault {

struct VaultError {
    enum class Kind {
        NotInitialized,
        AlreadyInitialized,
        Locked,
        WrongPassword,
        PasswordTooShort,
        Kdf,
        Encrypt,
        Decrypt,
        Keychain,
        CorruptMeta,
        Db,
        LockPoisoned,
    };

    Kind kind;
    std::string cause;              // Kdf, Keychain, CorruptMeta
    std::optional<db::DbError> db;  // Db

    static VaultError of(Kind k, std::string cause = {}) { return {k, std::move(cause), {}}; }
    static VaultError from_db(db::DbError e) { return {Kind::Db, {}, std::move(e)}; }

    // The display text the interface receives.
    std::string text() const;
};

inline std::string to_string(const VaultError& e) {
    return e.text();
}

}  // namespace zorva::vault
