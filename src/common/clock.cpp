/*
 * Backs the clock with system time and a stoppable wait.
 */
#include "common/clock.hpp"

#include <condition_variable>
#include <mutex>

namespace zorva {

std::int64_t SystemWallClock::unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool SystemWallClock::sleep(std::stop_token stop, std::chrono::seconds d) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate stays false, so a spurious wake-up waits on; only timeout or stop ends it.
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace zorva
