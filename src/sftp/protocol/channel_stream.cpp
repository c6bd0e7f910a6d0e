#include "sftp/protocol/channel_stream.hpp"

#include <chrono>
#include <cstring>

namespace zorva::sftp {

StreamResult<void> ChannelStream::write(std::span<const std::span<const std::byte>> parts,
                                        Clock::time_point deadline) {
    if (closed_.load()) return std::unexpected(StreamError{false, "the channel is closed"});
    std::size_t total = 0;
    for (auto part : parts) total += part.size();
    std::string bytes;
    bytes.reserve(total);
    for (auto part : parts) bytes.append(reinterpret_cast<const char*>(part.data()), part.size());
    // The channel queues the bytes; it only blocks while its send buffer is full.
    if (auto r = channel_.write(std::move(bytes)); !r)
        return std::unexpected(StreamError{false, r.error().text()});
    return {};
}

StreamResult<std::size_t> ChannelStream::read(std::span<std::byte> buffer) {
    while (inbound_pos_ >= inbound_.size()) {
        if (closed_.load()) return std::unexpected(StreamError{false, "the channel is closed"});
        inbound_.clear();
        inbound_pos_ = 0;
        // Waits in slices so that close() releases the reader even while the channel's own
        // close is still on its way.
        auto status = channel_.read(ssh::Stream::Stdout, inbound_, buffer.size(),
                                    Clock::now() + std::chrono::milliseconds(250));
        if (!status) return std::unexpected(StreamError{false, status.error().text()});
        if (*status == ssh::ReadStatus::End && inbound_.empty()) return 0;
    }
    std::size_t n = std::min(buffer.size(), inbound_.size() - inbound_pos_);
    std::memcpy(buffer.data(), inbound_.data() + inbound_pos_, n);
    inbound_pos_ += n;
    return n;
}

void ChannelStream::close() {
    if (closed_.exchange(true)) return;
    // The reader thread may be inside channel_.read at this moment: the handle must stay whole
    // until the stream itself goes, after the reader has ended.
    channel_.request_close();
}

}  // namespace zorva::sftp
