// The monitoring commands on a real store: clamps and defaults, switching a machine's monitoring
// on and off with its sampler, acknowledging events, and the security overrides' effect.
#include "monitor/monitor_commands.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <map>

#include "common/time.hpp"
#include "db/monitor_events.hpp"
#include "monitor/events.hpp"
#include "monitor/scheduler.hpp"
#include "monitor/security_record.hpp"
#include "monitor_fixture.hpp"

namespace zorva::monitor {
namespace {

// Runs the monitoring commands against an SQLite store in a temporary directory and checks what
// they return as well as what they leave in the store, the sampler state and the event sink. SetUp
// builds a context with no clock or round of its own and adds one machine, whose id the tests read
// from vm_. Rows go in through the store's own operations where those will do, and otherwise as
// plain SQL over a second connection. The sampler test shuts the state down and calls make_app
// again, after which state_ and app_ stand for the new context.
class MonitorCommands : public testing::MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        make_app();
        vm_ = add_vm("web-1");
    }

    // Statements the store's own operations never write (many rows at once, a broken row).
    void raw(const std::string& sql) {
        sqlite3* c = nullptr;
        // A failed ASSERT leaves only this helper; the calling test records the failure and goes
        // on.
        ASSERT_EQ(sqlite3_open((dir_ / "zorva.db").c_str(), &c), SQLITE_OK);
        // The store has its own connection to the same file, so this one waits up to 30 seconds
        // for a lock instead of failing at once as busy.
        sqlite3_busy_timeout(c, 30000);
        char* msg = nullptr;
        int rc = sqlite3_exec(c, sql.c_str(), nullptr, nullptr, &msg);
        // msg stays null on success, hence the guard; sqlite3_free below accepts null.
        EXPECT_EQ(rc, SQLITE_OK) << (msg ? msg : "") << "\n" << sql;
        sqlite3_free(msg);
        sqlite3_close(c);
    }

    // Accepts fractions, so 0.5 becomes 1800 seconds. It reads the real clock because the history
    // commands take a span in hours and no start time, which means rows must be placed relative to
    // now.
    std::string hours_ago(double hours) {
        return format_utc(std::chrono::system_clock::now() -
                          std::chrono::seconds(static_cast<std::int64_t>(hours * 3600)));
    }

    // Sets just the machine and the time, and leaves the other columns at the defaults of
    // MetricSample, since the callers compare only counts and timestamps.
    void add_sample(std::int64_t vm, const std::string& ts) {
        db::MetricSample s;
        s.vm_id = vm;
        s.ts = ts;
        ASSERT_TRUE(db::sample_insert(*db_, s).has_value());
    }

    // take() empties the sink, so events with other names are dropped here as well, and the next
    // call sees only what was emitted in between.
    std::vector<std::string> count_events() {
        std::vector<std::string> counts;
        for (auto& [name, payload] : sink_->take())
            if (name == MONITOR_EVENT_COUNT) counts.push_back(payload);
        return counts;
    }

    std::int64_t vm_ = 0;
};

