// Configuration drift: the first full round stores the baselines silently; each later change
// raises one event with the exact texts and moves the baseline; unchanged or metrics-only rounds
// write nothing.
#include "monitor/drift.hpp"

#include "common/json.hpp"
#include "db/monitor_events.hpp"
#include "db/store_fixture.hpp"
#include "monitor/events.hpp"
#include "monitor_fixture.hpp"

namespace zorva::monitor {
namespace {

// Runs check_drift on a hand-built probe report and compares the events taken from the sink and
// the baselines read back from the store. A test edits report_.watched between calls of round(),
// and its first call must be the one that stores the baselines, since only later calls can raise
// anything. SQLite triggers make chosen writes fail, either to show that a quiet round writes
// nothing or to stop the check midway. The last test needs no store and checks the detail and
// summary texts built from a LineDiff.
struct Raised {
    std::string kind;
    std::string severity;
    std::string title;
    std::string detail;
    bool operator==(const Raised&) const = default;
};

// Lets a failed comparison print the events as readable text instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Raised& r) {
    return os << r.kind << " | " << r.severity << " | " << r.title << " | " << r.detail;
}

constexpr const char* KEY_A = "/root/.ssh/authorized_keys ssh-ed25519 AAAAa ops@laptop";
constexpr const char* KEY_B = "/home/ci/.ssh/authorized_keys ssh-ed25519 AAAAb ci@runner";

// Holds one machine and one report that lives across rounds, so a test changes only the kinds it
// is about.
class Drift : public testing::MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        make_app();
        vm_.vm_id = add_vm("db-2");
        vm_.name = "db-2";
        report_.watched = {{"keys", KEY_A},
                           {"users", "alice:1000\nbob:1001\ncarol:1002"},
                           {"ports", "tcp 0.0.0.0:22\ntcp 127.0.0.1:5432"},
                           {"sudoers", "%sudo ALL=(ALL:ALL) ALL"}};
    }

    std::vector<Raised> round() {
        auto r = check_drift(*app_, vm_, report_);
        // The error text is only evaluated when the check failed, so a successful result is never
        // asked for its error.
        EXPECT_TRUE(r.has_value()) << r.error().text();
        return raised();
    }
    std::vector<Raised> raised() {
        std::vector<Raised> out;
        for (auto& [name, payload] : sink_->take()) {
            // Each event is followed by a count message under another name, which is skipped here.
            if (name != MONITOR_EVENT) continue;
            auto ev = Json::parse(payload);
            out.push_back({ev["kind"], ev["severity"], ev["title"], ev["detail"]});
        }
        return out;
    }
    // No value means that no baseline is stored for the kind; a failing read throws from value()
    // and fails the test.
    std::optional<std::string> baseline(const std::string& kind) {
        return db::fingerprint_get(*db_, vm_.vm_id, kind).value();
    }
    // Any write to the baselines fails while armed.
    void forbid_writes(bool on) {
        // A baseline can be written by an insert or an update, so both are blocked. ABORT makes
        // the statement fail, which turns a stray write into an error from check_drift.
        if (on)
            db::testing::exec(
                *db_,
                "CREATE TRIGGER no_insert BEFORE INSERT ON vm_fingerprints BEGIN SELECT "
                "RAISE(ABORT, 'baseline written'); END; CREATE TRIGGER no_update BEFORE UPDATE ON "
                "vm_fingerprints BEGIN SELECT RAISE(ABORT, 'baseline written'); END;");
        else
            db::testing::exec(*db_, "DROP TRIGGER no_insert; DROP TRIGGER no_update;");
    }

    db::MonitoredVm vm_;
    ProbeReport report_;
};

