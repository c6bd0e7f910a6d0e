/*
 * Turns one round's snapshot into threshold events. The limits are loaded once and handed to the
 * disk, memory and CPU checks, which compare their figure with its limit and feed the result to
 * the monitor state's streaks under the machine's id and a key. The streak's outcome, not the raw
 * comparison, decides whether an event is recorded, so a figure that merely stays high adds
 * nothing new. A figure missing from the snapshot leaves its streak as it was.
 */
#include "monitor/thresholds.hpp"

#include <fmt/format.h>

#include <compare>

#include "db/monitor_history.hpp"
#include "monitor/context.hpp"
#include "monitor/events.hpp"

namespace zorva::monitor {

namespace {

constexpr std::uint32_t DISK_ROUNDS = 1;
// Also printed in the event detail as the number of polls, so that text follows a change made
// here.
constexpr std::uint32_t MEMORY_ROUNDS = 2;
constexpr std::uint32_t CPU_ROUNDS = 3;

// The fullest disk by a total order of floats; among equal values the later entry wins.
const DiskUsage& fullest_disk(const std::vector<DiskUsage>& disks) {
    // Needs a non-empty list, which check_disks ensures by returning early.
    const DiskUsage* best = &disks.front();
    for (const auto& d : disks)
        if (std::strong_order(d.pct, best->pct) >= 0) best = &d;
    return *best;
}

void check_disks(const MonitorContext& app, const db::MonitoredVm& vm, const Snapshot& snapshot,
                 const db::Thresholds& t) {
    if (snapshot.disks.empty()) return;
    MonitorState& state = *app.monitor;
    const DiskUsage& disk = fullest_disk(snapshot.disks);
    const double p = disk.pct;
    // The key carries the machine but not the mount, so the streak follows whichever disk is
    // fullest in this round. At exactly the limit the figure already counts as over.
    auto critical = state.update_streak(vm.vm_id, "disk_critical", p >= t.diskCritPct, DISK_ROUNDS);
    if (critical != StreakOutcome::Unchanged) {
        raise_threshold_event(
            app, vm.vm_id, critical, "critical",
            fmt::format("{}: disk {} at {:.0f}%", vm.name, disk.mount, p),
            fmt::format("{} is {:.1f}% full ({} KB of {} KB used)", disk.mount, p, disk.used_kb,
                        disk.total_kb),
            fmt::format("{}: disk {} back below {:.0f}%", vm.name, disk.mount, t.diskCritPct));
        return;  // the warning key waits for a round where the critical one stays put
    }
    auto warning = state.update_streak(vm.vm_id, "disk_warning", p >= t.diskWarnPct, DISK_ROUNDS);
    if (warning == StreakOutcome::Unchanged) return;
    raise_threshold_event(
        app, vm.vm_id, warning, "warning",
        fmt::format("{}: disk {} at {:.0f}%", vm.name, disk.mount, p),
        fmt::format("{} is {:.1f}% full", disk.mount, p),
        fmt::format("{}: disk {} back below {:.0f}%", vm.name, disk.mount, t.diskWarnPct));
}

void check_memory(const MonitorContext& app, const db::MonitoredVm& vm, const Snapshot& snapshot,
                  const db::Thresholds& t) {
    // The total is a divisor, so zero or less is treated like a missing reading: the round neither
    // extends nor ends the streak. With 3,000,000 KB used of 4,000,000 KB, m becomes 75.0.
    if (!snapshot.mem_used_kb || !snapshot.mem_total_kb || *snapshot.mem_total_kb <= 0) return;
    const double m = static_cast<double>(*snapshot.mem_used_kb) /
                     static_cast<double>(*snapshot.mem_total_kb) * 100.0;
    auto outcome = app.monitor->update_streak(vm.vm_id, "memory", m >= t.memWarnPct, MEMORY_ROUNDS);
    if (outcome == StreakOutcome::Unchanged) return;
    std::string suffix;
    // The first entry is reported as the top process without sorting here, so the text relies on
    // the order of the snapshot's list.
    if (!snapshot.procs_mem.empty()) {
        const auto& top = snapshot.procs_mem.front();
        suffix = fmt::format(" — top: {} ({:.0f}% mem)", top.command, top.mem_pct);
    }
    // The limit is stored as used memory but the detail speaks of available memory, hence the
    // subtraction: a limit of 90 reads as below 10%.
    raise_threshold_event(app, vm.vm_id, outcome, "warning",
                          fmt::format("{}: memory at {:.0f}%", vm.name, m),
                          fmt::format("Available memory has been below {:.0f}% for {} polls{}",
                                      100.0 - t.memWarnPct, MEMORY_ROUNDS, suffix),
                          fmt::format("{}: memory back below {:.0f}%", vm.name, t.memWarnPct));
}

void check_cpu(const MonitorContext& app, const db::MonitoredVm& vm, const Snapshot& snapshot,
               const db::Thresholds& t) {
    if (!snapshot.cpu_pct) return;
    const double c = *snapshot.cpu_pct;
    auto outcome = app.monitor->update_streak(vm.vm_id, "cpu", c >= t.cpuWarnPct, CPU_ROUNDS);
    if (outcome == StreakOutcome::Unchanged) return;
    std::string detail;
    if (!snapshot.procs.empty()) {
        const auto& top = snapshot.procs.front();
        detail = fmt::format("Top process: {} ({:.0f}% CPU)", top.command, top.cpu_pct);
    }
    raise_threshold_event(app, vm.vm_id, outcome, "warning",
                          fmt::format("{}: CPU at {:.0f}%", vm.name, c), std::move(detail),
                          fmt::format("{}: CPU back to normal", vm.name));
}

}  // namespace

// Callers build the firing and the recovery texts before the outcome is examined; the switch keeps
// one set and drops the other. The severity argument matters for Fired alone.
void raise_threshold_event(const MonitorContext& app, std::int64_t vm_id, StreakOutcome outcome,
                           std::string_view severity, std::string fire_title,
                           std::string fire_detail, std::string recovery_title) {
    switch (outcome) {
        case StreakOutcome::Fired:
            record_event(app, vm_id, THRESHOLD_EVENT_KIND, severity, std::move(fire_title),
                         std::move(fire_detail));
            return;
        case StreakOutcome::Recovered:
            record_event(app, vm_id, THRESHOLD_EVENT_KIND, "info", std::move(recovery_title), "");
            return;
        case StreakOutcome::Unchanged:
            return;
    }
}

void check_thresholds(const MonitorContext& app, const db::MonitoredVm& vm,
                      const Snapshot& snapshot) {
    // One load serves the three checks, so a change of limits in the middle of a round cannot
    // split it.
    const db::Thresholds t = db::thresholds_load(*app.db);
    check_disks(app, vm, snapshot, t);
    check_memory(app, vm, snapshot, t);
    check_cpu(app, vm, snapshot, t);
}

}  // namespace zorva::monitor
