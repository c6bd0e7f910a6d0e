/*
 * Keeps what monitoring must remember between rounds: the last report, the alert streaks, and the
 * stamps that space out full probes and upkeep, all keyed by machine id. Every check that also
 * changes its map does both under one hold of that map's mutex, so concurrent rounds cannot both
 * get the same yes. Tasks are handed on to the keyed task group. The forget methods drop this
 * memory when the vault locks or a machine leaves monitoring.
 */
#include "monitor/monitor_state.hpp"

#include <algorithm>
#include <limits>

#include "monitor/poll_round.hpp"

namespace zorva::monitor {

// A null clock or an empty runner selects the default, so clock_ and round_ can be used later
// without a check.
MonitorState::MonitorState(std::shared_ptr<WallClock> clock, RoundRunner round)
    : clock_(clock ? std::move(clock) : std::make_shared<SystemWallClock>()),
      round_(round ? std::move(round) : RoundRunner(&poll_round)) {}

// The task group stops and waits for the tasks, even when the last owner drops on one of them.
MonitorState::~MonitorState() = default;

std::uint64_t MonitorState::active_sampler_count() {
    return samplers_.size();
}

void MonitorState::remember_probe(std::int64_t vm_id, ProbeReport report) {
    std::lock_guard lock(previous_mutex_);
    previous_reports_.insert_or_assign(vm_id, std::move(report));
}

// Answers a copy made under the lock, so the caller can go on using it while another round
// replaces the stored report.
std::optional<ProbeReport> MonitorState::previous_probe(std::int64_t vm_id) {
    std::lock_guard lock(previous_mutex_);
    auto it = previous_reports_.find(vm_id);
    if (it == previous_reports_.end()) return std::nullopt;
    return it->second;
}

bool MonitorState::full_probe_due(std::int64_t vm_id, std::int64_t now_unix) {
    std::lock_guard lock(full_probe_mutex_);
    auto it = last_full_probe_.find(vm_id);
    // With a stamp of 1000, a call at 1299 is refused (299 < 300) and one at 1300 is granted. If
    // the clock steps back the difference is negative, so the answer stays no until time catches
    // up.
    if (it != last_full_probe_.end() && now_unix - it->second < FULL_PROBE_EVERY_SECS) return false;
    // Stamped on the yes, before the probe has run, so a full probe that then fails still uses up
    // its turn.
    last_full_probe_[vm_id] = now_unix;
    return true;
}

// Counts consecutive rounds in which the condition holds and reports just the changes. With n = 3,
// three true rounds answer Unchanged, Unchanged, Fired; further true rounds answer Unchanged, and
// the first false one Recovered.
StreakOutcome MonitorState::update_streak(std::int64_t vm_id, const std::string& key,
                                          bool condition, std::uint32_t n) {
    std::lock_guard lock(streaks_mutex_);
    auto k = std::make_pair(vm_id, key);
    if (!condition) {
        auto it = streaks_.find(k);
        if (it == streaks_.end()) return StreakOutcome::Unchanged;
        bool fired = it->second.fired;
        // Erasing the entry resets both count and fired, so the next streak starts from zero. A
        // streak that ended before firing leaves silently.
        streaks_.erase(it);
        return fired ? StreakOutcome::Recovered : StreakOutcome::Unchanged;
    }
    Streak& s = streaks_[k];
    // Stops at the maximum, since wrapping to 0 would make a very long streak look new.
    if (s.count < std::numeric_limits<std::uint32_t>::max()) ++s.count;
    if (s.count >= n && !s.fired) {
        s.fired = true;
        return StreakOutcome::Fired;
    }
    return StreakOutcome::Unchanged;
}

std::optional<std::int64_t> MonitorState::last_upkeep(std::int64_t vm_id) {
    std::lock_guard lock(upkeep_mutex_);
    auto it = last_upkeep_.find(vm_id);
    if (it == last_upkeep_.end()) return std::nullopt;
    return it->second;
}

void MonitorState::set_last_upkeep(std::int64_t vm_id, std::int64_t unix_secs) {
    std::lock_guard lock(upkeep_mutex_);
    last_upkeep_[vm_id] = unix_secs;
}

bool MonitorState::claim_upkeep(std::int64_t vm_id, std::int64_t now_unix,
                                std::int64_t min_gap_secs) {
    std::lock_guard lock(upkeep_mutex_);
    // try_emplace stamps a machine seen for the first time and leaves an existing stamp untouched,
    // so its age can still be tested below.
    auto [it, inserted] = last_upkeep_.try_emplace(vm_id, now_unix);
    if (inserted) return true;
    if (now_unix - it->second < min_gap_secs) return false;
    it->second = now_unix;
    return true;
}

bool MonitorState::has_sampler(std::int64_t vm_id) {
    return samplers_.has(vm_id);
}

void MonitorState::keep_samplers(const std::vector<std::int64_t>& vm_ids,
                                 const std::function<TaskGroup::Body(std::size_t)>& make) {
    samplers_.keep_only(vm_ids, make);
}

void MonitorState::forget_on_lock() {
    // When stop_all answers false, the reports and streaks are kept. The upkeep and full probe
    // stamps are not cleared in either case, so their spacing carries over a lock.
    if (!samplers_.stop_all()) return;
    {
        std::lock_guard lock(previous_mutex_);
        previous_reports_.clear();
    }
    std::lock_guard lock(streaks_mutex_);
    streaks_.clear();
}

// Each mutex is released before the next is taken, and none is held while the sampler is stopped,
// so no lock order arises between the maps.
void MonitorState::forget_vm(std::int64_t vm_id) {
    {
        std::lock_guard lock(upkeep_mutex_);
        last_upkeep_.erase(vm_id);
    }
    {
        std::lock_guard lock(full_probe_mutex_);
        last_full_probe_.erase(vm_id);
    }
    samplers_.stop(vm_id);
    {
        std::lock_guard lock(previous_mutex_);
        previous_reports_.erase(vm_id);
    }
    std::lock_guard lock(streaks_mutex_);
    // Streaks are keyed by machine and condition, so one machine may own several entries and the
    // whole map is scanned for its id.
    std::erase_if(streaks_, [&](const auto& entry) { return entry.first.first == vm_id; });
}

void MonitorState::start_loop(TaskGroup::Body body) {
    samplers_.spawn(std::move(body));
}

void MonitorState::shutdown() {
    samplers_.shutdown();
}

}  // namespace zorva::monitor
