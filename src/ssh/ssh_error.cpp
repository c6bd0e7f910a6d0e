#include "ssh/ssh_error.hpp"

#include <fmt/format.h>

namespace zorva::ssh {

namespace {
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

std::string SshError::text() const {
    return std::visit(
        Overload{
            [](const Connect& e) { return fmt::format("connection failed: {}", e.text); },
            [](const Timeout& e) {
                return fmt::format("timed out after {}s connecting to {}", e.secs, e.target);
            },
            [](const AuthFailed& e) {
                return fmt::format("authentication failed for user `{}`", e.username);
            },
            [](const InvalidKey& e) { return fmt::format("invalid SSH private key: {}", e.text); },
            [](const PassphraseRequired&) {
                return std::string(
                    "this private key is protected by a passphrase \u2014 store the passphrase "
                    "with the credential so it can be used unattended");
            },
            [](const WrongPassphrase&) {
                return std::string("the stored passphrase does not open this private key");
            },
            [](const SecretNotUtf8&) { return std::string("secret is not valid UTF-8"); },
            [](const UnknownSession& e) { return fmt::format("unknown session {}", e.session_id); },
            [](const SessionClosed&) { return std::string("session is no longer running"); },
            [](const CredentialMismatch& e) {
                return fmt::format("credential {} does not belong to vm {}", e.credential_id,
                                   e.vm_id);
            },
            [](const UnsupportedProtocol& e) {
                return fmt::format("protocol `{}` is not supported yet (MVP supports ssh only)",
                                   e.protocol);
            },
            [](const HostKey& e) { return e.text; },
            [](const Vault& e) { return e.text; },
            [](const Db& e) { return e.text; },
            [](const Protocol& e) { return fmt::format("ssh error: {}", e.text); },
            [](const ChannelRefused& e) { return fmt::format("ssh error: {}", e.text); },
        },
        value());
}

}  // namespace zorva::ssh
