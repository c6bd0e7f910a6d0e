// FdStream: a ByteStream over file descriptors (pipes, or a socket pair to a child process such
// as a local SFTP server in tests and benchmarks). It owns the descriptors and the child it
// started. Follows the ByteStream threading rules.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "common/unique_fd.hpp"
#include "common/waker.hpp"
#include "sftp/protocol/byte_stream.hpp"

namespace zorva::sftp {

class FdStream final : public ByteStream {
  public:
    // Takes ownership of both descriptors (they may be the same one) and of child, if given,
    // which is ended and reaped when the stream is destroyed.
    FdStream(int read_fd, int write_fd, pid_t child = -1);
    ~FdStream() override;
    FdStream(const FdStream&) = delete;
    FdStream& operator=(const FdStream&) = delete;

    StreamResult<void> write(std::span<const std::span<const std::byte>> parts,
                             Clock::time_point deadline) override;
    StreamResult<std::size_t> read(std::span<std::byte> buffer) override;
    void close() override;

    pid_t child() const { return child_; }

  private:
    UniqueFd read_fd_;
    UniqueFd write_fd_;
    Waker closing_;  // woken once by close() and never drained, to release blocked calls
    pid_t child_;
    std::atomic<bool> closed_{false};
};

// Starts argv[0] (a path, no shell) with its standard input and output on one socket pair whose
// other end is the stream.
std::expected<std::unique_ptr<FdStream>, std::string> spawn_process_stream(
    const std::vector<std::string>& argv);

}  // namespace zorva::sftp
