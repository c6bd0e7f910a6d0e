#include "ssh/private_key.hpp"

#include <cstring>
#include <string>

#include "common/base64.hpp"
#include "common/secret.hpp"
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
    if (!blob) return std::nullopt;
    std::string_view in(*blob);
    constexpr std::string_view MAGIC("openssh-key-v1\0", 15);
    if (in.substr(0, MAGIC.size()) != MAGIC) return std::nullopt;
    in.remove_prefix(MAGIC.size());
    return read_ssh_string(in);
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
    if (rc == SSH_OK && raw != nullptr) return PrivateKey(raw);

    if (auto cipher = openssh_key_cipher(key_text); cipher && *cipher != "none") {
        if (!passphrase) return std::unexpected(SshError::PassphraseRequired{});
        return std::unexpected(SshError::WrongPassphrase{});
    }
    return std::unexpected(SshError::InvalidKey{describe_failure(key_text)});
}

}  // namespace zorva::ssh
