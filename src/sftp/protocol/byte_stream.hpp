// ByteStream: the duplex byte pipe an SFTP client runs on (an SSH channel in the product, pipes
// or a socket pair in tests and benchmarks). One client owns its stream; the client calls read
// from its reader thread only and write from any thread under its own lock; close from anywhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace zorva::sftp {

using Clock = std::chrono::steady_clock;

struct StreamError {
    bool timed_out = false;  // the deadline passed before everything was written
    std::string text;
};

template <class T>
using StreamResult = std::expected<T, StreamError>;

class ByteStream {
  public:
    virtual ~ByteStream() = default;
    // Writes every byte of every part, in order, or fails. A failure or time-out may leave a
    // part written only in part, so the caller must treat the stream as broken afterwards.
    virtual StreamResult<void> write(std::span<const std::span<const std::byte>> parts,
                                     Clock::time_point deadline) = 0;
    // Waits until at least one byte arrives and moves up to buffer.size() bytes in.
    // 0 means the peer ended the stream. Only one thread reads at a time.
    virtual StreamResult<std::size_t> read(std::span<std::byte> buffer) = 0;
    // Ends the stream: a read or write blocked in another thread returns, later calls fail.
    // Idempotent; any thread.
    virtual void close() = 0;
};

}  // namespace zorva::sftp
