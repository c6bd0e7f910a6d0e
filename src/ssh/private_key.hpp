// Reading private keys for public-key login: OpenSSH, PKCS#8, PKCS#1, SEC1 and PuTTY files,
// with an optional pass phrase. Never prompts. Pure; any thread (no libssh session involved).
#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "ssh/ssh_error.hpp"

namespace zorva::ssh {

struct SshKeyFree {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};
using PrivateKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyFree>;

SshResult<PrivateKey> load_private_key(std::string_view key_text,
                                       std::optional<std::string_view> passphrase);

// The cipher name written in an "openssh-key-v1" key's header; none when the text is not one.
std::optional<std::string> openssh_key_cipher(std::string_view key_text);

}  // namespace zorva::ssh
