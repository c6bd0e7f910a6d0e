// SshTarget and SshAuth: one SSH login (where, as whom, with which secret), built by
// resolve_ssh_target and consumed by one connection attempt. Plain values owned by the caller;
// secret texts are zeroed before their memory is released. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/secret.hpp"

namespace zorva::ssh {

struct SshAuth {
    struct Password {
        SecretString password;
    };
    struct Key {
        SecretString key_text;
        std::optional<SecretString> passphrase;
    };
    std::variant<Password, Key> value;
};

struct SshTarget {
    std::string host;  // exactly as stored on the machine
    std::uint16_t port = 22;
    std::string username;
    SshAuth auth;
};

}  // namespace zorva::ssh
