// Starting the two client roles on a fresh "sftp" byte stream: the browsing client of a session
// and the low-level client of a transfer channel, with the version exchange, the extensions
// they use and the request-size negotiation. Blocking; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "sftp/protocol/client.hpp"

namespace zorva::sftp {

inline constexpr std::string_view LIMITS_EXTENSION = "limits@openssh.com";
inline constexpr std::string_view POSIX_RENAME_EXTENSION = "posix-rename@openssh.com";

// The browsing client's requests during start-up, then for the rest of the session.
inline constexpr std::chrono::milliseconds STARTUP_REQUEST_TIMEOUT{10'000};
inline constexpr std::chrono::milliseconds BROWSER_REQUEST_TIMEOUT{60'000};
// A transfer channel's client, from before its version exchange on.
inline constexpr std::chrono::milliseconds TRANSFER_REQUEST_TIMEOUT{120'000};

// Version exchange, then the server's limits when it offers them with the data "1" (a failure
// there fails the start), then the time-out becomes request_timeout. Fails with the client's
// failure.
ClientResult<std::shared_ptr<SftpClient>> start_browsing_client(
    std::unique_ptr<ByteStream> stream,
    std::chrono::milliseconds startup_timeout = STARTUP_REQUEST_TIMEOUT,
    std::chrono::milliseconds request_timeout = BROWSER_REQUEST_TIMEOUT);

// One SFTP channel reserved for bulk transfers, with its request sizes.
struct TransferChannel {
    std::shared_ptr<SftpClient> client;
    std::uint64_t read_size = DEFAULT_REQUEST_SIZE;
    std::uint64_t write_size = DEFAULT_REQUEST_SIZE;
    bool posix_rename = false;  // offered with the data "1"
};

// Version exchange and limits negotiation of a transfer channel's client, all with the one
// time-out. A failed or garbled limits request is dropped (sizes stay at the default); sizes
// below MIN_REQUEST_SIZE refuse the channel. `room`: the session's (its browsing client's), so
// the answers its clients hold are bounded together. Fails with the client's failure.
ClientResult<TransferChannel> start_transfer_client(
    std::unique_ptr<ByteStream> stream,
    std::chrono::milliseconds timeout = TRANSFER_REQUEST_TIMEOUT,
    std::shared_ptr<AnswerRoom> room = {});

}  // namespace zorva::sftp
