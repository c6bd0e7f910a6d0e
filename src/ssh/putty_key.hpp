// Reader of PuTTY private-key files (versions 2 and 3): checks the MAC, decrypts with the pass
// phrase and re-encodes the key as an unencrypted OpenSSH key text in wiped memory for libssh.
// Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "common/secret.hpp"
#include "ssh/ssh_error.hpp"

namespace zorva::ssh {

bool is_putty_key(std::string_view text);
SshResult<SecretString> putty_to_openssh(std::string_view text,
                                         std::optional<std::string_view> passphrase);

}  // namespace zorva::ssh