TEST_F(Drift, FirstRoundIsSilentAndEachChangeRaisesOnce) {
    EXPECT_TRUE(round().empty());
    for (const auto& [kind, text] : report_.watched) EXPECT_EQ(baseline(kind), text) << kind;

    forbid_writes(true);
    EXPECT_TRUE(round().empty());
    // This report has no watched texts at all. That must not read as if all entries had been
    // removed.
    ProbeReport metrics_only;
    EXPECT_TRUE(check_drift(*app_, vm_, metrics_only).has_value());
    EXPECT_TRUE(raised().empty());
    forbid_writes(false);

    // The new key goes in front of the old one, yet only the new key is reported, because position
    // does not matter in the comparison.
    report_.watched["keys"] = std::string(KEY_B) + "\n" + KEY_A;
    EXPECT_EQ(round(), (std::vector<Raised>{{"drift", "critical",
                                             "db-2: 1 entry(s) added to SSH authorized_keys",
                                             std::string("+ ") + KEY_B + "\n"}}));
    EXPECT_EQ(baseline("keys"), report_.watched["keys"]);
    EXPECT_TRUE(round().empty());  // reported once, not every round

    report_.watched["sudoers"] = "deploy ALL=(ALL) NOPASSWD: ALL";
    report_.watched["users"] = "alice:1000";
    // Port 5432 moves from loopback to all addresses. Whole lines are compared, so that is one
    // line added and one removed.
    report_.watched["ports"] = "tcp 0.0.0.0:22\ntcp 0.0.0.0:5432";
    // Events follow the check's own order of users, ports and sudo rules, not the order of the
    // assignments above.
    EXPECT_EQ(round(), (std::vector<Raised>{
                           {"drift", "warning", "db-2: 2 entry(s) removed from user accounts",
                            "- bob:1001\n- carol:1002\n"},
                           {"drift", "warning", "db-2: listening ports changed: 1 added, 1 removed",
                            "+ tcp 0.0.0.0:5432\n- tcp 127.0.0.1:5432\n"},
                           {"drift", "critical", "db-2: sudo rules changed: 1 added, 1 removed",
                            "+ deploy ALL=(ALL) NOPASSWD: ALL\n- %sudo ALL=(ALL:ALL) ALL\n"},
                       }));
}

// Kinds are handled one after the other, each raising its event before its baseline moves. A
// failed write therefore leaves the old baseline in place, and the same difference is found again
// in the next round.
TEST_F(Drift, AStoreFailureStopsAtTheFailingKind) {
    ASSERT_TRUE(round().empty());
    report_.watched["keys"] = KEY_B;
    report_.watched["users"] = "alice:1000";
    report_.watched["ports"] = "tcp 0.0.0.0:80";
    // The silent round has already created the rows, so the new baseline arrives as an update, and
    // only the one for users is refused.
    db::testing::exec(*db_,
                      "CREATE TRIGGER users_fail BEFORE UPDATE ON vm_fingerprints WHEN "
                      "NEW.kind = 'users' BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    auto r = check_drift(*app_, vm_, report_);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("disk full"), std::string::npos) << r.error().text();
    // Keys are done; users raised its event before its baseline failed; ports waits.
    auto events = raised();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].title, "db-2: 2 entry(s) removed from user accounts");
    EXPECT_EQ(baseline("keys"), KEY_B);
    EXPECT_EQ(baseline("ports"), "tcp 0.0.0.0:22\ntcp 127.0.0.1:5432");
}

// The limit of twenty holds for each side separately: 15 added and 10 removed make 25 lines and
// are shown in full, while 20 and 21 lose one line and get the marker.
TEST(DriftTexts, DetailKeepsTwentyLinesOfEachSide) {
    auto lines = [](const char* prefix, int n) {
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
        return out;
    };
    struct Case {
        int added, removed;
        int plus_lines, minus_lines;
        bool truncated;
        const char* summary;
    } cases[] = {
        {25, 3, 20, 3, true, "sudo rules changed: 25 added, 3 removed"},
        {15, 10, 15, 10, false, "sudo rules changed: 15 added, 10 removed"},
        {20, 21, 20, 20, true, "sudo rules changed: 20 added, 21 removed"},
        {20, 0, 20, 0, false, "20 entry(s) added to sudo rules"},
        {0, 1, 0, 1, false, "1 entry(s) removed from sudo rules"},
    };
    for (const auto& c : cases) {
        LineDiff diff{lines("new", c.added), lines("old", c.removed)};
        const std::string detail = drift_detail(diff);
        auto split = split_lines(detail);
        int plus = 0, minus = 0;
        for (auto l : split) {
            // The comparison adds 1 for a match and 0 otherwise.
            plus += l.starts_with("+ new");
            minus += l.starts_with("- old");
        }
        SCOPED_TRACE(c.summary);
        EXPECT_EQ(plus, c.plus_lines);
        EXPECT_EQ(minus, c.minus_lines);
        EXPECT_EQ(detail.ends_with("\n\u2026 (truncated)\n"), c.truncated);
        // The total rules out stray lines: 25 added and 3 removed give 20 + 3 lines and the
        // marker, 24 in all.
        EXPECT_EQ(split.size(), static_cast<std::size_t>(plus + minus + (c.truncated ? 1 : 0)));
        // A change on one side only is worded as added to or removed from; "changed" with both
        // counts is used when both sides have lines.
        EXPECT_EQ(drift_summary(diff, "sudoers"), c.summary);
    }
    // "+ " lines come first, in the diff's order.
    EXPECT_EQ(drift_detail({{"b", "a"}, {"z"}}), "+ b\n+ a\n- z\n");
}

}  // namespace
}  // namespace zorva::monitor
