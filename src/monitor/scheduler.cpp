/*
 * Keeps the sampler tasks in step with the monitored machines and runs each machine's probe
 * rounds. The loop calls monitor_tick at once and then after each sleep; a tick hands the current
 * machine list to MonitorState, which receives a task body per index. A sampler owns its
 * connection and failure count, so neither is shared between machines.
 */
#include "monitor/scheduler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "db/monitor_history.hpp"
#include "monitor/context.hpp"
#include "monitor/events.hpp"
#include "monitor/monitor_state.hpp"
#include "vault/vault_state.hpp"

namespace zorva::monitor {

std::int64_t clamp_interval(std::int64_t interval_secs) {
    return std::clamp(interval_secs, MIN_INTERVAL_SECS, MAX_INTERVAL_SECS);
}

// Spreads first rounds over the interval: vm_id 125 at 60 seconds starts after 5. The unsigned
// conversion keeps the result from 0 to interval - 1 even for a negative id.
std::int64_t start_delay_secs(std::int64_t vm_id, std::int64_t interval_secs) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(vm_id) %
                                     static_cast<std::uint64_t>(clamp_interval(interval_secs)));
}

// Doubles the wait per failure: interval 60 gives 120, 240, then 300 at the cap. Limiting the
// shift to 6 keeps the product far from overflow.
std::int64_t backoff_secs(std::int64_t interval_secs, std::uint32_t failures) {
    std::int64_t interval = clamp_interval(interval_secs);
    std::int64_t factor = std::int64_t{1} << std::min<std::uint32_t>(failures, 6);
    return std::min(interval * factor, MAX_BACKOFF_SECS);
}

void vm_sampler_task(const MonitorContext& app, const db::MonitoredVm& vm, std::stop_token stop) {
    MonitorState& state = *app.monitor;
    WallClock& clock = state.clock();
    const std::int64_t interval = clamp_interval(vm.interval_secs);
    if (!clock.sleep(stop, std::chrono::seconds(start_delay_secs(vm.vm_id, interval)))) return;

    ssh::SshConnection slot;  // kept while rounds succeed
    std::uint32_t failures = 0;
    while (!stop.stop_requested()) {
        auto snapshot = state.round_runner()(app, vm, slot, false, stop);
        // A stop during the round discards its result, so an interrupted probe is not recorded as
        // an outage.
        if (stop.stop_requested()) break;
        std::int64_t wait = interval;
        if (snapshot) {
            if (failures >= 2)
                record_event(app, vm.vm_id, "reachability", "info",
                             fmt::format("{} is reachable again", vm.name), "");
            failures = 0;
        } else {
            slot = ssh::SshConnection();  // the next round connects afresh
            if (failures < std::numeric_limits<std::uint32_t>::max()) ++failures;
            // Equality reports an outage once, at the second failure in a row; a single failure
            // produces neither event.
            if (failures == 2)
                record_event(app, vm.vm_id, "reachability", "critical",
                             fmt::format("{} is unreachable", vm.name), snapshot.error().text());
            wait = backoff_secs(interval, failures);
        }
        if (!clock.sleep(stop, std::chrono::seconds(wait))) break;
    }
}

void monitor_tick(const MonitorContext& app) {
    MonitorState& state = *app.monitor;
    auto unlocked = app.vault->is_unlocked();
    // A failed lock query counts as locked.
    if (!unlocked || !*unlocked) {
        state.forget_on_lock();
        return;
    }
    auto vms = db::monitored_vms(*app.db);
    // A failed read leaves the running samplers as they are.
    if (!vms) return;
    std::vector<std::int64_t> ids;
    for (const auto& vm : *vms) ids.push_back(vm.vm_id);
    state.keep_samplers(ids, [&](std::size_t i) -> TaskGroup::Body {
        // The body copies the context and machine because it can outlive this tick's list.
        return [app, vm = (*vms)[i]](std::stop_token stop) { vm_sampler_task(app, vm, stop); };
    });
}

void start_monitor_loop(const MonitorContext& app) {
    MonitorState& state = *app.monitor;
    if (state.mark_started()) return;
    state.start_loop([app](std::stop_token stop) {
        WallClock& clock = app.monitor->clock();
        do {
            monitor_tick(app);
        } while (clock.sleep(stop, MONITOR_TICK_EVERY));
    });
}

void stop_vm_monitor(const MonitorContext& app, std::int64_t vm_id) {
    app.monitor->forget_vm(vm_id);
}

}  // namespace zorva::monitor
