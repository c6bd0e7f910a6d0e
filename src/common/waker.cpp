/*
 * Keeps pending wake-ups as the counter of a nonblocking eventfd: wake adds one, drain reads it
 * back to zero, and neither waits, so their results are ignored.
 */
#include "common/waker.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace zorva {

Waker::Waker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void Waker::wake() noexcept {
    if (!fd_) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
}

void Waker::drain() noexcept {
    if (!fd_) return;
    std::uint64_t count;
    [[maybe_unused]] auto n = ::read(fd_.get(), &count, sizeof count);
}

bool Waker::wait_until(Clock::time_point until) {
    for (;;) {
        // Rounded up, so 0.4 ms left polls for 1 ms rather than giving up early. Past the deadline
        // a valid descriptor is still polled once, and a pending wake-up counts.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
        if (!fd_) {
            if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
            return false;
        }
        pollfd p{fd_.get(), POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1 << 30)));
        if (rc > 0) {
            drain();
            return true;
        }
        if (rc == 0 || left <= 0) return false;
        // Interrupted by a signal: wait for the rest.
    }
}

}  // namespace zorva
