// The SSH wire encoding (strings, mpints) and a writer of unencrypted "openssh-key-v1" private
// keys, used to hand libssh keys that it cannot read from their own format (PuTTY files,
// Ed25519 in PKCS#8). Everything holding key material is wiped. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret.hpp"

namespace zorva::ssh {

// Appends SSH wire-format values to a wiped buffer.
struct WireWriter {
    SecretString out;
    void u32(std::uint32_t v);
    void string(std::string_view bytes);
    // An unsigned big-endian magnitude written as an SSH mpint.
    void mpint_from_magnitude(std::string_view big_endian);
    void raw(std::string_view bytes) { out.append(bytes); }
};

// Reads SSH wire-format values; every read fails (none) past the end.
struct WireReader {
    std::string_view in;
    std::optional<std::uint32_t> u32();
    std::optional<std::string_view> string();
};

// The OpenSSH armoured text of an unencrypted key: type name, the public-key blob and the
// type's private fields (already wire-encoded, between the type name and the comment).
SecretString openssh_private_key_text(std::string_view type, std::string_view public_blob,
                                      std::string_view private_fields);

}  // namespace zorva::ssh
