// The login watch over rounds of SSH authentication text: only lines after the stored cursor
// count; alerts that need history stay silent on a machine's first round; brute-force bursts
// are debounced per address; the summary answers from the stored text.
#include "monitor/login_watch.hpp"

#include <fmt/format.h>

#include "common/json.hpp"
#include "db/monitor_events.hpp"
#include "db/store_fixture.hpp"
#include "monitor/events.hpp"
#include "monitor/json_forms.hpp"
#include "monitor_fixture.hpp"

namespace zorva::monitor {
namespace {

// Plays SSH log text to check_logins round by round and compares the events raised and the rows
// left in the store. Tests append lines to tail_, and round() sends the end of that growing log as
// one report, so old lines come along again and the stored cursor has to separate them from new
// ones. Several tests spend their first round on known logins, because alerts that need history
// are silent until then. Triggers make chosen writes fail, and the last test reads the stored text
// back through login_summary.
struct Raised {
    std::string severity;
    std::string title;
    std::string detail;
    bool operator==(const Raised&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Raised& r) {
    return os << r.severity << " | " << r.title << " | " << r.detail;
}

// Keeps the log and the port counter across rounds; the report itself is built anew for each
// round.
class LoginWatch : public testing::MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        make_app();
        vm_.vm_id = add_vm("web-1");
        vm_.name = "web-1";
    }

    // Journal lines, each unique through its port.
    std::string accepted(const std::string& user, const std::string& ip,
                         const std::string& time = "2026-12-16T10:00:00+0000") {
        // The cursor is the text of the last line read, so two identical lines would make its
        // place in the log ambiguous. The rising port prevents that.
        return fmt::format("{} web1 sshd[1]: Accepted password for {} from {} port {} ssh2", time,
                           user, ip, ++port_);
    }
    std::string failed(const std::string& ip) {
        return fmt::format(
            "2026-12-16T10:00:01+0000 web1 sshd[2]: Failed password for invalid user admin from "
            "{} port {} ssh2",
            ip, ++port_);
    }
    void add(const std::string& line) { tail_.push_back(line); }
    void fail_from(const std::string& ip, int times) {
        for (int i = 0; i < times; ++i) add(failed(ip));
    }

    // One round over the last 200 lines of the tail so far; the events it raised.
    std::vector<Raised> round(std::optional<std::string> banned = std::nullopt) {
        ProbeReport report;
        std::string text;
        // The size is unsigned, so subtracting 200 from a shorter log would wrap around; such a
        // log is sent from its start.
        std::size_t from = tail_.size() > 200 ? tail_.size() - 200 : 0;
        for (std::size_t i = from; i < tail_.size(); ++i) text += tail_[i] + "\n";
        report.auth_log = text;
        // Without a value the report carries no ban list, which differs from an empty one.
        report.fail2ban_banned = std::move(banned);
        auto r = check_logins(*app_, vm_, report);
        EXPECT_TRUE(r.has_value()) << r.error().text();
        std::vector<Raised> out;
        for (auto& [name, payload] : sink_->take()) {
            // The count message that follows each event is skipped.
            if (name != MONITOR_EVENT) continue;
            auto ev = Json::parse(payload);
            EXPECT_EQ(ev["kind"], "login");
            out.push_back({ev["severity"], ev["title"], ev["detail"]});
        }
        return out;
    }
    // The watch keeps its state as fingerprints of the machine: "auth_cursor" for the last line
    // read, "auth_recent" for the log text and "auth_banned" for the ban list.
    std::optional<std::string> fingerprint(const std::string& kind) {
        return db::fingerprint_get(*db_, vm_.vm_id, kind).value();
    }

