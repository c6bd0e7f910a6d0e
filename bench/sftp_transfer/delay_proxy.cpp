/*
 * Relays TCP connections from one loopback port to another and holds the data back by a fixed
 * delay in each direction, so a round trip grows by twice the delay. The acceptor thread opens a
 * connection to the target for each client and starts four pump threads, a reader and a writer per
 * direction, which share a Line as their queue. The destructor shuts the sockets down to wake
 * blocked threads, joins the threads and closes the descriptors last.
 */
#include "delay_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <stdexcept>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::string data;  // empty: the source has ended
};

// One direction: a reader stamps chunks with their due time, a writer sends them once due.
struct Line {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Chunk> chunks;
};

// Reading does not wait for the delay, so chunks are late but not spaced out: with 20 ms, chunks
// read at 0 and 1 ms are due at 20 and 21 ms.
void read_side(int from, Line& line, std::chrono::milliseconds delay) {
    std::string buffer(256 * 1024, '\0');
    for (;;) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        std::lock_guard lock(line.mutex);
        // End of stream and read errors both queue an empty chunk, so the close travels behind the
        // data with the same delay.
        if (n <= 0) {
            line.chunks.push_back({Clock::now() + delay, {}});
            line.ready.notify_one();
            return;
        }
        line.chunks.push_back({Clock::now() + delay, buffer.substr(0, static_cast<size_t>(n))});
        line.ready.notify_one();
    }
}

void write_side(int to, Line& line) {
    for (;;) {
        Chunk chunk;
        {
            std::unique_lock lock(line.mutex);
            line.ready.wait(lock, [&] { return !line.chunks.empty(); });
            chunk = std::move(line.chunks.front());
            line.chunks.pop_front();
        }
        // The lock is not held while sleeping, so the reader can go on queueing.
        std::this_thread::sleep_until(chunk.due);
        if (chunk.data.empty()) {
            ::shutdown(to, SHUT_WR);
            return;
        }
        const char* p = chunk.data.data();
        std::size_t left = chunk.data.size();
        while (left > 0) {
            ssize_t n = ::write(to, p, left);
            if (n <= 0) return;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
}

int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Nagle's algorithm could hold small writes back and add to the set delay.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

DelayProxy::DelayProxy(std::uint16_t target_port, std::chrono::milliseconds delay)
    : target_port_(target_port), delay_(delay) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is 0 here, which lets the kernel choose a free one; getsockname reads it back.
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("delay proxy: cannot listen");
    port_ = ntohs(a.sin_port);
    acceptor_ = std::jthread([this](std::stop_token stop) { accept_loop(stop); });
}

DelayProxy::~DelayProxy() {
    acceptor_.request_stop();
    ::shutdown(listen_fd_, SHUT_RDWR);
    {
        std::lock_guard lock(mutex_);
        for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    // Assigning an empty thread joins the acceptor. It goes before the pumps because it adds to
    // pumps_, and after the lock above is released because it may be waiting for that lock.
    acceptor_ = {};
    pumps_.clear();  // joined here
    for (int fd : sockets_) ::close(fd);
    ::close(listen_fd_);
}

void DelayProxy::accept_loop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        int server = connect_to(target_port_);
        if (server < 0) {
            ::close(client);
            continue;
        }
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto up = std::make_shared<Line>();
        auto down = std::make_shared<Line>();
        std::lock_guard lock(mutex_);
        sockets_.push_back(client);
        sockets_.push_back(server);
        // A local copy, so the lambdas capture the value and not this.
        auto d = delay_;
        pumps_.emplace_back([=] { read_side(client, *up, d); });
        pumps_.emplace_back([=] { write_side(server, *up); });
        pumps_.emplace_back([=] { read_side(server, *down, d); });
        pumps_.emplace_back([=] { write_side(client, *down); });
    }
}
