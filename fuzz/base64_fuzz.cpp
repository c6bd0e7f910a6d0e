// Strict Base64 decoding takes terminal input from the page: it must never crash, and whatever
// it accepts must encode back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto bytes = zorva::base64_decode(text)) {
        if (zorva::base64_encode(*bytes) != text) std::abort();
    }
    return 0;
}