    db::MonitoredVm vm_;
    std::vector<std::string> tail_;
    int port_ = 40000;
};

const std::string BRUTE_DETAIL =
    "Consider blocking the address, or installing fail2ban if it is not already running.";

// Root's login from an unseen network and alice's login after five failures would both raise
// alerts later on. Here there is no history yet, so only the address with 20 failures is reported.
TEST_F(LoginWatch, FirstRoundRecordsSightingsAndOnlyBruteForceSpeaks) {
    add(accepted("root", "203.0.113.5"));
    fail_from("198.51.100.7", 20);
    fail_from("192.0.2.9", 5);
    add(accepted("alice", "192.0.2.9"));
    EXPECT_EQ(round("192.0.2.44"),
              (std::vector<Raised>{
                  {"warning", "web-1: 20 failed logins from 198.51.100.7", BRUTE_DETAIL}}));
    auto sources = db::login_sources_for_vm(*db_, vm_.vm_id).value();
    // Only accepted logins are recorded as sources: root's and alice's, not the address that
    // merely failed.
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(fingerprint("auth_cursor"), tail_.back());
    EXPECT_EQ(fingerprint("auth_banned"), "192.0.2.44");
    const auto recent = fingerprint("auth_recent");
    ASSERT_TRUE(recent);
    EXPECT_TRUE(recent->starts_with(tail_.front()));

    // The same tail again: nothing new, nothing written, nothing raised.
    db::testing::exec(*db_,
                      "CREATE TRIGGER no_writes BEFORE UPDATE ON vm_fingerprints BEGIN SELECT "
                      "RAISE(ABORT, 'written'); END; CREATE TRIGGER no_sightings BEFORE UPDATE ON "
                      "vm_login_sources BEGIN SELECT RAISE(ABORT, 'counted'); END;");
    EXPECT_TRUE(round().empty());
}

TEST_F(LoginWatch, FirstLoginsFromNewNetworksWithBusinessHours) {
    // This round gives the machine its history; without it the logins below would stay silent.
    add(accepted("deploy", "192.0.2.10"));
    ASSERT_TRUE(round().empty());

    add(accepted("root", "203.0.113.5", "2026-12-16T06:59:00+0000"));
    add(accepted("root", "203.0.113.77"));  // same /24: already seen in this batch
    // The address is new but its /24 is known for deploy from the first round, so nothing is
    // raised.
    add(accepted("deploy", "192.0.2.200"));
    EXPECT_EQ(round(),
              (std::vector<Raised>{{"critical", "web-1: first login as root from 203.0.113.0/24",
                                    "root authenticated by password from 203.0.113.5 at "
                                    "2026-12-16T06:59:00+0000 (outside business hours)"}}));

    // The hours from 7 up to and including 19 count as business hours: 06:59 is outside, 07:00 and
    // 19:59:59 are inside, 20:00 is outside. A time whose hour cannot be read is not marked as
    // outside.
    struct Case {
        const char* time;
        bool outside;
    } cases[] = {
        {"2026-12-16T06:59:00+0000", true},  {"2026-12-16T07:00:00+0000", false},
        {"2026-12-16T19:59:59+0000", false}, {"2026-12-16T20:00:00+0000", true},
        {"Dec 16 06:59:00", true},           {"Dec 16 20:00:00", true},
        {"Dec 16 07:00:00", false},          {"Dec 16 xx:00:00", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string user = "u" + std::to_string(++n);
        add(accepted(user, "10.0." + std::to_string(n) + ".1", c.time));
        auto events = round();
        ASSERT_EQ(events.size(), 1u) << c.time;
        // Other users get a warning, whereas the first login as root above is critical.
        EXPECT_EQ(events[0].severity, "warning");
        EXPECT_EQ(events[0].title,
                  "web-1: first login as " + user + " from 10.0." + std::to_string(n) + ".0/24");
        EXPECT_EQ(events[0].detail.ends_with(" (outside business hours)"), c.outside) << c.time;
        EXPECT_TRUE(events[0].detail.find(std::string(" at ") + c.time) != std::string::npos)
            << events[0].detail;
    }
}

TEST_F(LoginWatch, BruteForceFiresOnceAndClearsWhenTheBurstEnds) {
    const std::string ip = "198.51.100.7";
    // Failures are counted per round, not added up: 19 and then 20 report 20, not 39. The 25 that
    // follow stay silent because the alert is already active, and the first 3 afterwards end it
    // with a single "info".
    struct Step {
        int failures;
        std::vector<Raised> raised;
    } steps[] = {
        {19, {}},
        {20, {{"warning", "web-1: 20 failed logins from 198.51.100.7", BRUTE_DETAIL}}},
        {25, {}},
        {0, {}},  // a batch without failures from it leaves the streak as it is
        {3, {{"info", "web-1: failed logins from 198.51.100.7 have stopped", ""}}},
        {3, {}},
    };
    add(accepted("deploy", "192.0.2.10"));
    ASSERT_TRUE(round().empty());
    for (const auto& s : steps) {
        fail_from(ip, s.failures);
        // A login from a known network gives each round at least one new line, so the step with no
        // failures still has a batch to look at.
        add(accepted("deploy", "192.0.2.10"));
        EXPECT_EQ(round(), s.raised) << s.failures << " failures";
    }
}

TEST_F(LoginWatch, LoginAfterFailuresCountsTheWholeBatch) {
    // Both users log in once beforehand, so their networks are known and no first-login event
    // mixes with the result below.
    add(accepted("alice", "203.0.113.9"));
    add(accepted("bob", "198.51.100.3"));
    ASSERT_TRUE(round().empty());

    // Five failures, two of them after the login: a compromise alert.
    fail_from("203.0.113.9", 3);
    // The alert counts failures before and after the login in the same batch, 3 + 2 = 5, and
    // quotes the time of the login.
    add(accepted("alice", "203.0.113.9", "2026-12-16T12:00:00+0000"));
    fail_from("203.0.113.9", 2);
    // Four: nothing.
    fail_from("198.51.100.3", 4);
    add(accepted("bob", "198.51.100.3"));
    EXPECT_EQ(round(),
              (std::vector<Raised>{
                  {"critical", "web-1: alice logged in from 203.0.113.9 after 5 failed attempts",
                   "Authenticated by password at 2026-12-16T12:00:00+0000. Treat this as a "
                   "compromised account until proven otherwise."}}));
}

TEST_F(LoginWatch, AFailedCursorWriteCountsTheLinesAgain) {
    add(accepted("deploy", "192.0.2.10"));
    ASSERT_TRUE(round().empty());
    add(accepted("root", "203.0.113.5"));
    // Only the cursor write fails; sightings and other fingerprints can still be written.
    db::testing::exec(*db_,
                      "CREATE TRIGGER cursor_fail BEFORE UPDATE ON vm_fingerprints WHEN NEW.kind = "
                      "'auth_cursor' BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    // Built by hand because round() expects the check to succeed.
    ProbeReport report;
    report.auth_log = tail_[0] + "\n" + tail_[1] + "\n";
    EXPECT_FALSE(check_logins(*app_, vm_, report).has_value());
    EXPECT_EQ(sink_->take().size(), 2u);  // the first-login event and its count
    db::testing::exec(*db_, "DROP TRIGGER cursor_fail");
    // The same lines again: counted again, but the sighting is no longer a first one.
    EXPECT_TRUE(round().empty());
    auto sources = db::login_sources_for_vm(*db_, vm_.vm_id).value();
    for (const auto& s : sources)
        if (s.username == "root") {
            // One hit from the round that failed and one from the repeat: lines read again are
            // counted again.
            EXPECT_EQ(s.hits, 2);
        }
    EXPECT_EQ(fingerprint("auth_cursor"), tail_.back());
}

TEST_F(LoginWatch, SummaryFromTheStoredText) {
    auto empty = login_summary(*db_, vm_.vm_id);
    ASSERT_TRUE(empty.has_value());
    // With nothing stored the summary is still a success, and its lists are empty arrays, not
    // null.
    EXPECT_EQ(json_text(*empty), R"({"accepted":[],"failedByIp":[],"totalFailed":0,"banned":[]})");

    fail_from("203.0.113.9", 2);
    add(accepted("alice", "192.0.2.1", "2026-12-16T08:00:00+0000"));
    fail_from("198.51.100.7", 2);
    fail_from("192.0.2.250", 3);
    add(accepted("bob", "192.0.2.2", "Dec 16 09:30:00"));
    // Seven failures spread over three addresses stay below the brute-force limit, and as a first
    // round it raises no login alerts either.
    ASSERT_EQ(round().size(), 0u);
    auto s = login_summary(*db_, vm_.vm_id);
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->accepted.size(), 2u);
    EXPECT_EQ(s->accepted[0].user, "bob");  // newest first
    EXPECT_EQ(s->accepted[1].user, "alice");
    EXPECT_EQ(s->failed_by_ip, (std::vector<std::pair<std::string, std::uint64_t>>{
                                   {"192.0.2.250", 3}, {"198.51.100.7", 2}, {"203.0.113.9", 2}}));
    EXPECT_EQ(s->total_failed, 7u);
    EXPECT_TRUE(s->banned.empty());

    // Writes the ban list directly, with a tab and a newline, to show that either one separates
    // addresses when the summary reads it.
    ASSERT_TRUE(
        db::fingerprint_put(*db_, vm_.vm_id, "auth_banned", "1.2.3.4\t5.6.7.8\n").has_value());
    EXPECT_EQ(login_summary(*db_, vm_.vm_id)->banned,
              (std::vector<std::string>{"1.2.3.4", "5.6.7.8"}));
}

}  // namespace
}  // namespace zorva::monitor
