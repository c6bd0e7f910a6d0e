// The argument decoder reads whatever the page sends: any bytes must decode or be refused with
// the invalid-args text, never crash, and an accepted integer must be the one that was sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/args.hpp"

namespace {

using namespace zorva::app;

constexpr std::string_view PREFIX = "invalid args `k` for command `fuzz`: ";

template <class T>
void check(const CommandArgs& args) {
    auto v = decode_arg<T>(args, "fuzz", "k");
    if (!v && std::string_view(v.error()).substr(0, PREFIX.size()) != PREFIX) std::abort();
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if (v) {
            const auto* raw = args.find("k");
            if (!raw || !raw->is_number_integer() || raw->template get<T>() != *v) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = CommandArgs::parse(text);
    if (!parsed) return 0;
    check<std::int64_t>(*parsed);
    check<std::uint64_t>(*parsed);
    check<std::uint32_t>(*parsed);
    check<std::uint16_t>(*parsed);
    check<bool>(*parsed);
    check<std::string>(*parsed);
    check<std::vector<std::string>>(*parsed);
    check<std::optional<std::int64_t>>(*parsed);
    check<std::optional<std::vector<std::string>>>(*parsed);
    return 0;
}
