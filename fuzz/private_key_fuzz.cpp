// Private-key texts come from the operator and may be anything: the reader must answer a key or
// an error for every input, never crash. The first byte chooses whether a pass phrase is given.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssh/private_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::optional<std::string_view> pass;
    // Key derivation costs come from the file; keep the fuzzer away from expensive ones.
    if ((data[0] & 1) && text.find("Argon2-") == std::string_view::npos) pass = "fuzz";
    (void)zorva::ssh::load_private_key(text, pass);
    return 0;
}
