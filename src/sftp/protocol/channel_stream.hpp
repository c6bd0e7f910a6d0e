// ChannelStream: the ByteStream of an SSH session channel on which the "sftp" subsystem runs,
// so an SftpClient can drive it. Owns the channel (dropping the stream closes it); follows the
// ByteStream threading rules, the channel's own calls being safe from any thread.
#pragma once

#include <atomic>
#include <string>

#include "sftp/protocol/byte_stream.hpp"
#include "ssh/connection.hpp"

namespace zorva::sftp {

class ChannelStream final : public ByteStream {
  public:
    explicit ChannelStream(ssh::Channel channel) : channel_(std::move(channel)) {}

    StreamResult<void> write(std::span<const std::span<const std::byte>> parts,
                             Clock::time_point deadline) override;
    StreamResult<std::size_t> read(std::span<std::byte> buffer) override;
    void close() override;

  private:
    ssh::Channel channel_;
    std::string inbound_;  // bytes taken from the channel, not yet handed out (reader only)
    std::size_t inbound_pos_ = 0;
    std::atomic<bool> closed_{false};
};

}  // namespace zorva::sftp
