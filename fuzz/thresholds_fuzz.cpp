// The thresholds reader takes stored text and command arguments: it must never crash, and
// whatever it accepts must survive normalisation and a write-read round trip.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/monitor_history.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = zorva::db::read_thresholds_text(text);
    if (!read) return 0;
    const auto normalised = zorva::db::normalise_thresholds(*read);
    auto again = zorva::db::read_thresholds_text(zorva::db::thresholds_json_text(normalised));
    if (!again || !(zorva::db::normalise_thresholds(*again) == normalised)) __builtin_trap();
    return 0;
}
