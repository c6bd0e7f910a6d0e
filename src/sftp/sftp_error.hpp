// SftpError: the failure of the file browser's commands, with its display texts. Plain values;
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "sftp/protocol/client_error.hpp"
#include "ssh/ssh_error.hpp"

namespace zorva::sftp {

// The longest remote path a walk follows: the server's own path limit on Linux, so a longer one
// is a loop (a bind mount inside itself) or a hostile server, never a folder to copy or delete.
inline constexpr std::size_t MAX_REMOTE_PATH = 4096;

class SftpError {
  public:
    struct Ssh {
        ssh::SshError error;  // shown with its own text
    };
    struct Sftp {
        std::string text;  // "sftp error: {}"
    };
    struct UnknownSession {
        std::uint64_t id = 0;  // "unknown sftp session {}"
    };
    struct InvalidPath {
        std::string text;  // "invalid path: {}"
    };
    struct PathTooLong {
        std::string path;  // "remote path is longer than 4096 bytes: {its start}…"
    };
    using Variant = std::variant<Ssh, Sftp, UnknownSession, InvalidPath, PathTooLong>;

    template <class V>
    requires std::is_constructible_v<Variant, V&&> SftpError(V&& v) : value_(std::forward<V>(v)) {}

    // Any failure of an SFTP client, carried inside "sftp error: {}".
    static SftpError from_client(const ClientError& e) { return Sftp{e.text()}; }

    const Variant& value() const { return value_; }
    template <class V>
    bool is() const {
        return std::holds_alternative<V>(value_);
    }

    std::string text() const;

  private:
    Variant value_;
};

}  // namespace zorva::sftp
