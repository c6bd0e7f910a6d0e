#include "sftp/protocol/fd_stream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace zorva::sftp {
namespace {

std::string errno_text(int err) {
    return std::strerror(err);
}

void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole program.
// Block it on this thread for the call and swallow a signal the call raised.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_set, &old_);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeGuard() {
        if (!was_pending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                sigset_t pipe_set;
                sigemptyset(&pipe_set);
                sigaddset(&pipe_set, SIGPIPE);
                timespec zero{};
                while (sigtimedwait(&pipe_set, nullptr, &zero) == -1 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

  private:
    sigset_t old_{};
    bool was_pending_ = false;
};

}  // namespace

FdStream::FdStream(int read_fd, int write_fd, pid_t child)
    : read_fd_(read_fd), write_fd_(write_fd == read_fd ? dup(read_fd) : write_fd), child_(child) {
    set_nonblocking(read_fd_.get());
    set_nonblocking(write_fd_.get());
}

FdStream::~FdStream() {
    close();
    read_fd_.reset();
    write_fd_.reset();
    if (child_ > 0) {
        // The server ends by itself once its input is closed; give it a moment, then insist.
        for (int i = 0; i < 200; ++i) {
            if (waitpid(child_, nullptr, WNOHANG) != 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
}

void FdStream::close() {
    if (closed_.exchange(true)) return;
    closing_.wake();
    // On a socket, tell the peer now that no more requests come; a pipe's peer learns it when
    // the descriptor is closed in the destructor.
    shutdown(write_fd_.get(), SHUT_WR);
}

StreamResult<void> FdStream::write(std::span<const std::span<const std::byte>> parts,
                                   Clock::time_point deadline) {
    SigpipeGuard guard;
    std::size_t part = 0;
    std::size_t done = 0;  // bytes of parts[part] already written
    while (part < parts.size()) {
        if (closed_.load()) return std::unexpected(StreamError{false, "the stream is closed"});
        iovec iov[8];
        int count = 0;
        for (std::size_t i = part; i < parts.size() && count < 8; ++i) {
            std::size_t skip = i == part ? done : 0;
            iov[count].iov_base = const_cast<std::byte*>(parts[i].data() + skip);
            iov[count].iov_len = parts[i].size() - skip;
            ++count;
        }
        ssize_t n = writev(write_fd_.get(), iov, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return std::unexpected(StreamError{false, errno_text(errno)});
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::unexpected(StreamError{true, "timed out"});
            pollfd fds[2] = {{write_fd_.get(), POLLOUT, 0}, {closing_.fd(), POLLIN, 0}};
            poll(fds, 2, static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30)));
            continue;
        }
        auto written = static_cast<std::size_t>(n);
        while (part < parts.size() && written >= parts[part].size() - done) {
            written -= parts[part].size() - done;
            ++part;
            done = 0;
        }
        done += written;
    }
    return {};
}

StreamResult<std::size_t> FdStream::read(std::span<std::byte> buffer) {
    for (;;) {
        if (closed_.load()) return std::unexpected(StreamError{false, "the stream is closed"});
        ssize_t n = ::read(read_fd_.get(), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return std::unexpected(StreamError{false, errno_text(errno)});
        pollfd fds[2] = {{read_fd_.get(), POLLIN, 0}, {closing_.fd(), POLLIN, 0}};
        poll(fds, 2, -1);
    }
}

std::expected<std::unique_ptr<FdStream>, std::string> spawn_process_stream(
    const std::vector<std::string>& argv) {
    if (argv.empty()) return std::unexpected(std::string("no program given"));
    // One socket pair carries both directions, as OpenSSH's own client does for a local server.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return std::unexpected(errno_text(errno));
    UniqueFd ours(pair[0]), theirs(pair[1]);
    // Room for a few requests of a quarter mebibyte each way means fewer wake-ups per request;
    // best effort, the system may cap it.
    int buffer = 1 << 20;
    for (int fd : pair) setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return std::unexpected(errno_text(errno));
    if (pid == 0) {
        dup2(theirs.get(), STDIN_FILENO);
        dup2(theirs.get(), STDOUT_FILENO);
        execv(args[0], args.data());
        _exit(127);
    }
    theirs.reset();
    const int fd = ours.release();
    return std::make_unique<FdStream>(fd, fd, pid);
}

}  // namespace zorva::sftp
