// Score recording: the first recording sets silent baselines, then each change of a judged
// check's status raises one "security" event, and every recording pushes "security-sample".
#include "monitor/security_record.hpp"

#include "common/json.hpp"
#include "monitor/events.hpp"
#include "db/monitor_events.hpp"
#include "monitor_fixture.hpp"

namespace zorva::monitor {
namespace {

using enum CheckStatus;
using enum CheckCategory;

TEST(SecurityStatusChange, Transitions) {
    // An empty change means that no event is due; otherwise the pair holds the severity and the
    // words that follow the check's label in the title.
    struct Case {
        CheckCategory category;
        const char* baseline;
        CheckStatus status;
        std::optional<std::pair<std::string, std::string>> change;
    } cases[] = {
        {Access, "pass", Warn, {{"warning", "is now warn"}}},
        {Access, "warn", Fail, {{"critical", "is now fail"}}},
        {Network, "pass", Fail, {{"warning", "is now fail"}}},
        {Patching, "fail", Warn, {{"info", "improved to warn"}}},
        {Hardening, "warn", Pass, {{"info", "recovered"}}},
        {Access, "fail", Pass, {{"info", "recovered"}}},
        {Access, "garbage", Pass, {{"info", "recovered"}}},
        {Access, "garbage", Fail, {{"critical", "is now fail"}}},
        {Integrity, "warn", Warn, std::nullopt},
    };
    // A worse status is a warning, raised to critical when an Access check fails, as the Access
    // and Network rows show. Improvements are info, worded "recovered" only on reaching pass. An
    // unreadable baseline still allows a change both ways: to pass it recovers, to fail it is
    // reported as failing.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.baseline) + " -> " + std::string(check_status_text(c.status)));
        auto got = security_status_change(c.category, c.baseline, c.status);
        // Stops on a mismatch, because the comparison below dereferences the expected change.
        ASSERT_EQ(got.has_value(), c.change.has_value());
        if (got) {
            EXPECT_EQ(std::make_pair(got->severity, got->change), *c.change);
        }
    }
    EXPECT_EQ(security_check_label("firewall_active"), "the firewall");
    EXPECT_EQ(security_check_label("nope"), "a security check");
}

class RecordSecurityScore : public testing::MonitorTest {
  protected:
    void SetUp() override {
        // The base fixture is set up first, as make_app and add_vm build on it. The name set here
        // becomes the "web-1: " prefix of the event titles.
        MonitorTest::SetUp();
        make_app();
        vm_.vm_id = add_vm("web-1");
        vm_.name = "web-1";
    }

    // One recording: the security event titles it raised and whether a sample was pushed.
    std::vector<std::string> record() {
        record_security_score(*app_, vm_);
        std::vector<std::string> titles;
        bool sampled = false;
        // Taking the events also empties the sink, so each call sees just the ones its own
        // recording pushed.
        for (auto& [name, payload] : sink_->take()) {
            if (name == MONITOR_EVENT) {
                auto ev = Json::parse(payload);
                EXPECT_EQ(ev["kind"], "security");
                // Severity and title are joined into one string so that a single list comparison
                // checks both, along with the order of the events.
                titles.push_back(std::string(ev["severity"]) + " " + std::string(ev["title"]));
            }
            if (name == SECURITY_SAMPLE_EVENT) {
                sampled = true;
                auto s = Json::parse(payload);
                EXPECT_EQ(s["vmId"], vm_.vm_id);
                // The sample carries all 18 checks even when some have an unknown status or are
                // ignored.
                EXPECT_EQ(s["checks"].size(), 18u);
            }
        }
        // A recording without status changes must still push its sample.
        EXPECT_TRUE(sampled);
        return titles;
    }

    void put(const char* kind, const char* value) {
        // Storing a kind again replaces its value, which is how the test below moves a check from
        // one status to another.
        ASSERT_TRUE(db::fingerprint_put(*db_, vm_.vm_id, kind, value).has_value());
    }

    db::MonitoredVm vm_;
};

TEST_F(RecordSecurityScore, BaselinesThenOneEventPerChange) {
    // Two probe facts are enough to judge two checks; those without facts, such as password login,
    // stay unknown.
    put("sec_root_login", "no");
    put("sec_firewall", "Status: active");
    EXPECT_TRUE(record().empty());  // first recording: silent baselines
    EXPECT_EQ(db::fingerprint_get(*db_, vm_.vm_id, "sec_status:ssh_root_login").value(), "pass");
    // The read itself succeeds and finds no row. Storing a baseline for an unknown check would
    // turn its first real result into a change.
    EXPECT_EQ(db::fingerprint_get(*db_, vm_.vm_id, "sec_status:ssh_password_auth").value(),
              std::nullopt);  // unknown: no baseline
    auto history = db::security_scores_since(*db_, vm_.vm_id, "2000-01-01T00:00:00Z");
    ASSERT_TRUE(history.has_value());
    EXPECT_EQ(history->size(), 1u);

    put("sec_root_login", "yes");
    put("sec_firewall", "Chain INPUT (policy ACCEPT)");
    // Both checks leave pass, but root login belongs to the access checks and fails, hence
    // critical, while the firewall only drops to warn.
    EXPECT_EQ(record(), (std::vector<std::string>{"critical web-1: root login over SSH is now fail",
                                                  "warning web-1: the firewall is now warn"}));
    // The events just raised are open alerts at the next recording: one event, not one a round.
    EXPECT_EQ(record(), (std::vector<std::string>{"warning web-1: open alerts is now fail"}));
    put("sec_firewall", "Status: active");
    // Root login and open alerts are still failing, but their baselines already say so and they
    // are not reported again.
    EXPECT_EQ(record(), (std::vector<std::string>{"info web-1: the firewall recovered"}));
    EXPECT_TRUE(record().empty());  // same statuses: nothing

    // Ignored: no events, baseline kept; released: a fresh silent baseline even though failing.
    ASSERT_TRUE(db::security_override_upsert(*db_, vm_.vm_id, "ssh_root_login", "").has_value());
    // While ignored, the check would now pass. No recovery is raised and the stored baseline stays
    // at fail, as the next lines verify.
    put("sec_root_login", "no");
    EXPECT_TRUE(record().empty());
    EXPECT_EQ(db::fingerprint_get(*db_, vm_.vm_id, "sec_status:ssh_root_login").value(), "fail");
    put("sec_root_login", "yes");
    ASSERT_TRUE(db::security_override_delete(*db_, vm_.vm_id, "ssh_root_login").has_value());
    // Releasing a check takes both deletions: the override, so that it is judged again, and the
    // old baseline, so that the next recording stores a new one silently instead of comparing with
    // a status from before the check was ignored.
    ASSERT_TRUE(db::fingerprint_delete(*db_, vm_.vm_id, "sec_status:ssh_root_login").has_value());
    EXPECT_TRUE(record().empty());
}

}  // namespace
}  // namespace zorva::monitor
