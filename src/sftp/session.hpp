// SFTP sessions: SftpSessionEntry (one open session: browsing client, SSH connection, cancel
// flag, pool of idle transfer channels), the registry SftpSessions that issues their ids, and
// the checkout and checkin of transfer channels. An entry is shared by the registry and by every
// command or task working on it; the last share to go closes its clients and its connection.
// Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/session_registry.hpp"
#include "sftp/protocol/startup.hpp"
#include "sftp/sftp_error.hpp"
#include "ssh/connection.hpp"

namespace zorva::sftp {

inline constexpr std::size_t MAX_IDLE_CHANNELS = 4;
inline constexpr std::uint32_t SFTP_CHANNEL_WINDOW = ssh::WINDOW_SFTP;

// Opens one more "sftp" byte stream to the session's server: a session channel with the
// subsystem requested. Fails with Start, the SSH client's own words. Tests put a fake server here.
using StreamOpener = std::function<SftpResult<std::unique_ptr<ByteStream>>()>;

// The time-outs of a session's clients (tests shorten them).
struct SessionTimeouts {
    std::chrono::milliseconds startup = STARTUP_REQUEST_TIMEOUT;
    std::chrono::milliseconds browser = BROWSER_REQUEST_TIMEOUT;
    std::chrono::milliseconds transfer = TRANSFER_REQUEST_TIMEOUT;
};

struct SftpSessionEntry {
    SftpSessionEntry(std::shared_ptr<SftpClient> browser, ssh::SshConnection connection,
                     StreamOpener open_stream, SessionTimeouts timeouts = {})
        : browser(std::move(browser)),
          connection(std::move(connection)),
          open_stream(std::move(open_stream)),
          timeouts(timeouts) {}
    SftpSessionEntry(const SftpSessionEntry&) = delete;
    SftpSessionEntry& operator=(const SftpSessionEntry&) = delete;

    // Serves every short request of the session; shared by all its commands at once.
    std::shared_ptr<SftpClient> browser;
    ssh::SshConnection connection;
    // Set to stop the session's transfers and deletes at their next check; only sftp_set_cancel
    // and sftp_close store into it. No data is published through it.
    std::atomic<bool> cancel{false};
    StreamOpener open_stream;
    SessionTimeouts timeouts;

    // Idle transfer channels, newest last, at most MAX_IDLE_CHANNELS; the lock is held only to
    // take or append one.
    std::mutex idle_mutex;
    std::vector<TransferChannel> idle_channels;
};

using SessionShare = std::shared_ptr<SftpSessionEntry>;

// Ids 1, 2, 3 ... never reused within a run.
class SftpSessions : public SessionRegistry<SessionShare> {
  public:
    // A new share of the entry, or UnknownSession for an id never issued or already closed.
    std::expected<SessionShare, SftpError> find(Id id) {
        if (auto entry = get(id)) return std::move(*entry);
        return std::unexpected(SftpError(SftpError::UnknownSession{id}));
    }
};

// The production opener: a session channel on the connection with the subsystem "sftp".
StreamOpener channel_opener(ssh::SshConnection connection);

// The text of an SSH failure as the SSH client worded it: a protocol failure without its
// "ssh error: " prefix, anything else with its own text.
std::string ssh_client_text(const ssh::SshError& e);

// Starts the session's browsing client on a fresh stream (version exchange and limits within
// timeouts.startup, then timeouts.browser) and canonicalises "." into the login folder. Fails
// with Start: the SSH client's or the SFTP client's own words, unprefixed.
struct StartedSession {
    SessionShare entry;
    std::string initial_path;
};
SftpResult<StartedSession> start_session(ssh::SshConnection connection, StreamOpener open_stream,
                                         SessionTimeouts timeouts = {});

// A channel for one transfer: the newest idle one, unchecked, else a new one on the connection.
// Fails with Sftp ("sftp error: {}").
SftpResult<TransferChannel> checkout_transfer_channel(SftpSessionEntry& entry);
// Back to the pool, unless it already holds MAX_IDLE_CHANNELS (then the channel is closed).
void checkin_transfer_channel(SftpSessionEntry& entry, std::optional<TransferChannel> channel);

}  // namespace zorva::sftp
