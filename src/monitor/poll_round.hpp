// One probe round: from the machine's connection state to a stored sample and a live Snapshot
// pushed to the page. Serves the sampler tasks and `monitor_poll_now`. Blocking; call from a
// task thread, never the UI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

#include "db/records.hpp"
#include "monitor/monitor_error.hpp"
#include "monitor/records.hpp"
#include "ssh/connection.hpp"

namespace zorva::monitor {

struct MonitorContext;

inline constexpr std::chrono::seconds PROBE_LIMIT{20};
inline constexpr std::int64_t SAMPLE_RETENTION_SECS = 1209600;  // 14 days
inline constexpr std::uint64_t PRUNE_EVERY_SAMPLES = 200;
inline constexpr std::string_view MONITOR_SAMPLE_EVENT = "monitor-sample";

// Connects when the slot is empty (vault, target, connection), runs the full probe when
// always_full or when due, else the metrics probe, and records what it parsed. On success the
// slot holds the open connection. A stop request ends the running probe at once.
MonitorResult<Snapshot> poll_round(const MonitorContext& app, const db::MonitoredVm& vm,
                                   ssh::SshConnection& slot, bool always_full,
                                   std::stop_token stop);

// Stores the snapshot as a sample and, every 200th sample since start (the first included),
// deletes every machine's samples older than 14 days.
MonitorResult<void> record_sample(const MonitorContext& app, const Snapshot& snapshot);

// The command: one full round on a connection of its own, whether monitoring is on or not.
MonitorResult<Snapshot> monitor_poll_now(const MonitorContext& app, std::int64_t vm_id);

}  // namespace zorva::monitor
