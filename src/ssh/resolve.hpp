// Turns a machine id and one of its credential ids into an SshTarget: the store supplies the
// machine and credential, the vault decrypts the secret and pass phrase. No network. Any thread;
// holds no lock of its own.
#pragma once

#include <cstdint>
#include <span>

#include "common/secret.hpp"
#include "ssh/ssh_error.hpp"
#include "ssh/target.hpp"

namespace zorva::db {
class Db;
}
namespace zorva::vault {
class VaultState;
}

namespace zorva::ssh {

SshResult<SshTarget> resolve_ssh_target(db::Db& db, vault::VaultState& vault, std::int64_t vm_id,
                                        std::int64_t credential_id);

// Decrypted bytes to text: a UTF-8 copy, or SecretNotUtf8.
SshResult<SecretString> passphrase_to_text(std::span<const std::uint8_t> plaintext);

}  // namespace zorva::ssh
