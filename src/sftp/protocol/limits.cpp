/*
 * Turns the limits a server announces into the read and write sizes the client will use. The raw
 * reply is decoded into four numbers, and negotiation then only ever lowers the default sizes,
 * failing when either ends up below the usable minimum.
 */
#include "sftp/protocol/limits.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "sftp/protocol/codec.hpp"

namespace zorva::sftp {

// Needs 32 bytes, four u64 in this order; anything after them is ignored.
std::optional<ServerLimits> decode_server_limits(std::span<const std::byte> data) {
    WireReader r(data);
    auto packet = r.u64();
    auto read = r.u64();
    auto write = r.u64();
    auto handles = r.u64();
    if (!packet || !read || !write || !handles) return std::nullopt;
    return ServerLimits{*packet, *read, *write, *handles};
}

namespace {

// An announced 0 means no limit. With current 1000 and no budget, announced 0 gives 1000 and 600
// gives 600; a budget of 500 lowers both to 500.
std::uint64_t limited(std::uint64_t current, std::uint64_t announced,
                      std::optional<std::uint64_t> budget) {
    std::uint64_t size = announced != 0 && announced < current ? announced : current;
    return budget ? std::min(*budget, size) : size;
}

}  // namespace

std::expected<RequestSizes, ClientError> negotiate_request_sizes(
    const std::optional<ServerLimits>& limits) {
    RequestSizes sizes;
    if (limits) {
        std::optional<std::uint64_t> budget;  // none: the server sets no packet limit
        // The values are unsigned, so a packet limit below the headroom must become 0 here;
        // subtracting would wrap to a huge budget.
        if (limits->max_packet_length != 0)
            budget = limits->max_packet_length < PACKET_HEADROOM
                         ? 0
                         : limits->max_packet_length - PACKET_HEADROOM;
        sizes.read_size = limited(sizes.read_size, limits->max_read_length, budget);
        sizes.write_size = limited(sizes.write_size, limits->max_write_length, budget);
    }
    if (sizes.read_size < MIN_REQUEST_SIZE || sizes.write_size < MIN_REQUEST_SIZE)
        return std::unexpected(ClientError::protocol(fmt::format(
            "this server limits SFTP requests to {} bytes for reads and {} for writes, too small "
            "to transfer files with",
            sizes.read_size, sizes.write_size)));
    return sizes;
}

}  // namespace zorva::sftp
