#include "ssh/private_key.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <string>

#include "common/base64.hpp"
#include "common/secret.hpp"
#include "ssh/openssh_key.hpp"
#include "ssh/putty_key.hpp"

namespace zorva::ssh {

namespace {

// Given to every import: without it, OpenSSL's PEM reader would ask on the terminal.
int refuse_prompt(const char*, char*, size_t, int, int, void*) {
    return -1;
}

constexpr std::string_view OPENSSH_BEGIN = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view OPENSSH_END = "-----END OPENSSH PRIVATE KEY-----";

std::optional<std::string> read_ssh_string(std::string_view& in) {
    if (in.size() < 4) return std::nullopt;
    auto b = reinterpret_cast<const unsigned char*>(in.data());
    std::size_t n = (std::size_t(b[0]) << 24) | (std::size_t(b[1]) << 16) |
                    (std::size_t(b[2]) << 8) | std::size_t(b[3]);
    if (in.size() - 4 < n) return std::nullopt;
    std::string out(in.substr(4, n));
    in.remove_prefix(4 + n);
    return out;
}

std::string describe_failure(std::string_view text) {
    if (text.find("-----BEGIN") == std::string_view::npos)
        return "the text is not a PEM, OpenSSH or PuTTY private key";
    if (text.find("ENCRYPTED") != std::string_view::npos)
        return "the key could not be decrypted (missing or wrong passphrase)";
    return "the key could not be decoded (unsupported or damaged key data)";
}

int refuse_pem_prompt(char*, int, int, void*) {
    return -1;
}

// libssh reads Ed25519 keys from PKCS#8 but cannot then write their public half (so it cannot
// log in with them); such keys are re-read with OpenSSL and handed over in OpenSSH form.
bool public_half_usable(ssh_key key) {
    ssh_key pub = nullptr;
    if (ssh_pki_export_privkey_to_pubkey(key, &pub) != SSH_OK || pub == nullptr) return false;
    char* b64 = nullptr;
    bool ok = ssh_pki_export_pubkey_base64(pub, &b64) == SSH_OK && b64 != nullptr;
    ssh_string_free_char(b64);
    ssh_key_free(pub);
    return ok;
}

std::optional<SecretString> ed25519_pem_as_openssh(const SecretString& text, const char* pass) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(text.view().data(), static_cast<int>(text.size())), BIO_free);
    if (!bio) return std::nullopt;
    EVP_PKEY* raw = PEM_read_bio_PrivateKey(bio.get(), nullptr, pass ? nullptr : refuse_pem_prompt,
                                            const_cast<char*>(pass));
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, EVP_PKEY_free);
    if (!pkey || EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519) return std::nullopt;
    unsigned char sk[32], pk[32];
    std::size_t sk_len = sizeof sk, pk_len = sizeof pk;
    if (EVP_PKEY_get_raw_private_key(pkey.get(), sk, &sk_len) != 1 ||
        EVP_PKEY_get_raw_public_key(pkey.get(), pk, &pk_len) != 1 || sk_len != 32 || pk_len != 32) {
        OPENSSL_cleanse(sk, sizeof sk);
        return std::nullopt;
    }
    std::string_view pub(reinterpret_cast<char*>(pk), 32);
    WireWriter blob;
    blob.string("ssh-ed25519");
    blob.string(pub);
    WireWriter fields;
    fields.string(pub);
    SecretString both(std::string_view(reinterpret_cast<char*>(sk), 32));
    both.append(pub);
    fields.string(both.view());
    OPENSSL_cleanse(sk, sizeof sk);
    return openssh_private_key_text("ssh-ed25519", blob.out.view(), fields.out.view());
}

}  // namespace

std::optional<std::string> openssh_key_cipher(std::string_view text) {
    auto begin = text.find(OPENSSH_BEGIN);
    if (begin == std::string_view::npos) return std::nullopt;
    auto body_start = begin + OPENSSH_BEGIN.size();
    auto end = text.find(OPENSSH_END, body_start);
    if (end == std::string_view::npos) return std::nullopt;
    std::string b64;
    for (char c : text.substr(body_start, end - body_start))
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') b64.push_back(c);
    auto blob = base64_decode(b64);
    wipe_string(b64);
    if (!blob) return std::nullopt;
    std::string_view in(*blob);
    constexpr std::string_view MAGIC("openssh-key-v1\0", 15);
    std::optional<std::string> cipher;
    if (in.substr(0, MAGIC.size()) == MAGIC) {
        in.remove_prefix(MAGIC.size());
        cipher = read_ssh_string(in);
    }
    wipe_string(*blob);  // an unencrypted key's private half is in there
    return cipher;
}

SshResult<PrivateKey> load_private_key(std::string_view key_text,
                                       std::optional<std::string_view> passphrase) {
    SecretString pass(passphrase.value_or(std::string_view{}));
    const char* pass_c = passphrase ? pass.c_str() : nullptr;

    if (is_putty_key(key_text)) {
        auto converted = putty_to_openssh(key_text, passphrase);
        if (!converted) return std::unexpected(converted.error());
        ssh_key raw = nullptr;
        int rc = ssh_pki_import_privkey_base64(converted->c_str(), nullptr, refuse_prompt, nullptr,
                                               &raw);
        if (rc != SSH_OK || raw == nullptr)
            return std::unexpected(SshError::InvalidKey{"the PuTTY key holds unusable key data"});
        return PrivateKey(raw);
    }

    // libssh wants a NUL-terminated text; keep the copy in wiped memory.
    SecretString text(key_text);
    ssh_key raw = nullptr;
    int rc = ssh_pki_import_privkey_base64(text.c_str(), pass_c, refuse_prompt, nullptr, &raw);
    if (rc == SSH_OK && raw != nullptr) {
        PrivateKey key(raw);
        if (public_half_usable(key.get())) return key;
        if (auto converted = ed25519_pem_as_openssh(text, pass_c)) {
            ssh_key again = nullptr;
            if (ssh_pki_import_privkey_base64(converted->c_str(), nullptr, refuse_prompt, nullptr,
                                              &again) == SSH_OK &&
                again != nullptr)
                return PrivateKey(again);
        }
        return std::unexpected(SshError::InvalidKey{"the key's public half cannot be derived"});
    }

    if (auto cipher = openssh_key_cipher(key_text); cipher && *cipher != "none") {
        if (!passphrase) return std::unexpected(SshError::PassphraseRequired{});
        return std::unexpected(SshError::WrongPassphrase{});
    }
    return std::unexpected(SshError::InvalidKey{describe_failure(key_text)});
}

}  // namespace zorva::ssh
