#include "ssh/putty_key.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "ssh/openssh_key.hpp"

namespace zorva::ssh {

namespace {

SshError invalid(std::string text) {
    return SshError::InvalidKey{std::move(text)};
}

struct PpkFile {
    int version = 0;
    std::string algorithm, encryption, comment;
    std::map<std::string, std::string> fields;
    std::string public_blob;
    std::string private_blob;  // as stored (encrypted when encryption is not "none")
    std::string mac_hex;
    PpkFile() = default;
    PpkFile(PpkFile&&) = default;
    ~PpkFile() { wipe_string(private_blob); }
};

std::string_view next_line(std::string_view& text) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::optional<std::string> read_lines(std::string_view& text, std::string_view count_text) {
    unsigned n = 0;
    auto [p, ec] = std::from_chars(count_text.data(), count_text.data() + count_text.size(), n);
    if (ec != std::errc() || n > 10000) return std::nullopt;
    std::string b64;
    for (unsigned i = 0; i < n; ++i) {
        if (text.empty()) return std::nullopt;
        b64 += next_line(text);
    }
    auto out = base64_decode(b64);
    wipe_string(b64);
    return out;
}

SshResult<PpkFile> parse(std::string_view text) {
    PpkFile f;
    auto start = text.find_first_not_of(" \t\r\n");
    text.remove_prefix(start == std::string_view::npos ? text.size() : start);
    while (!text.empty()) {
        auto line = next_line(text);
        if (line.empty()) continue;
        auto colon = line.find(": ");
        if (colon == std::string_view::npos)
            return std::unexpected(invalid("malformed PuTTY key file"));
        std::string key(line.substr(0, colon));
        std::string_view value = line.substr(colon + 2);
        if (key.starts_with("PuTTY-User-Key-File-")) {
            auto v = key.substr(20);
            if (v != "2" && v != "3")
                return std::unexpected(invalid("unsupported PuTTY key file version " + v));
            f.version = v[0] - '0';
            f.algorithm = value;
        } else if (key == "Public-Lines") {
            auto blob = read_lines(text, value);
            if (!blob) return std::unexpected(invalid("malformed public key in PuTTY key file"));
            f.public_blob = std::move(*blob);
        } else if (key == "Private-Lines") {
            auto blob = read_lines(text, value);
            if (!blob) return std::unexpected(invalid("malformed private key in PuTTY key file"));
            wipe_string(f.private_blob);
            f.private_blob = std::move(*blob);
        } else {
            f.fields[key] = std::string(value);
        }
    }
    if (f.version == 0) return std::unexpected(invalid("malformed PuTTY key file"));
    f.encryption = f.fields["Encryption"];
    f.comment = f.fields["Comment"];
    f.mac_hex = f.fields["Private-MAC"];
    if (f.encryption != "none" && f.encryption != "aes256-cbc")
        return std::unexpected(invalid("unsupported PuTTY key encryption " + f.encryption));
    if (f.public_blob.empty() || f.private_blob.empty() || f.mac_hex.empty())
        return std::unexpected(invalid("incomplete PuTTY key file"));
    return f;
}

std::optional<std::string> from_hex(std::string_view hex) {
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        auto [p, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
        if (ec != std::errc() || p != hex.data() + i + 2) return std::nullopt;
        out.push_back(static_cast<char>(v));
    }
    return out;
}

struct Keys {
    SecretString cipher_key, iv, mac_key;
};

SshResult<Keys> derive_keys(const PpkFile& f, std::string_view pass) {
    Keys k;
    if (f.version == 2) {
        unsigned char d[SHA_DIGEST_LENGTH];
        SecretString mac_input("putty-private-key-file-mac-key");
        mac_input.append(pass);
        SHA1(reinterpret_cast<const unsigned char*>(mac_input.view().data()), mac_input.size(), d);
        k.mac_key = SecretString(std::string_view(reinterpret_cast<char*>(d), sizeof d));
        if (f.encryption != "none") {
            for (std::uint32_t i = 0; i < 2; ++i) {
                SecretString in(std::string_view("\0\0\0", 3));
                char last = static_cast<char>(i);
                in.append(std::string_view(&last, 1));
                in.append(pass);
                SHA1(reinterpret_cast<const unsigned char*>(in.view().data()), in.size(), d);
                k.cipher_key.append(std::string_view(reinterpret_cast<char*>(d), sizeof d));
            }
            SecretString key(k.cipher_key.view().substr(0, 32));
            k.cipher_key = std::move(key);
            k.iv = SecretString(std::string(16, '\0'));
        }
        OPENSSL_cleanse(d, sizeof d);
        return k;
    }
    if (f.encryption == "none") return k;  // version 3 unencrypted: an empty MAC key
    auto field = [&](const char* name) -> std::string {
        auto it = f.fields.find(name);
        return it == f.fields.end() ? "" : it->second;
    };
    std::string kdf = field("Key-Derivation");
    argon2_type type;
    if (kdf == "Argon2id")
        type = Argon2_id;
    else if (kdf == "Argon2i")
        type = Argon2_i;
    else if (kdf == "Argon2d")
        type = Argon2_d;
    else
        return std::unexpected(invalid("unsupported PuTTY key derivation " + kdf));
    auto number = [&](const char* name) -> std::optional<std::uint32_t> {
        std::string v = field(name);
        std::uint32_t n = 0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
        return n;
    };
    auto memory = number("Argon2-Memory");
    auto passes = number("Argon2-Passes");
    auto lanes = number("Argon2-Parallelism");
    auto salt = from_hex(field("Argon2-Salt"));
    if (!memory || !passes || !lanes || !salt || *memory > 1024 * 1024)
        return std::unexpected(invalid("malformed PuTTY key derivation parameters"));
    unsigned char out[80];
    int rc = argon2_hash(*passes, *memory, *lanes, pass.data(), pass.size(), salt->data(),
                         salt->size(), out, sizeof out, nullptr, 0, type, ARGON2_VERSION_13);
    if (rc != ARGON2_OK) {
        OPENSSL_cleanse(out, sizeof out);
        return std::unexpected(invalid(argon2_error_message(rc)));
    }
    auto view = std::string_view(reinterpret_cast<char*>(out), sizeof out);
    k.cipher_key = SecretString(view.substr(0, 32));
    k.iv = SecretString(view.substr(32, 16));
    k.mac_key = SecretString(view.substr(48, 32));
    OPENSSL_cleanse(out, sizeof out);
    return k;
}

std::optional<SecretString> decrypt(const PpkFile& f, const Keys& k) {
    if (f.encryption == "none") return SecretString(f.private_blob);
    if (f.private_blob.size() % 16 != 0) return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    SecretString plain = SecretString::zeroed(f.private_blob.size() + 16);
    int n1 = 0, n2 = 0;
    auto* outp = reinterpret_cast<unsigned char*>(plain.data());
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(k.cipher_key.view().data()),
                           reinterpret_cast<const unsigned char*>(k.iv.view().data())) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx.get(), outp, &n1,
                          reinterpret_cast<const unsigned char*>(f.private_blob.data()),
                          static_cast<int>(f.private_blob.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), outp + n1, &n2) != 1)
        return std::nullopt;
    plain.truncate(static_cast<std::size_t>(n1 + n2));
    return plain;
}

