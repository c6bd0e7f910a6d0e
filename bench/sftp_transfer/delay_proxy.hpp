// A TCP relay on 127.0.0.1 that holds every chunk for a fixed delay in each direction, so a
// loopback connection behaves like one with a long round trip (no root, no traffic control).
// Bandwidth is not limited. The owner's destructor closes every socket and joins every thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class DelayProxy {
  public:
    DelayProxy(std::uint16_t target_port, std::chrono::milliseconds delay);
    ~DelayProxy();
    std::uint16_t port() const { return port_; }

  private:
    void accept_loop(std::stop_token stop);
    std::uint16_t target_port_;
    std::chrono::milliseconds delay_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::vector<int> sockets_;
    std::vector<std::jthread> pumps_;
    std::jthread acceptor_;
};
