// MonitorState: the monitor's runtime memory shared by the scheduler loop, the sampler tasks,
// `monitor_poll_now` rounds and the monitoring commands. Each of its maps has its own
// mutex, taken alone for one short step and never across a wait. Lives for the whole run.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "common/clock.hpp"
#include "common/keyed_tasks.hpp"
#include "db/records.hpp"
#include "monitor/monitor_error.hpp"
#include "monitor/probe_parser.hpp"
#include "monitor/records.hpp"
#include "ssh/connection.hpp"

namespace zorva::monitor {

struct MonitorContext;

inline constexpr std::int64_t FULL_PROBE_EVERY_SECS = 300;

struct Streak {
    std::uint32_t count = 0;  // consecutive rounds with the condition; stops at its maximum
    bool fired = false;
};

enum class StreakOutcome { Fired, Recovered, Unchanged };

// One probe round for a machine (the real one is `poll_round`); replaceable in tests.
using RoundRunner = std::function<MonitorResult<Snapshot>(
    const MonitorContext&, const db::MonitoredVm&, ssh::SshConnection& slot, bool always_full,
    std::stop_token stop)>;

class MonitorState {
  public:
    // Defaults: the system clock and `poll_round`.
    explicit MonitorState(std::shared_ptr<WallClock> clock = nullptr, RoundRunner round = {});
    ~MonitorState();
    MonitorState(const MonitorState&) = delete;
    MonitorState& operator=(const MonitorState&) = delete;

    std::uint64_t active_sampler_count();
    void remember_probe(std::int64_t vm_id, ProbeReport report);
    std::optional<ProbeReport> previous_probe(std::int64_t vm_id);
    // Yes when the machine never had a full probe or its last was 300 s or more before now;
    // a yes stamps now.
    bool full_probe_due(std::int64_t vm_id, std::int64_t now_unix);
    StreakOutcome update_streak(std::int64_t vm_id, const std::string& key, bool condition,
                                std::uint32_t n);
    std::optional<std::int64_t> last_upkeep(std::int64_t vm_id);
    void set_last_upkeep(std::int64_t vm_id, std::int64_t unix_secs);
    // Tests and stamps under one lock hold, so two rounds of a machine run one upkeep: yes (and
    // now stamped) when the machine has no stamp or its stamp is at least min_gap_secs old.
    bool claim_upkeep(std::int64_t vm_id, std::int64_t now_unix, std::int64_t min_gap_secs);
    // The counter's value before adding one.
    std::uint64_t count_sample() { return sample_counter_.fetch_add(1); }

    // Scheduler side.
    bool mark_started() { return started_.exchange(true); }
    bool has_sampler(std::int64_t vm_id);
    // Stops the samplers of machines not in vm_ids and starts make(i) for each vm_ids[i] that has
    // none.
    void keep_samplers(const std::vector<std::int64_t>& vm_ids,
                       const std::function<TaskGroup::Body(std::size_t)>& make);
    // A locked vault: every task stopped, previous reports and streaks forgotten.
    void forget_on_lock();
    // Forgets one machine everywhere (its monitoring was switched off).
    void forget_vm(std::int64_t vm_id);
    void start_loop(TaskGroup::Body body);
    // Stops the loop and every sampler, and any started later, and waits for them to end (tests
    // and benchmarks; the program leaves it to the exit sequence).
    void shutdown();

    WallClock& clock() { return *clock_; }
    // How long one probe may run (20 s; tests shorten it).
    std::chrono::milliseconds probe_limit() const { return probe_limit_.load(); }
    void set_probe_limit(std::chrono::milliseconds limit) { probe_limit_.store(limit); }
    const RoundRunner& round_runner() const { return round_; }

  private:
    std::shared_ptr<WallClock> clock_;
    RoundRunner round_;
    std::atomic<std::chrono::milliseconds> probe_limit_{std::chrono::seconds(20)};

    std::mutex previous_mutex_;
    std::map<std::int64_t, ProbeReport> previous_reports_;
    std::mutex streaks_mutex_;
    std::map<std::pair<std::int64_t, std::string>, Streak> streaks_;
    std::mutex upkeep_mutex_;
    std::map<std::int64_t, std::int64_t> last_upkeep_;
    std::mutex full_probe_mutex_;
    std::map<std::int64_t, std::int64_t> last_full_probe_;
    std::atomic<std::uint64_t> sample_counter_{0};
    std::atomic<bool> started_{false};

    // The samplers by machine, and the loop. Last, so its tasks have ended before the maps they
    // use go; no stop waits on a connect or a probe.
    KeyedTasks samplers_;
};

}  // namespace zorva::monitor
