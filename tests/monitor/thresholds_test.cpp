// Threshold alerts: each condition fires once when its streak reaches its length and clears with
// one informational event; the disk warning waits for a round where the critical key stays put.
#include "monitor/thresholds.hpp"

#include "common/json.hpp"
#include "db/monitor_history.hpp"
#include "monitor/events.hpp"
#include "monitor/monitor_commands.hpp"
#include "monitor_fixture.hpp"

namespace zorva::monitor {
namespace {

struct Raised {
    std::string severity;
    std::string title;
    std::string detail;
    bool operator==(const Raised&) const = default;
};

// googletest prints a failed comparison through this operator; without it a mismatch would show up
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const Raised& r) {
    return os << r.severity << " | " << r.title << " | " << r.detail;
}

// Used space is pct * 10 out of 1000 KB, cut to a whole number, so 93.26 gives 932 KB.
Snapshot disks(std::vector<std::pair<std::string, double>> mounts) {
    Snapshot s;
    for (auto& [mount, pct] : mounts)
        s.disks.push_back({mount, static_cast<std::int64_t>(pct * 10), 1000, pct});
    return s;
}

class Thresholds : public testing::MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        make_app();
        vm_.vm_id = add_vm("web-1");
        vm_.name = "web-1";
    }

    // One round; the threshold events it raised, in order.
    std::vector<Raised> round(const Snapshot& s) {
        // The streaks outlast this call, so consecutive rounds in a test build on each other until
        // forget_vm clears them.
        check_thresholds(*app_, vm_, s);
        std::vector<Raised> out;
        for (auto& [name, payload] : sink_->take()) {
            if (name != MONITOR_EVENT) continue;
            auto ev = Json::parse(payload);
            EXPECT_EQ(ev["kind"], "threshold");
            out.push_back({ev["severity"], ev["title"], ev["detail"]});
        }
        return out;
    }

    db::MonitoredVm vm_;
};

