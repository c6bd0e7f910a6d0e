// Time as the monitor's loop and samplers see it. Their threads belong to MonitorState's task
// group and end through their stop tokens.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace zorva::monitor {

// Wall-clock seconds for the full-probe pacing and stoppable sleeps. Tests put a fake in its
// place.
class MonitorClock {
  public:
    virtual ~MonitorClock() = default;
    virtual std::int64_t unix_now() = 0;
    // Waits d or until stop is requested; false when stopped.
    virtual bool sleep(std::stop_token stop, std::chrono::seconds d) = 0;
};

class SystemClock final : public MonitorClock {
  public:
    std::int64_t unix_now() override;
    bool sleep(std::stop_token stop, std::chrono::seconds d) override;
};

}  // namespace zorva::monitor