TEST_F(MonitorCommands, ClampsAndDefaults) {
    // 1001 events, and samples and score points at 0.5, 2, 335 and 337 hours back.
    raw(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001) "
        "INSERT INTO vm_events (vm_id, ts, kind, severity, title) "
        "SELECT {}, '2026-01-01T00:00:00Z', 'threshold', 'warning', 'e' || i FROM n",
        vm_));
    // Each age stands well away from the edges tested below (1, 3 and 336 hours), so the time the
    // test itself takes can't move a row across one.
    for (double h : {0.5, 2.0, 335.0, 337.0}) {
        add_sample(vm_, hours_ago(h));
        raw(
            fmt::format("INSERT INTO security_score_history (vm_id, ts, overall_pct, evaluated, "
                        "total) VALUES ({}, '{}', 50, 1, 18)",
                        vm_, hours_ago(h)));
    }
    // Shared by both tables. Only the events table may leave arg empty, because the hours loop
    // dereferences it.
    struct Case {
        const char* what;
        std::optional<std::int64_t> arg;
        std::size_t answered;
    } events[] = {
        {"limit 0", 0, 1},
        {"limit -5", -5, 1},
        {"limit 1", 1, 1},
        {"limit 5000", 5000, 1000},
        {"no limit", std::nullopt, 200},
    };
    // One row more than 1000 is stored, so an answer of 1000 comes from the clamp and not from
    // running out of rows.
    for (const auto& c : events) {
        SCOPED_TRACE(c.what);
        auto got = monitor_events(*db_, c.arg, std::nullopt);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(got->size(), c.answered);
    }
    // 0 and -3 answer like 1 hour, which holds just the row at 0.5. 1000 hours answers three rows
    // because the span is cut to 336: 0.5, 2 and 335 are inside, 337 is not. Uncut, it would give
    // four.
    Case hours[] = {
        {"hours 0", 0, 1}, {"hours -3", -3, 1},     {"hours 1", 1, 1},
        {"hours 3", 3, 2}, {"hours 1000", 1000, 3},
    };
    for (const auto& c : hours) {
        SCOPED_TRACE(c.what);
        auto samples = monitor_history(*db_, vm_, *c.arg);
        ASSERT_TRUE(samples.has_value()) << samples.error();
        EXPECT_EQ(samples->size(), c.answered);
        auto points = monitor_security_history(*db_, vm_, *c.arg);
        ASSERT_TRUE(points.has_value()) << points.error();
        EXPECT_EQ(points->size(), c.answered);
    }
    auto oldest_first = monitor_history(*db_, vm_, 336);
    ASSERT_EQ(oldest_first->size(), 3u);
    // Timestamps are text; in one fixed UTC format their text order is their time order.
    EXPECT_LT(oldest_first->front().ts, oldest_first->back().ts);

    // Only unacknowledged events when asked; the overview always says 14 days.
    raw("UPDATE vm_events SET acknowledged = 1 WHERE id > 3");
    EXPECT_EQ(monitor_events(*db_, 1000, true)->size(), 3u);
    // false means no filter, not "acknowledged only": that would find 998 events, whereas all 1001
    // are candidates here and the limit decides.
    EXPECT_EQ(monitor_events(*db_, 1000, false)->size(), 1000u);
    auto overview = monitor_overview(*db_, *state_);
    ASSERT_TRUE(overview.has_value()) << overview.error();
    EXPECT_EQ(overview->retention_days, 14);
    EXPECT_EQ(overview->unacknowledged_events, 3);
    EXPECT_EQ(overview->active, 0u);
    EXPECT_TRUE(overview->enabled_vm_ids.empty());
}

// The stored row and the running task change separately: enabling only writes the row and a later
// monitor_tick starts the task, while disabling does both at once.
TEST_F(MonitorCommands, SetEnabledStoresSettingsAndStartsAndStopsTheSampler) {
    // Enabling needs a credential; refused at once, nothing stored.
    auto refused = monitor_set_enabled(*app_, *db_, vm_, true, std::nullopt, 30);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "choose a credential for the monitor to log in with");
    // The outer result says that the read worked, the empty optional inside that there is no row.
    EXPECT_EQ(monitor_config(*db_, vm_).value(), std::nullopt);

    // Off without a credential stores the row, interval defaulted to 60.
    ASSERT_TRUE(monitor_set_enabled(*app_, *db_, vm_, false, std::nullopt, std::nullopt));
    auto config = monitor_config(*db_, vm_).value();
    ASSERT_TRUE(config.has_value());
    EXPECT_FALSE(config->enabled);
    EXPECT_EQ(config->credential_id, std::nullopt);
    EXPECT_EQ(config->interval_secs, 60);

    // The sampler is a real task parked in its start delay until stopped.
    auto clock = std::make_shared<testing::FakeClock>();
    // Set before a sampler can exist. Without the hold each sleep would return at once and the
    // task would run round after round.
    clock->set_hold(true);
    // TearDown shuts down only the state that state_ holds at the end, so this one is stopped
    // before make_app replaces it.
    state_->shutdown();
    // The round answers an empty snapshot, so no SSH server is needed.
    make_app(clock, [](auto&&...) -> MonitorResult<Snapshot> { return Snapshot{}; });
    // The key comes first, as add_password stores the credential through the vault.
    unlock();
    std::int64_t cred = add_password(vm_, "ops", "pw");
    ASSERT_TRUE(monitor_set_enabled(*app_, *db_, vm_, true, cred, 100000));
    EXPECT_EQ(monitor_config(*db_, vm_).value()->interval_secs, 100000);  // stored unclamped
    EXPECT_EQ(monitor_overview(*db_, *state_)->active, 0u);  // the loop's next pass starts it
    // Makes by hand the pass that finds the enabled row and starts its sampler.
    monitor_tick(*app_);
    auto on = monitor_overview(*db_, *state_).value();
    // active counts running tasks and enabled_vm_ids comes from the stored rows, so the two can
    // differ between enabling and the next pass.
    EXPECT_EQ(on.active, 1u);
    EXPECT_EQ(on.enabled_vm_ids, std::vector<std::int64_t>{vm_});

    // Switching off stops the task at once, without waiting for the loop.
    ASSERT_TRUE(monitor_set_enabled(*app_, *db_, vm_, false, cred, 60));
    auto off = monitor_overview(*db_, *state_).value();
    EXPECT_EQ(off.active, 0u);
    EXPECT_TRUE(off.enabled_vm_ids.empty());
    // Switching off keeps the row and its credential.
    EXPECT_EQ(monitor_config(*db_, vm_).value()->credential_id, cred);

    // A machine that does not exist is the store's refusal.
    EXPECT_FALSE(monitor_set_enabled(*app_, *db_, vm_ + 99, false, std::nullopt, std::nullopt));
}

