/*
 * Opens a session on an SSH connection and lends out its transfer channels. start_session takes
 * one stream from the opener for the browsing client, then keeps the opener in the entry, where
 * checkout_transfer_channel calls it again when the pool is empty. A channel is moved out of the
 * pool to its borrower and moved back at checkin, so it has one holder at a time. idle_mutex
 * guards only the pool; slow network work runs without it.
 */
#include "sftp/session.hpp"

#include "sftp/protocol/channel_stream.hpp"

namespace zorva::sftp {

std::string ssh_client_text(const ssh::SshError& e) {
    if (const auto* p = e.get_if<ssh::SshError::Protocol>()) return p->text;
    if (const auto* r = e.get_if<ssh::SshError::ChannelRefused>()) return r->text;
    return e.text();
}

StreamOpener channel_opener(ssh::SshConnection connection) {
    // The closure keeps its own copy of the connection, so the opener still works long after
    // channel_opener has returned.
    return [connection]() mutable -> SftpResult<std::unique_ptr<ByteStream>> {
        auto channel = connection.open_session_channel();
        if (!channel) return std::unexpected(SftpError::Start{ssh_client_text(channel.error())});
        if (auto r = channel->request_subsystem("sftp"); !r)
            return std::unexpected(SftpError::Start{ssh_client_text(r.error())});
        return std::make_unique<ChannelStream>(std::move(*channel));
    };
}

SftpResult<StartedSession> start_session(ssh::SshConnection connection, StreamOpener open_stream,
                                         SessionTimeouts timeouts) {
    auto stream = open_stream();
    if (!stream) return std::unexpected(std::move(stream.error()));
    auto browser = start_browsing_client(std::move(*stream), timeouts.startup, timeouts.browser);
    if (!browser) return std::unexpected(SftpError::Start{browser.error().text()});
    // Must come before the entry is built, which moves the client out of `browser`.
    auto home = (*browser)->realpath(".");
    if (!home) return std::unexpected(SftpError::Start{home.error().text()});
    auto entry = std::make_shared<SftpSessionEntry>(std::move(*browser), std::move(connection),
                                                    std::move(open_stream), timeouts);
    return StartedSession{std::move(entry), std::move(*home)};
}

SftpResult<TransferChannel> checkout_transfer_channel(SftpSessionEntry& entry) {
    {
        std::lock_guard lock(entry.idle_mutex);
        if (!entry.idle_channels.empty()) {
            TransferChannel channel = std::move(entry.idle_channels.back());
            entry.idle_channels.pop_back();
            return channel;
        }
    }
    // The lock is released by now, so other transfers can take or return channels while this one
    // waits for the server.
    auto stream = entry.open_stream();
    // The opener's Start text is wrapped anew: "no channel" becomes "sftp error: no channel".
    if (!stream) return std::unexpected(SftpError::Sftp{stream.error().text()});
    // The session's answers that wait for their requests are bounded together.
    auto channel = start_transfer_client(std::move(*stream), entry.timeouts.transfer,
                                         entry.browser ? entry.browser->answer_room() : nullptr);
    if (!channel) return std::unexpected(SftpError::from_client(channel.error()));
    return std::move(*channel);
}

void checkin_transfer_channel(SftpSessionEntry& entry, std::optional<TransferChannel> channel) {
    if (!channel) return;
    {
        std::lock_guard lock(entry.idle_mutex);
        // With four channels idle, a fifth falls through to the reset below.
        if (entry.idle_channels.size() < MAX_IDLE_CHANNELS) {
            entry.idle_channels.push_back(std::move(*channel));
            return;
        }
    }
    // Dropped outside the lock: closing a client waits for its reader thread.
    channel.reset();
}

}  // namespace zorva::sftp
