// SshError: the one error of all SSH work (resolving a target, connecting, host keys, channels,
// remote commands, terminal sessions), with its display texts. Plain values; any thread.
// Store and vault failures are carried as their own display texts, which is all that is ever
// shown of them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zorva::ssh {

class SshError {
  public:
    struct Connect {
        std::string text;
    };
    struct Timeout {
        std::uint64_t secs = 0;
        std::string target;  // "{host}:{port}"
    };
    struct AuthFailed {
        std::string username;
    };
    struct InvalidKey {
        std::string text;
    };
    struct PassphraseRequired {};
    struct WrongPassphrase {};
    struct SecretNotUtf8 {};
    struct UnknownSession {
        std::uint64_t session_id = 0;
    };
    struct SessionClosed {};
    struct CredentialMismatch {
        std::int64_t credential_id = 0;
        std::int64_t vm_id = 0;
    };
    struct UnsupportedProtocol {
        std::string protocol;
    };
    struct HostKey {
        std::string text;
    };
    struct Vault {
        std::string text;  // the vault error's display text
    };
    struct Db {
        std::string text;  // the store error's display text
    };
    struct Protocol {
        std::string text;  // the SSH client's own wording
    };

    using Variant =
        std::variant<Connect, Timeout, AuthFailed, InvalidKey, PassphraseRequired, WrongPassphrase,
                     SecretNotUtf8, UnknownSession, SessionClosed, CredentialMismatch,
                     UnsupportedProtocol, HostKey, Vault, Db, Protocol>;

    template <class V>
    requires std::is_constructible_v<Variant, V&&> SshError(V&& v) : value_(std::forward<V>(v)) {}

    const Variant& value() const { return value_; }
    template <class V>
    bool is() const {
        return std::holds_alternative<V>(value_);
    }
    template <class V>
    const V* get_if() const {
        return std::get_if<V>(&value_);
    }

    // The display text every user-facing failure shows.
    std::string text() const;

  private:
    Variant value_;
};

inline std::string to_string(const SshError& e) {
    return e.text();
}

template <class T>
using SshResult = std::expected<T, SshError>;

}  // namespace zorva::ssh
