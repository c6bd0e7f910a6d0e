// Waiting on a condition in a test, never on a fixed time: the machine may be busy.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zorva::testing {

// Until `done` holds (true) or `limit` has passed (false).
inline bool eventually(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace zorva::testing
