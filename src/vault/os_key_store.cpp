/*
 * Keeps the data key as hexadecimal text in the desktop's Secret Service through libsecret's
 * synchronous calls. Storing, looking up and clearing pass the same schema and the same two
 * attributes, which is how they all reach one item. GLib errors are turned into Keychain errors
 * and freed by keychain_error.
 */
#include "vault/os_key_store.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <memory>
#include <string>

namespace zorva::vault {
namespace {

// The attribute names here must match those passed in the calls below, and the null name ends the
// list. With SECRET_SCHEMA_NONE the schema name takes part in matching too, so changing it would
// hide entries already stored.
const SecretSchema* schema() {
    static const SecretSchema s = {"com.zorva.manager.VaultKey",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
// libsecret's own free wipes the secret text before releasing it.
struct SecretTextFree {
    void operator()(gchar* p) const { secret_password_free(p); }
};

// Takes ownership of the error and frees it on return. Null is accepted and gives the general
// text, for a store call that fails without setting an error.
VaultError keychain_error(GError* raw) {
    std::unique_ptr<GError, ErrorFree> e(raw);
    return VaultError::of(VaultError::Kind::Keychain,
                          e && e->message ? e->message : "unknown credential store failure");
}

// libsecret needs null-terminated text, which a string_view does not promise. The static string
// provides it once and keeps the pointer valid.
const std::string& service() {
    static const std::string s(KEYRING_SERVICE);
    return s;
}
const std::string& account() {
    static const std::string s(KEYRING_ACCOUNT);
    return s;
}

}  // namespace

std::expected<void, VaultError> OsKeyStore::store_key(const DataKey& key) {
    std::string hex = key_to_hex(key);
    GError* error = nullptr;
    // The last nullptr ends the variable list of attribute pairs and must stay. An item that
    // already has these attributes is replaced.
    const gboolean ok = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, "Zorva Manager vault key", hex.c_str(), nullptr,
        &error, "service", service().c_str(), "account", account().c_str(), nullptr);
    // Wiped before the result is examined, so the failure path leaves no copy in this string
    // either.
    wipe(hex);
    if (!ok || error != nullptr) return std::unexpected(keychain_error(error));
    return {};
}

std::expected<std::optional<DataKey>, VaultError> OsKeyStore::load_key() {
    GError* error = nullptr;
    std::unique_ptr<gchar, SecretTextFree> text(
        secret_password_lookup_sync(schema(), nullptr, &error, "service", service().c_str(),
                                    "account", account().c_str(), nullptr));
    // Null text means either a failure or no entry, and only the error pointer tells them apart,
    // so it is tested first.
    if (error != nullptr) return std::unexpected(keychain_error(error));
    if (!text) return std::optional<DataKey>{};
    // Text that is not 64 hexadecimal digits becomes none, so callers see it as a missing entry.
    return key_from_hex(std::string_view(text.get(), std::strlen(text.get())));
}

std::expected<void, VaultError> OsKeyStore::delete_key() {
    GError* error = nullptr;
    // FALSE without an error means there was no entry, which is what we wanted.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service().c_str(), "account",
                               account().c_str(), nullptr);
    // The error pointer alone decides; the call's boolean result is ignored.
    if (error != nullptr) return std::unexpected(keychain_error(error));
    return {};
}

}  // namespace zorva::vault