// At 95 the critical alert comes first and the warning one round later. Going down works the same
// way: at 50 the critical alert clears first and the warning in the next round, while at 85 the
// warning stays raised and adds no event. Both limits are inclusive, so exactly 80 and exactly 90
// fire.
TEST_F(Thresholds, DiskSequences) {
    using R = std::vector<Raised>;
    const Raised crit95{"critical", "web-1: disk / at 95%",
                        "/ is 95.0% full (950 KB of 1000 KB used)"};
    const Raised warn95{"warning", "web-1: disk / at 95%", "/ is 95.0% full"};
    const Raised crit_back{"info", "web-1: disk / back below 90%", ""};
    const Raised warn_back{"info", "web-1: disk / back below 80%", ""};
    struct Case {
        const char* name;
        std::vector<double> pcts;
        std::vector<R> raised;  // per round
    } cases[] = {
        {"jump, then the warning follows", {50, 95, 95}, {{}, {crit95}, {warn95}}},
        {"down to warning level leaves the warning alone",
         {95, 95, 85, 85},
         {{crit95}, {warn95}, {crit_back}, {}}},
        {"down to normal clears critical, then warning",
         {95, 95, 50, 50, 50},
         {{crit95}, {warn95}, {crit_back}, {warn_back}, {}}},
        {"exactly at the limits",
         {80, 90},
         {{{"warning", "web-1: disk / at 80%", "/ is 80.0% full"}},
          {{"critical", "web-1: disk / at 90%", "/ is 90.0% full (900 KB of 1000 KB used)"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case ends with both alerts raised; without this reset the next case would
        // start at 95 and see no new event.
        state_->forget_vm(vm_.vm_id);
        for (std::size_t i = 0; i < c.pcts.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(round(disks({{"/", c.pcts[i]}})), c.raised[i]);
        }
    }
}

TEST_F(Thresholds, FullestDiskIsTheLaterOfEqualOnes) {
    // Both 93.26 entries tie, so the later one, /var, is named. The title rounds to 93%, the
    // detail to 93.3%, and the warning is held back in this first round.
    auto raised = round(disks({{"/", 20}, {"/data", 93.26}, {"/var", 93.26}, {"/boot", 40}}));
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], (Raised{"critical", "web-1: disk /var at 93%",
                                 "/var is 93.3% full (932 KB of 1000 KB used)"}));
}

TEST_F(Thresholds, MissingFiguresRaiseNothingAndKeepTheirStreaks) {
    Snapshot hot = disks({{"/", 95}});
    hot.mem_used_kb = 950;
    hot.mem_total_kb = 1000;
    hot.cpu_pct = 99;
    round(hot);
    round(hot);
    round(hot);  // all three fired by now
    Snapshot none;
    none.mem_used_kb = 10;
    // A total of zero is treated like an unset one: no percentage is worked out, so memory neither
    // fires nor recovers.
    none.mem_total_kb = 0;
    EXPECT_TRUE(round(none).empty());
    none.mem_total_kb.reset();
    EXPECT_TRUE(round(none).empty());
    // The held streaks recover on the next round with figures.
    Snapshot calm = disks({{"/", 10}});
    calm.mem_used_kb = 10;
    calm.mem_total_kb = 1000;
    calm.cpu_pct = 1;
    // The disk warning is still raised here and gets no event, because it waits for a round in
    // which the critical alert does not change.
    EXPECT_EQ(round(calm), (std::vector<Raised>{{"info", "web-1: disk / back below 90%", ""},
                                                {"info", "web-1: memory back below 90%", ""},
                                                {"info", "web-1: CPU back to normal", ""}}));
}

TEST_F(Thresholds, MemoryFiresOnTheSecondRoundAtOrAboveTheLimit) {
    Snapshot s;
    s.mem_used_kb = 900;
    s.mem_total_kb = 1000;  // exactly 90%
    EXPECT_TRUE(round(s).empty());
    EXPECT_EQ(round(s), (std::vector<Raised>{{"warning", "web-1: memory at 90%",
                                              "Available memory has been below 10% for 2 polls"}}));
    // The condition still holds, but an alert that has fired stays silent until it clears.
    EXPECT_TRUE(round(s).empty());

    state_->forget_vm(vm_.vm_id);
    // 955 of 1000 KB is 95.5%, shown as 96%, and the 41.6 of the top process is shown as 42%.
    s.mem_used_kb = 955;
    s.procs_mem = {{0.5, 41.6, "java -jar app.jar"}, {0.1, 3.0, "sshd"}};
    round(s);
    EXPECT_EQ(round(s),
              (std::vector<Raised>{{"warning", "web-1: memory at 96%",
                                    "Available memory has been below 10% for 2 polls — top: java "
                                    "-jar app.jar (42% mem)"}}));
}

TEST_F(Thresholds, CpuNeedsThreeRoundsInARow) {
    Snapshot s;
    s.procs = {{97.4, 1.0, "stress --cpu 4"}};
    // The 50 breaks the streak at two, so counting restarts and only the sixth round is the third
    // in a row. The dip raises no recovery event either, as nothing had fired.
    const std::vector<double> cpu{95, 95, 50, 95, 95, 95};
    for (std::size_t i = 0; i < cpu.size(); ++i) {
        s.cpu_pct = cpu[i];
        auto raised = round(s);
        if (i + 1 < cpu.size()) {
            EXPECT_TRUE(raised.empty()) << i;
        } else {
            EXPECT_EQ(raised, (std::vector<Raised>{{"warning", "web-1: CPU at 95%",
                                                    "Top process: stress --cpu 4 (97% CPU)"}}));
        }
    }
    state_->forget_vm(vm_.vm_id);
    // cpu_pct is still 95 from the loop; with no process list the alert fires all the same, with
    // an empty detail.
    s.procs.clear();
    round(s);
    round(s);
    EXPECT_EQ(round(s), (std::vector<Raised>{{"warning", "web-1: CPU at 95%", ""}}));
}

TEST_F(Thresholds, StoredThresholdsApplyFromTheNextRound) {
    EXPECT_EQ(round(disks({{"/", 85}})).size(), 1u);  // warning at the default 80
    // The first two values are the disk warning and critical levels. 85 is now under 86, so the
    // raised warning clears and its text names the new level.
    auto saved = monitor_set_thresholds(*db_, {86, 88, 90, 90, 7});
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(round(disks({{"/", 85}})),
              (std::vector<Raised>{{"info", "web-1: disk / back below 86%", ""}}));
    EXPECT_EQ(round(disks({{"/", 88}}))[0].severity, "critical");
}

TEST_F(Thresholds, CommandsStoreNormalisedAndAnswerWhatIsStored) {
    auto initial = monitor_thresholds(*db_);
    ASSERT_TRUE(initial.has_value());
    EXPECT_EQ(*initial, db::Thresholds{});
    // Out-of-range values take their defaults; the critical level is raised to the warning one.
    auto saved = monitor_set_thresholds(*db_, {95, 70, 0, 101, 400});
    ASSERT_TRUE(saved.has_value()) << saved.error();
    const db::Thresholds expected{95, 95, 90, 90, 7};
    EXPECT_EQ(*saved, expected);
    // Reading back shows that the corrected values were stored, not just returned.
    EXPECT_EQ(monitor_thresholds(*db_).value(), expected);
}

}  // namespace
}  // namespace zorva::monitor
