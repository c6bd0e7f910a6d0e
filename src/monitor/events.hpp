// Monitoring events: every event of the monitor is stored, raised as a desktop notification
// unless merely informative, and announced to the page with the new count of unacknowledged
// events. Callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorva::monitor {

struct MonitorContext;

inline constexpr std::string_view MONITOR_EVENT = "monitor-event";
inline constexpr std::string_view MONITOR_EVENT_COUNT = "monitor-event-count";

// Reports nothing to its caller: an event the store refuses is dropped silently, and failed
// notifications or emits are passed over one by one.
void record_event(const MonitorContext& app, std::int64_t vm_id, std::string_view kind,
                  std::string_view severity, std::string title, std::string detail);

}  // namespace zorva::monitor