TEST_F(MonitorCommands, AcknowledgeAnswersAndAnnouncesTheCount) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        auto e = db::event_insert(*db_, vm_, "threshold", "warning", "t", "");
        ASSERT_TRUE(e.has_value());
        ids.push_back(e->id);
    }
    // Starts from an empty sink, so each count_events call below sees the events of one command.
    sink_->take();
    struct Case {
        const char* what;
        std::optional<std::int64_t> id;
        std::uint64_t left;
    } cases[] = {
        {"one", ids[1], 2},
        {"the same again", ids[1], 2},
        {"an unknown id", ids[2] + 100, 2},
        {"all", std::nullopt, 0},
    };
    // The cases build on each other and their order matters: of three open events the first call
    // leaves 2, the repeat and the unknown id change nothing, and no id clears the rest.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto left = monitor_acknowledge(*app_, *db_, c.id);
        ASSERT_TRUE(left.has_value()) << left.error();
        EXPECT_EQ(*left, c.left);
        // Exactly one event per call, even when nothing changed, with the bare number as its
        // payload.
        EXPECT_EQ(count_events(), std::vector<std::string>{std::to_string(c.left)});
    }
    EXPECT_EQ(monitor_overview(*db_, *state_)->unacknowledged_events, 0);
}

TEST_F(MonitorCommands, IgnoreAndUnignoreChangeTheScore) {
    ASSERT_TRUE(db::fingerprint_put(*db_, vm_, "sec_root_login", "yes").has_value());
    ASSERT_TRUE(db::fingerprint_put(*db_, vm_, "sec_password_auth", "no").has_value());
    // The baseline row is planted by hand, so that its removal by unignore can be seen at the end.
    ASSERT_TRUE(db::fingerprint_put(*db_, vm_, "sec_status:ssh_root_login", "fail").has_value());
    // Relies on the root login check being first in the list; the assertion on its id below guards
    // that.
    auto root = [](const SecurityScore& s) { return s.checks.at(0); };
    auto before = monitor_security_score(*db_, vm_).value();
    ASSERT_EQ(root(before).id, "ssh_root_login");
    ASSERT_EQ(root(before).status, CheckStatus::Fail);

    // 600 two-byte characters: the first 500 are kept whole.
    std::string note;
    // In UTF-8 this makes 1200 bytes, and 500 characters are the first 1000 of them. A cut at 500
    // bytes would keep only 250 characters.
    for (int i = 0; i < 600; ++i) note += "é";
    ASSERT_TRUE(monitor_security_ignore(*db_, vm_, "ssh_root_login", note));
    auto ignored = monitor_security_score(*db_, vm_).value();
    EXPECT_EQ(root(ignored).status, CheckStatus::Ignored);
    EXPECT_EQ(root(ignored).ignore_note, note.substr(0, 1000));
    EXPECT_EQ(ignored.ignored, 1u);
    // Both percentages are optional and must be present before they are compared.
    ASSERT_TRUE(before.overall_pct && ignored.overall_pct);
    EXPECT_GT(*ignored.overall_pct, *before.overall_pct);

    // A second ignore replaces the note; spaces are kept as given, no note is an empty one.
    ASSERT_TRUE(monitor_security_ignore(*db_, vm_, "ssh_root_login", "   "));
    EXPECT_EQ(root(monitor_security_score(*db_, vm_).value()).ignore_note, "   ");
    ASSERT_TRUE(monitor_security_ignore(*db_, vm_, "ssh_root_login", std::nullopt));
    EXPECT_EQ(root(monitor_security_score(*db_, vm_).value()).ignore_note, "");

    // Unignoring restores the judged status and drops the stored baseline.
    ASSERT_TRUE(monitor_security_unignore(*db_, vm_, "ssh_root_login"));
    auto after = monitor_security_score(*db_, vm_).value();
    EXPECT_EQ(root(after).status, CheckStatus::Fail);
    EXPECT_EQ(after.overall_pct, before.overall_pct);
    EXPECT_EQ(db::fingerprint_get(*db_, vm_, "sec_status:ssh_root_login").value(), std::nullopt);

    // Without an override it still succeeds and still drops the baseline.
    ASSERT_TRUE(db::fingerprint_put(*db_, vm_, "sec_status:ssh_password_auth", "pass"));
    ASSERT_TRUE(monitor_security_unignore(*db_, vm_, "ssh_password_auth"));
    EXPECT_EQ(db::fingerprint_get(*db_, vm_, "sec_status:ssh_password_auth").value(), std::nullopt);
}

