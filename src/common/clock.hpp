// Wall-clock time as the background loops see it (monitoring's samplers, the backup
// scheduler): the current second and a sleep that a stop ends early. Tests put a fake in its
// place. Any thread may use a clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

namespace zorva {

class WallClock {
  public:
    virtual ~WallClock() = default;
    virtual std::int64_t unix_now() = 0;
    // Waits d or until stop is requested; false when stopped.
    virtual bool sleep(std::stop_token stop, std::chrono::seconds d) = 0;
};

class SystemWallClock final : public WallClock {
  public:
    std::int64_t unix_now() override;
    bool sleep(std::stop_token stop, std::chrono::seconds d) override;
};

}  // namespace zorva
