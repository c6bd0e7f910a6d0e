#include "ssh/openssh_key.hpp"

#include <openssl/rand.h>

#include "common/base64.hpp"

namespace zorva::ssh {

void WireWriter::u32(std::uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(std::string_view(b, 4));
}

void WireWriter::string(std::string_view bytes) {
    u32(static_cast<std::uint32_t>(bytes.size()));
    out.append(bytes);
}

void WireWriter::mpint_from_magnitude(std::string_view m) {
    while (!m.empty() && m.front() == '\0') m.remove_prefix(1);
    bool pad = !m.empty() && (static_cast<unsigned char>(m.front()) & 0x80);
    u32(static_cast<std::uint32_t>(m.size() + (pad ? 1 : 0)));
    if (pad) out.append(std::string_view("\0", 1));
    out.append(m);
}

std::optional<std::uint32_t> WireReader::u32() {
    if (in.size() < 4) return std::nullopt;
    auto b = reinterpret_cast<const unsigned char*>(in.data());
    std::uint32_t v = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) |
                      (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
    in.remove_prefix(4);
    return v;
}

std::optional<std::string_view> WireReader::string() {
    auto save = in;
    auto n = u32();
    if (!n || in.size() < *n) {
        in = save;
        return std::nullopt;
    }
    auto s = in.substr(0, *n);
    in.remove_prefix(*n);
    return s;
}

SecretString openssh_private_key_text(std::string_view type, std::string_view public_blob,
                                      std::string_view private_fields) {
    std::uint32_t check = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);

    WireWriter priv;
    priv.u32(check);
    priv.u32(check);
    priv.string(type);
    priv.raw(private_fields);
    priv.string("");  // comment
    for (char pad = 1; priv.out.size() % 8 != 0; ++pad) priv.raw(std::string_view(&pad, 1));

    WireWriter blob;
    blob.raw(std::string_view("openssh-key-v1\0", 15));
    blob.string("none");
    blob.string("none");
    blob.string("");
    blob.u32(1);
    blob.string(public_blob);
    blob.string(priv.out.view());

    std::string b64 = base64_encode(blob.out.view());
    SecretString text("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    for (std::size_t i = 0; i < b64.size(); i += 70) {
        text.append(std::string_view(b64).substr(i, 70));
        text.append("\n");
    }
    text.append("-----END OPENSSH PRIVATE KEY-----\n");
    wipe_string(b64);
    return text;
}

}  // namespace zorva::ssh
