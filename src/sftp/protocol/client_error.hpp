// ClientError: how an SFTP client request fails, with the exact texts the user sees and whether
// the transfer engine may retry it. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zorva::sftp {

// SFTP version 3 status codes.
enum StatusCode : std::uint32_t {
    STATUS_OK = 0,
    STATUS_EOF = 1,
    STATUS_NO_SUCH_FILE = 2,
    STATUS_PERMISSION_DENIED = 3,
    STATUS_FAILURE = 4,
    STATUS_BAD_MESSAGE = 5,
    STATUS_NO_CONNECTION = 6,
    STATUS_CONNECTION_LOST = 7,
    STATUS_OP_UNSUPPORTED = 8,
};

// "Ok" ... "Operation unsupported" for codes 0 to 8. Codes beyond version 3's list have no
// name of their own and read "Status {code}", so a status 9 shows as "Status 9: {message}".
std::string status_name(std::uint32_t code);

enum class ClientErrorKind {
    Status,            // "{status name}: {server message}"
    Io,                // "I/O: {}"
    Timeout,           // "Timeout"
    LimitExceeded,     // "Limit exceeded: {}"
    UnexpectedPacket,  // "Unexpected packet"
    Protocol,          // the description alone, such as "no file"
    Stopped,           // the description alone: the caller stopped waiting for the answer
};

class ClientError {
  public:
    static ClientError status(std::uint32_t code, std::string server_message);
    static ClientError io(std::string detail);
    static ClientError timeout();
    static ClientError limit_exceeded(std::string what);
    static ClientError unexpected_packet();
    static ClientError protocol(std::string description);
    static ClientError stopped(std::string description);

    ClientErrorKind kind() const { return kind_; }
    // The status code for ClientErrorKind::Status, else 0.
    std::uint32_t status_code() const { return code_; }
    // The server's message, the I/O detail, the limit or the description, without decoration.
    const std::string& detail() const { return detail_; }
    // The display text.
    std::string text() const;
    // True for failures of a broken or confused connection, which a fresh channel may cure:
    // I/O, time-out, unexpected packet, protocol breach, and status 6 and 7 (never a stop).
    bool retryable() const;

  private:
    ClientError(ClientErrorKind kind, std::uint32_t code, std::string detail)
        : kind_(kind), code_(code), detail_(std::move(detail)) {}
    ClientErrorKind kind_;
    std::uint32_t code_;
    std::string detail_;
};

}  // namespace zorva::sftp
