/*
 * Converts a data key to and from the hexadecimal text kept in a credential store.
 */
#include "vault/key_store.hpp"

namespace zorva::vault {
namespace {
// Returns -1 for a character that is not a hexadecimal digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string key_to_hex(const DataKey& key) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(KEY_LEN * 2, '0');
    for (std::size_t i = 0; i < KEY_LEN; ++i) {
        out[2 * i] = DIGITS[key.data()[i] >> 4];
        out[2 * i + 1] = DIGITS[key.data()[i] & 0x0f];
    }
    return out;
}

std::optional<DataKey> key_from_hex(std::string_view text) {
    // Checked first so that the last index read, 63, is in range.
    if (text.size() != KEY_LEN * 2) return std::nullopt;
    DataKey key;  // wipes the bytes decoded so far when it goes out of scope on a bad digit
    for (std::size_t i = 0; i < KEY_LEN; ++i) {
        const int hi = hex_value(text[2 * i]);
        const int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Both digits are known to be valid here: 'a' and '7' give 10 * 16 + 7 = 167.
        key.data()[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return key;
}

}  // namespace zorva::vault