TEST_F(MonitorCommands, ScoreAllLeavesOutAMachineWhoseScoreFails) {
    std::int64_t broken = vm_;
    std::int64_t second = add_vm("web-2");
    std::int64_t off = add_vm("web-3");
    // Written in reverse, so that the expected order, broken before second, can't come from the
    // order in which the rows were stored.
    for (auto id : {second, broken})
        ASSERT_TRUE(db::monitor_config_upsert(*db_, id, true, std::nullopt, 60).has_value());
    ASSERT_TRUE(db::monitor_config_upsert(*db_, off, false, std::nullopt, 60).has_value());
    auto both = monitor_security_score_all(*db_).value();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].vm_id, broken);
    EXPECT_EQ(both[1].vm_id, second);

    // A stored fact of the wrong type makes that machine's score fail.
    raw(fmt::format("INSERT INTO vm_fingerprints VALUES ({}, 'sec_root_login', x'01', 'now')",
                    broken));
    auto failed = monitor_security_score(*db_, broken);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("expected text"), std::string::npos) << failed.error();
    // The single command reports the error, while the command for all machines drops that machine
    // and still succeeds.
    auto rest = monitor_security_score_all(*db_).value();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].vm_id, second);
}

TEST_F(MonitorCommands, LatestAnswersTheNewestSamplePerMachine) {
    std::int64_t other = add_vm("web-2");
    // A machine without samples is an empty answer, not an error.
    EXPECT_EQ(monitor_latest(*db_, vm_).value(), std::nullopt);
    add_sample(vm_, "2026-01-01T00:00:00Z");
    add_sample(vm_, "2026-01-01T00:01:00Z");
    // Lies between the two samples of vm_, so a mix-up between the machines would show in the
    // timestamps.
    add_sample(other, "2026-01-01T00:00:30Z");
    EXPECT_EQ(monitor_latest(*db_, vm_).value()->ts, "2026-01-01T00:01:00Z");
    auto all = monitor_latest_all(*db_).value();
    ASSERT_EQ(all.size(), 2u);
    // Keyed by machine, because the test doesn't depend on the order of the answer.
    std::map<std::int64_t, std::string> by_vm;
    for (const auto& s : all) by_vm[s.vm_id] = s.ts;
    EXPECT_EQ(by_vm[vm_], "2026-01-01T00:01:00Z");
    EXPECT_EQ(by_vm[other], "2026-01-01T00:00:30Z");
}

}  // namespace
}  // namespace zorva::monitor
