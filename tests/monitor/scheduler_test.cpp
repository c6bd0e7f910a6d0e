// The scheduler's rules and its runs with a fake clock and a fake round: streaks, interval
// clamp, start delay and back-off; the reachability events of a sampler; scheduler passes
// while unlocked and locked; one loop however often it is started.
#include "monitor/scheduler.hpp"

#include <deque>

#include "common/json.hpp"
#include "db/monitor_events.hpp"
#include "monitor_fixture.hpp"

namespace zorva::monitor {
namespace {

using testing::FakeClock;

TEST(SamplerRules, IntervalStartDelayAndBackoff) {
    // Intervals are held between 10 and 3600 seconds, with zero and negative values raised to 10.
    for (auto [given, used] : std::initializer_list<std::pair<std::int64_t, std::int64_t>>{
             {0, 10}, {5, 10}, {-1, 10}, {10, 10}, {60, 60}, {3600, 3600}, {7200, 3600}})
        EXPECT_EQ(clamp_interval(given), used) << given;

    // The delay is the machine's id modulo the clamped interval, which spreads machines over the
    // interval: 125 mod 60 is 5. Taking the id as unsigned keeps the delay from becoming negative.
    EXPECT_EQ(start_delay_secs(125, 60), 5);
    EXPECT_EQ(start_delay_secs(120, 60), 0);
    EXPECT_EQ(start_delay_secs(7, 0), 7);    // interval clamped to 10 first
    EXPECT_EQ(start_delay_secs(-1, 10), 5);  // the id taken as unsigned: 2^64-1 mod 10

    // The wait is the interval doubled once per failure and capped at 300 seconds. For 60 the
    // third step would be 480 and becomes 300; for 10 the fifth would be 320.
    std::vector<std::int64_t> sixty, ten, hour;
    for (std::uint32_t f = 1; f <= 3; ++f) sixty.push_back(backoff_secs(60, f));
    for (std::uint32_t f = 1; f <= 6; ++f) ten.push_back(backoff_secs(10, f));
    EXPECT_EQ(sixty, (std::vector<std::int64_t>{120, 240, 300}));
    EXPECT_EQ(ten, (std::vector<std::int64_t>{20, 40, 80, 160, 300, 300}));
    // The cap applies even when the interval is longer, so a machine sampled hourly is retried
    // after five minutes.
    EXPECT_EQ(backoff_secs(3600, 1), 300);
    // Doubling this many times would overflow, so a huge failure count has to end at the cap as
    // well.
    EXPECT_EQ(backoff_secs(1, 4000000000u), 300);
}

TEST(Streaks, FireOnceAndRecover) {
    MonitorState state(std::make_shared<FakeClock>());
    std::vector<StreakOutcome> got;
    // With three required, the third true in a row fires and the fourth stays quiet. The first
    // false afterwards recovers, and the next one has nothing left to recover.
    for (bool c : {true, true, true, true, false, false})
        got.push_back(state.update_streak(1, "cpu", c, 3));
    using enum StreakOutcome;
    EXPECT_EQ(got, (std::vector<StreakOutcome>{Unchanged, Unchanged, Fired, Unchanged, Recovered,
                                               Unchanged}));
    // A required count of 0 behaves like 1 and fires on the first true.
    EXPECT_EQ(state.update_streak(1, "memory", true, 0), Fired);
    EXPECT_EQ(state.update_streak(1, "disk", true, 1), Fired);
    EXPECT_EQ(state.update_streak(1, "disk", false, 1), Recovered);
    EXPECT_EQ(state.update_streak(2, "memory", true, 1), Fired);  // per machine

    // A machine forgotten loses every key; others keep theirs.
    state.update_streak(1, "forecast:/", true, 1);
    state.update_streak(1, "bruteforce:10.0.0.1", true, 1);
    state.forget_vm(1);
    // This key had fired above, so a remembered streak would answer Recovered. Unchanged shows
    // that it is gone, while machine 2 still recovers below.
    EXPECT_EQ(state.update_streak(1, "memory", false, 1), Unchanged);
    EXPECT_EQ(state.update_streak(1, "forecast:/", false, 1), Unchanged);
    EXPECT_EQ(state.update_streak(1, "bruteforce:10.0.0.1", false, 1), Unchanged);
    EXPECT_EQ(state.update_streak(2, "memory", false, 1), Recovered);
}

TEST(FullProbePacing, EveryThreeHundredSeconds) {
    MonitorState state(std::make_shared<FakeClock>());
    EXPECT_TRUE(state.full_probe_due(1, 1000));
    // At 299 seconds the probe is not yet due; at exactly 300 it is.
    EXPECT_FALSE(state.full_probe_due(1, 1299));
    EXPECT_TRUE(state.full_probe_due(1, 1300));
    // Asking is not a plain query: a yes records the time, so the next yes for this machine comes
    // no earlier than 1600.
    EXPECT_FALSE(state.full_probe_due(1, 1301));  // stamped when answering yes
    EXPECT_TRUE(state.full_probe_due(2, 1301));
    state.forget_vm(1);
    // Only two seconds have passed since the last yes, but forgetting the machine dropped its
    // stamp.
    EXPECT_TRUE(state.full_probe_due(1, 1302));
}

class Scheduler : public testing::MonitorTest {
  protected:
    // Results the fake round answers in turn; when they run out the task is stopped.
    void script_rounds(std::vector<bool> outcomes) {
        rounds_.assign(outcomes.begin(), outcomes.end());
    }
    // The returned function holds a pointer to this fixture, so sampler tasks must have ended
    // before the fixture is destroyed.
    RoundRunner fake_round() {
        return [this](const MonitorContext&, const db::MonitoredVm& vm, ssh::SshConnection&,
                      bool always_full, std::stop_token) -> MonitorResult<Snapshot> {
            // Several samplers may call the fake round from their own threads.
            std::lock_guard lock(mutex_);
            ++calls_;
            EXPECT_FALSE(always_full);
            // Running out of outcomes ends the sampler: the stop is requested from inside the
            // round, and the error returned with it is not meant to be judged. That round is still
            // counted, so n scripted outcomes give n + 1 calls.
            if (rounds_.empty()) {
                stopper_.request_stop();
                return std::unexpected(MonitorError::NoMetrics{});
            }
            bool ok = rounds_.front();
            rounds_.pop_front();
            if (ok) {
                Snapshot snap;
                snap.vm_id = vm.vm_id;
                return snap;
            }
            // The 20 reappears in the event detail checked by the sampler test, "probe timed out
            // after 20s".
            return std::unexpected(MonitorError::Timeout{20});
        };
    }
    void monitor(std::int64_t vm, std::int64_t credential, bool enabled = true) {
        ASSERT_TRUE(db::monitor_config_upsert(*db_, vm, enabled, credential, 60).has_value());
    }

