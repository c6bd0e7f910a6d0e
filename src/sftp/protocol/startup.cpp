/*
 * Runs the version exchange and then the optional limits request on a new stream, for two kinds of
 * client. init() must come first, because the server's extensions are known only from its version
 * answer. The two starts part ways when the limits request fails: one gives up, the other goes on
 * without limits.
 */
#include "sftp/protocol/startup.hpp"

namespace zorva::sftp {

ClientResult<std::shared_ptr<SftpClient>> start_browsing_client(
    std::unique_ptr<ByteStream> stream, std::chrono::milliseconds startup_timeout,
    std::chrono::milliseconds request_timeout) {
    auto client = SftpClient::create(std::move(stream), startup_timeout);
    if (auto init = client->init(); !init) return std::unexpected(init.error());
    if (client->has_extension(LIMITS_EXTENSION)) {
        auto limits = client->request_limits();
        if (!limits) return std::unexpected(limits.error());
        client->set_limits(*limits);
    }
    // Set last, so that init() and the limits request both run under startup_timeout.
    client->set_timeout(request_timeout);
    return client;
}

ClientResult<TransferChannel> start_transfer_client(std::unique_ptr<ByteStream> stream,
                                                    std::chrono::milliseconds timeout,
                                                    std::shared_ptr<AnswerRoom> room) {
    TransferChannel channel;
    channel.client = SftpClient::create(std::move(stream), timeout, std::move(room));
    if (auto init = channel.client->init(); !init) return std::unexpected(init.error());
    channel.posix_rename = channel.client->has_extension(POSIX_RENAME_EXTENSION);
    std::optional<ServerLimits> limits;
    if (channel.client->has_extension(LIMITS_EXTENSION)) {
        // On failure `limits` stays empty and set_limits is skipped, so the negotiation below runs
        // as if nothing had been offered.
        if (auto answer = channel.client->request_limits()) {
            limits = *answer;
            channel.client->set_limits(*answer);
        }
    }
    auto sizes = negotiate_request_sizes(limits);
    if (!sizes) return std::unexpected(sizes.error());
    channel.read_size = sizes->read_size;
    channel.write_size = sizes->write_size;
    return channel;
}

}  // namespace zorva::sftp
