// The monitoring scheduler: one loop that every 15 seconds keeps exactly one sampler task per
// monitored machine while the vault is unlocked (none while it is locked), and the sampler
// task itself: a probe round at the machine's interval, a kept connection while rounds succeed,
// back-off and reachability events after failures.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

#include "db/records.hpp"

namespace zorva::monitor {

struct MonitorContext;

inline constexpr std::chrono::seconds MONITOR_TICK_EVERY{15};
inline constexpr std::int64_t MIN_INTERVAL_SECS = 10;
inline constexpr std::int64_t MAX_INTERVAL_SECS = 3600;
inline constexpr std::int64_t MAX_BACKOFF_SECS = 300;

// Starts the loop once; later calls do nothing.
void start_monitor_loop(const MonitorContext& app);
// One scheduler pass (synchronous).
void monitor_tick(const MonitorContext& app);
// Runs until stop is requested.
void vm_sampler_task(const MonitorContext& app, const db::MonitoredVm& vm, std::stop_token stop);
// Forgets one machine: its upkeep and full-probe times, its task, report and streaks.
void stop_vm_monitor(const MonitorContext& app, std::int64_t vm_id);

// The pure rules of the sampler.
std::int64_t clamp_interval(std::int64_t interval_secs);
std::int64_t start_delay_secs(std::int64_t vm_id, std::int64_t interval_secs);
std::int64_t backoff_secs(std::int64_t interval_secs, std::uint32_t failures);

}  // namespace zorva::monitor