    std::mutex mutex_;
    std::deque<bool> rounds_;
    int calls_ = 0;
    std::stop_source stopper_;
};

TEST_F(Scheduler, SamplerRaisesReachabilityAtTheSecondFailureAndOnRecovery) {
    auto clock = std::make_shared<FakeClock>();
    make_app(clock, fake_round());
    auto vm = add_vm("web-1");
    // The single failure at the start raises nothing and the success after it resets the count. Of
    // the next three failures the second raises the event and the third is silent; the first
    // success then reports recovery and the last adds nothing.
    script_rounds({false, true, false, false, false, true, true});
    db::MonitoredVm row{vm, "web-1", "127.0.0.1", 22, 1, 60};
    // Runs on the test's own thread and returns once the fake round has requested the stop, so the
    // counters can be read directly afterwards.
    vm_sampler_task(*app_, row, stopper_.get_token());

    EXPECT_EQ(calls_, 8);
    // start delay, then after each round: back-off after failures, the interval after successes.
    EXPECT_EQ(clock->sleeps(),
              (std::vector<std::int64_t>{vm % 60, 120, 60, 120, 240, 300, 60, 60}));
    std::vector<std::pair<std::string, std::string>> titles;
    for (const auto& [name, payload] : sink_->take()) {
        if (name != "monitor-event") continue;
        auto ev = Json::parse(payload);
        titles.emplace_back(ev["severity"], ev["title"]);
        if (ev["severity"] == "critical") {
            EXPECT_EQ(ev["detail"], "probe timed out after 20s");
        }
    }
    EXPECT_EQ(titles,
              (std::vector<std::pair<std::string, std::string>>{
                  {"critical", "web-1 is unreachable"}, {"info", "web-1 is reachable again"}}));
    EXPECT_EQ(notifier_->take().size(), 1u);  // the "info" event shows none
}

TEST_F(Scheduler, PassesFollowTheVaultAndTheMonitoredList) {
    auto clock = std::make_shared<FakeClock>();
    clock->set_hold(true);  // samplers park in their start delay until stopped
    make_app(clock, fake_round());
    unlock();
    auto a = add_vm("a"), b = add_vm("b"), c = add_vm("c");
    monitor(a, add_password(a, "u", "p"));
    monitor(b, add_password(b, "u", "p"));
    monitor(c, add_password(c, "u", "p"), false);

    monitor_tick(*app_);
    EXPECT_EQ(state_->active_sampler_count(), 2u);
    EXPECT_TRUE(state_->has_sampler(a) && state_->has_sampler(b));

    // One machine leaves the list as another joins, so the count stays at 2 and only the
    // has_sampler checks can tell that the tasks were exchanged.
    monitor(b, add_password(b, "v", "p"), false);
    monitor(c, add_password(c, "v", "p"));
    monitor_tick(*app_);
    EXPECT_EQ(state_->active_sampler_count(), 2u);
    EXPECT_TRUE(state_->has_sampler(a) && state_->has_sampler(c));
    EXPECT_FALSE(state_->has_sampler(b));

    // Locking forgets tasks, reports and streaks; upkeep and full-probe times stay.
    state_->remember_probe(a, ProbeReport{});
    state_->update_streak(a, "cpu", true, 1);
    state_->set_last_upkeep(a, 123);
    // Answers yes and stamps the time 1000, which the check at 1100 after locking depends on.
    ASSERT_TRUE(state_->full_probe_due(a, 1000));
    ASSERT_TRUE(vault_->clear_key().has_value());
    monitor_tick(*app_);
    EXPECT_EQ(state_->active_sampler_count(), 0u);
    EXPECT_FALSE(state_->previous_probe(a));
    // The streak had fired, so it would answer Recovered had it outlived the lock.
    EXPECT_EQ(state_->update_streak(a, "cpu", false, 1), StreakOutcome::Unchanged);
    EXPECT_EQ(state_->last_upkeep(a), 123);
    EXPECT_FALSE(state_->full_probe_due(a, 1100));

    // Joins in before the call count is read, so no sampler is left that could still change it.
    state_->shutdown();
    EXPECT_EQ(calls_, 0);  // no task got past its start delay
}

TEST_F(Scheduler, StartingTwiceRunsOneLoop) {
    auto clock = std::make_shared<FakeClock>();
    clock->set_hold(true);
    make_app(clock, fake_round());
    start_monitor_loop(*app_);
    start_monitor_loop(*app_);
    // The held clock parks the loop in its first wait, so one loop leaves exactly one entry of 15
    // seconds. A second loop would add its own.
    clock->wait_for_sleeps(1);
    state_->shutdown();
    EXPECT_EQ(clock->sleeps(), std::vector<std::int64_t>{15});
}

}  // namespace
}  // namespace zorva::monitor
