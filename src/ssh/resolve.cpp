#include "ssh/resolve.hpp"

#include "common/text.hpp"
#include "db/inventory.hpp"
#include "vault/secrets.hpp"

namespace zorva::ssh {

SshResult<SecretString> passphrase_to_text(std::span<const std::uint8_t> plaintext) {
    SecretString copy(
        std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
    if (!is_valid_utf8(copy.view())) return std::unexpected(SshError::SecretNotUtf8{});
    return copy;
}

SshResult<SshTarget> resolve_ssh_target(db::Db& db, vault::VaultState& vault, std::int64_t vm_id,
                                        std::int64_t credential_id) {
    auto vm = db::vm_get(db, vm_id);
    if (!vm) return std::unexpected(SshError::Db{vm.error().text()});
    // Checked before the credential is read: a machine of another protocol never gets that far.
    if (vm->protocol != "ssh") return std::unexpected(SshError::UnsupportedProtocol{vm->protocol});

    auto cred = db::credential_get_stored(db, credential_id);
    if (!cred) return std::unexpected(SshError::Db{cred.error().text()});
    if (cred->vm_id != vm_id)
        return std::unexpected(SshError::CredentialMismatch{credential_id, vm_id});

    SshAuth auth;
    {
        // The plaintext buffer is wiped when it leaves this scope, whatever happens.
        auto secret = vault::decrypt_credential_secret(db, vault, credential_id);
        if (!secret) return std::unexpected(SshError::Vault{secret.error().text()});
        auto text = passphrase_to_text(secret->span());
        if (!text) return std::unexpected(text.error());

        if (cred->secret_type == "ssh_key") {
            auto pass = vault::decrypt_credential_passphrase(db, vault, credential_id);
            if (!pass) return std::unexpected(SshError::Vault{pass.error().text()});
            std::optional<SecretString> pass_text;
            if (*pass) {
                auto t = passphrase_to_text((*pass)->span());
                if (!t) return std::unexpected(t.error());
                pass_text = std::move(*t);
            }
            auth.value = SshAuth::Key{std::move(*text), std::move(pass_text)};
        } else {
            auth.value = SshAuth::Password{std::move(*text)};
        }
    }
    return SshTarget{vm->host, vm->port, cred->username, std::move(auth)};
}

}  // namespace zorva::ssh
