// Request sizes of a transfer channel and the server's announced limits ("limits@openssh.com"):
// the decoding of the limits answer and the size arithmetic, as pure functions. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "sftp/protocol/client_error.hpp"

namespace zorva::sftp {

// 256 KiB less the headroom below: what one read or write request carries by default.
inline constexpr std::uint64_t DEFAULT_REQUEST_SIZE = 261120;
// Taken off the server's maximum packet length to leave room for the request's own fields.
inline constexpr std::uint64_t PACKET_HEADROOM = 1024;
// Smaller requests make transfers too slow to be worth it; such a server is refused.
inline constexpr std::uint64_t MIN_REQUEST_SIZE = 4096;

// The limits answer: four big-endian u64 values, 0 meaning "no limit".
struct ServerLimits {
    std::uint64_t max_packet_length = 0;
    std::uint64_t max_read_length = 0;
    std::uint64_t max_write_length = 0;
    std::uint64_t max_open_handles = 0;
    bool operator==(const ServerLimits&) const = default;
};

// Decodes the extended reply's data; nullopt when fewer than 32 bytes came.
std::optional<ServerLimits> decode_server_limits(std::span<const std::byte> data);

struct RequestSizes {
    std::uint64_t read_size = DEFAULT_REQUEST_SIZE;
    std::uint64_t write_size = DEFAULT_REQUEST_SIZE;
    bool operator==(const RequestSizes&) const = default;
};

// The sizes a transfer channel uses given the server's limits (none: no limits request was
// made or it failed), or a refusal (a protocol failure with the display text) when either comes
// out below MIN_REQUEST_SIZE.
std::expected<RequestSizes, ClientError> negotiate_request_sizes(
    const std::optional<ServerLimits>& limits);

}  // namespace zorva::sftp
