// SshError: the one error of all SSH work (resolving a target, connecting, host keys, channels,
// remote commands, terminal sessions), with its display texts. Plain values; any thread.
// Store and vault failures are carried as their own display texts, which is all that is ever
// shown of them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "common/variant_error.hpp"

namespace zorva::ssh {

// The cases of SshError.
struct SshErrorCases {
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
    // The server refused to open a channel on a connection that stays up (a session limit,
    // for one): another channel may open once one of ours closes.
    struct ChannelRefused {
        std::string text;  // the SSH client's own wording
    };
};

class SshError
    : public SshErrorCases,
      public VariantError<
          SshError,
          std::variant<SshErrorCases::Connect, SshErrorCases::Timeout, SshErrorCases::AuthFailed,
                       SshErrorCases::InvalidKey, SshErrorCases::PassphraseRequired,
                       SshErrorCases::WrongPassphrase, SshErrorCases::SecretNotUtf8,
                       SshErrorCases::UnknownSession, SshErrorCases::SessionClosed,
                       SshErrorCases::CredentialMismatch, SshErrorCases::UnsupportedProtocol,
                       SshErrorCases::HostKey, SshErrorCases::Vault, SshErrorCases::Db,
                       SshErrorCases::Protocol, SshErrorCases::ChannelRefused>> {
  public:
    using VariantError::VariantError;

    // The display text every user-facing failure shows.
    std::string text() const;
};

template <class T>
using SshResult = std::expected<T, SshError>;

}  // namespace zorva::ssh
