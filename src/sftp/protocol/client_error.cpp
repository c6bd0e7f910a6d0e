/*
 * Builds the error values that failed SFTP requests return, and derives from them the display text
 * and the decision to retry. A factory fixes the kind and fills only what that kind uses, so the
 * code stays 0 unless a server status caused the failure. text() and retryable() each switch on
 * the kind, so a new kind needs a case in both; without one it shows its bare detail and is not
 * retried.
 */
#include "sftp/protocol/client_error.hpp"

#include <fmt/format.h>

#include <array>

namespace zorva::sftp {

std::string status_name(std::uint32_t code) {
    static constexpr std::array<const char*, 9> names = {
        "Ok",          "Eof",           "No such file",    "Permission denied",    "Failure",
        "Bad message", "No connection", "Connection lost", "Operation unsupported"};
    // The code is the index, so the names must stay in the order of StatusCode: 3 gives
    // "Permission denied", while 9 is past the end and becomes "Status 9".
    if (code < names.size()) return names[code];
    return fmt::format("Status {}", code);
}

ClientError ClientError::status(std::uint32_t code, std::string server_message) {
    return {ClientErrorKind::Status, code, std::move(server_message)};
}
ClientError ClientError::io(std::string detail) {
    return {ClientErrorKind::Io, 0, std::move(detail)};
}
ClientError ClientError::timeout() {
    return {ClientErrorKind::Timeout, 0, {}};
}
ClientError ClientError::limit_exceeded(std::string what) {
    return {ClientErrorKind::LimitExceeded, 0, std::move(what)};
}
ClientError ClientError::unexpected_packet() {
    return {ClientErrorKind::UnexpectedPacket, 0, {}};
}
ClientError ClientError::protocol(std::string description) {
    return {ClientErrorKind::Protocol, 0, std::move(description)};
}
ClientError ClientError::stopped(std::string description) {
    return {ClientErrorKind::Stopped, 0, std::move(description)};
}

std::string ClientError::text() const {
    switch (kind_) {
        case ClientErrorKind::Status:
            return fmt::format("{}: {}", status_name(code_), detail_);
        case ClientErrorKind::Io:
            return fmt::format("I/O: {}", detail_);
        case ClientErrorKind::Timeout:
            return "Timeout";
        case ClientErrorKind::LimitExceeded:
            return fmt::format("Limit exceeded: {}", detail_);
        case ClientErrorKind::UnexpectedPacket:
            return "Unexpected packet";
        case ClientErrorKind::Protocol:
        case ClientErrorKind::Stopped:
            return detail_;
    }
    return detail_;
}

bool ClientError::retryable() const {
    switch (kind_) {
        case ClientErrorKind::Io:
        case ClientErrorKind::Timeout:
        case ClientErrorKind::UnexpectedPacket:
        case ClientErrorKind::Protocol:
            return true;
        case ClientErrorKind::Status:
            // Other statuses are the server's verdict on the request itself, such as 2 for a
            // missing file, so they count as final.
            return code_ == STATUS_NO_CONNECTION || code_ == STATUS_CONNECTION_LOST;
        case ClientErrorKind::LimitExceeded:
        case ClientErrorKind::Stopped:
            return false;
    }
    return false;
}

}  // namespace zorva::sftp
