// Standard Base64 (RFC 4648 alphabet, with padding). Decoding is strict and canonical:
// no white space, padding required, unused bits must be zero. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorva {

std::string base64_encode(std::string_view bytes);
// None for anything that is not the one canonical encoding of some byte string.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace zorva
