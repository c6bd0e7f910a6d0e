// What an SFTP server sends is outside input. The answer decoder and the client's reader (packet
// framing, data answers landing in read buffers, requests matched by id) must never crash,
// over-read or hang, whatever bytes arrive.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "sftp/protocol/client.hpp"
#include "sftp/protocol/codec.hpp"
#include "sftp/protocol/limits.hpp"

namespace {

using namespace zorva::sftp;

// Hands out the input once the client has sent `release_after` packets, then ends.
class ScriptedStream final : public ByteStream {
  public:
    ScriptedStream(const uint8_t* data, size_t size, int release_after)
        : input_(reinterpret_cast<const std::byte*>(data),
                 reinterpret_cast<const std::byte*>(data) + size),
          release_after_(release_after) {}

    StreamResult<void> write(std::span<const std::span<const std::byte>>,
                             Clock::time_point) override {
        std::lock_guard lock(m_);
        ++writes_;
        cv_.notify_all();
        return {};
    }
    StreamResult<std::size_t> read(std::span<std::byte> buffer) override {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return closed_ || writes_ >= release_after_; });
        if (closed_) return std::unexpected(StreamError{false, "closed"});
        // Small steps, so packets straddle reads.
        std::size_t n = std::min<std::size_t>({buffer.size(), input_.size() - pos_, 7});
        std::memcpy(buffer.data(), input_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    void close() override {
        std::lock_guard lock(m_);
        closed_ = true;
        cv_.notify_all();
    }

  private:
    std::vector<std::byte> input_;
    std::size_t pos_ = 0;
    int release_after_;
    int writes_ = 0;
    bool closed_ = false;
    std::mutex m_;
    std::condition_variable cv_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data), size);
    if (auto answer = decode_answer(bytes)) {
        if (auto* names = std::get_if<NameAnswer>(&answer->body))
            for (const auto& e : names->entries)
                if (e.name.find('\0') != std::string::npos) std::abort();
    }
    (void)decode_server_limits(bytes);

    // Requests 1-3 are reads, 4 a write, 5 a stat: the input answers them in any way it likes.
    auto client = SftpClient::create(std::make_unique<ScriptedStream>(data, size, 5),
                                     std::chrono::seconds(2));
    std::vector<std::vector<std::byte>> buffers(3, std::vector<std::byte>(64, std::byte{0}));
    std::vector<ReadRequest> reads;
    for (std::uint64_t i = 0; i < 3; ++i)
        reads.push_back(client->begin_read("h", i * 64, buffers[i]));
    std::byte payload[16] = {};
    auto write = client->begin_write("h", 0, payload);
    (void)client->stat("x");
    for (auto& r : reads)
        if (auto n = r.wait(); n && *n > 64) std::abort();
    (void)write.wait();
    return 0;
}