bool mac_matches(const PpkFile& f, const Keys& k, std::string_view private_plain) {
    WireWriter data;
    data.string(f.algorithm);
    data.string(f.encryption);
    data.string(f.comment);
    data.string(f.public_blob);
    data.string(private_plain);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const EVP_MD* md = f.version == 2 ? EVP_sha1() : EVP_sha256();
    static const unsigned char no_key = 0;
    const void* key = k.mac_key.empty() ? static_cast<const void*>(&no_key)
                                        : static_cast<const void*>(k.mac_key.view().data());
    if (!HMAC(md, key, static_cast<int>(k.mac_key.size()),
              reinterpret_cast<const unsigned char*>(data.out.view().data()), data.out.size(), mac,
              &len))
        return false;
    auto expected = from_hex(f.mac_hex);
    return expected && expected->size() == len && CRYPTO_memcmp(expected->data(), mac, len) == 0;
}

// The OpenSSH private fields for the key type, from PuTTY's public and private blobs.
std::optional<SecretString> openssh_fields(const PpkFile& f, std::string_view priv) {
    WireReader pub{f.public_blob};
    WireReader pr{priv};
    auto type = pub.string();
    if (!type || *type != f.algorithm) return std::nullopt;
    WireWriter w;
    if (f.algorithm == "ssh-ed25519") {
        auto pk = pub.string();
        auto sk = pr.string();
        if (!pk || !sk || pk->size() != 32 || sk->size() != 32) return std::nullopt;
        w.string(*pk);
        SecretString both(*sk);
        both.append(*pk);
        w.string(both.view());
    } else if (f.algorithm == "ssh-rsa") {
        auto e = pub.string(), n = pub.string();
        auto d = pr.string(), p = pr.string(), q = pr.string(), iqmp = pr.string();
        if (!e || !n || !d || !p || !q || !iqmp) return std::nullopt;
        for (auto v : {*n, *e, *d, *iqmp, *p, *q}) w.string(v);  // mpints as they are
    } else if (f.algorithm.starts_with("ecdsa-sha2-")) {
        auto curve = pub.string(), point = pub.string();
        auto d = pr.string();
        if (!curve || !point || !d) return std::nullopt;
        w.string(*curve);
        w.string(*point);
        w.string(*d);
    } else {
        return std::nullopt;
    }
    return std::move(w.out);
}

}  // namespace

bool is_putty_key(std::string_view text) {
    auto start = text.find_first_not_of(" \t\r\n");
    return start != std::string_view::npos &&
           text.substr(start).starts_with("PuTTY-User-Key-File-");
}

SshResult<SecretString> putty_to_openssh(std::string_view text,
                                         std::optional<std::string_view> passphrase) {
    auto file = parse(text);
    if (!file) return std::unexpected(file.error());
    if (file->encryption != "none" && !passphrase)
        return std::unexpected(invalid("the PuTTY key is encrypted and no passphrase was given"));
    // An unencrypted file is read without a pass phrase, whatever was stored.
    std::string_view pass = file->encryption == "none" ? "" : passphrase.value_or("");
    auto keys = derive_keys(*file, pass);
    if (!keys) return std::unexpected(keys.error());
    auto plain = decrypt(*file, *keys);
    if (!plain || !mac_matches(*file, *keys, plain->view()))
        return std::unexpected(invalid(file->encryption == "none"
                                           ? "the PuTTY key file is damaged (MAC mismatch)"
                                           : "the PuTTY key's passphrase is wrong or the file "
                                             "is damaged (MAC mismatch)"));
    auto fields = openssh_fields(*file, plain->view());
    if (!fields)
        return std::unexpected(
            invalid("unsupported or malformed " + file->algorithm + " key in PuTTY key file"));
    return openssh_private_key_text(file->algorithm, file->public_blob, fields->view());
}

}  // namespace zorva::ssh
