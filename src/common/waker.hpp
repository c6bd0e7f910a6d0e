// Waker: an eventfd that any thread signals and one loop waits on, alone (wait_until) or beside
// other descriptors in its own poll set (fd(), then drain()). A wake-up given between a loop's
// last check and its wait is kept until drained, so it is never lost; several wake-ups before a
// wait count as one. When the system has no descriptor left the waker is not valid(): wake()
// does nothing and wait_until() only sleeps, so a loop that also re-checks on a short period
// keeps working.
#pragma once

#include <chrono>

#include "common/unique_fd.hpp"

namespace zorva {

class Waker {
  public:
    using Clock = std::chrono::steady_clock;

    Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }  // readable while a wake-up is pending

    void wake() noexcept;
    // Consumes pending wake-ups without waiting.
    void drain() noexcept;
    // Waits for a wake-up or until `until`, and consumes it; true when woken.
    bool wait_until(Clock::time_point until);

  private:
    UniqueFd fd_;
};

}  // namespace zorva
