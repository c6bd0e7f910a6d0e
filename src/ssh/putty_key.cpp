#include "ssh/putty_key.hpp"

namespace zorva::ssh {

bool is_putty_key(std::string_view text) {
    auto start = text.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos &&
           text.substr(start).starts_with("PuTTY-User-Key-File-");
}

SshResult<SecretString> putty_to_openssh(std::string_view, std::optional<std::string_view>) {
    return std::unexpected(SshError::InvalidKey{"PuTTY key files are not supported yet"});
}

}  // namespace zorva::ssh
