// Waiting in tests on a condition another thread or process brings about, never on a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zorva::sftp::testing {

// Waits (polling) until `done` holds; false after a minute.
inline bool eventually(const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace zorva::sftp::testing
