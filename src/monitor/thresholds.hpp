// Threshold alerts: after every successful round the live figures are compared with the
// operator's thresholds; a disk, the memory or the CPU above its limit for its number of
// consecutive rounds raises one "threshold" event, and one informational event when it clears.
// Called from the round's task thread; holds no lock of its own while recording events.
#pragma once

#include <cstdint>
#include <string>

#include "db/records.hpp"
#include "monitor/monitor_state.hpp"
#include "monitor/records.hpp"

namespace zorva::monitor {

struct MonitorContext;

inline constexpr std::string_view THRESHOLD_EVENT_KIND = "threshold";

// Loads the thresholds afresh (a change applies from the next round on) and debounces the keys
// "disk_critical", "disk_warning", "memory" and "cpu" of the machine. Cannot fail.
void check_thresholds(const MonitorContext& app, const db::MonitoredVm& vm,
                      const Snapshot& snapshot);

// Fired: the given severity, title and detail; Recovered: "info", the recovery title and an
// empty detail. Never called with Unchanged (it then does nothing).
void raise_threshold_event(const MonitorContext& app, std::int64_t vm_id, StreakOutcome outcome,
                           std::string_view severity, std::string fire_title,
                           std::string fire_detail, std::string recovery_title);

}  // namespace zorva::monitor
