// Security checks and score: one table per rule, the score arithmetic with overrides, and the
// store round trip from a round's facts to a score.
#include "monitor/security.hpp"

#include <functional>

#include "db/monitor_events.hpp"
#include "db/monitor_history.hpp"
#include "monitor_fixture.hpp"

namespace zorva::monitor {
namespace {

using enum CheckStatus;

// The line is judged by its text, and the negative forms have to be told apart from the positive
// ones they contain: "not running" holds "running" just as "inactive" holds "active". An ACCEPT
// policy on the INPUT chain earns Warn rather than Fail, and a line of no known form gives
// Unknown.
TEST(SecurityRules, Firewall) {
    struct Case {
        const char* line;
        CheckStatus status;
    } cases[] = {
        {"Status: inactive", Fail},  // contains "active" too
        {"Status: active", Pass},
        {"firewalld not running", Fail},
        {"firewalld running", Pass},
        {"Chain INPUT (policy ACCEPT)", Warn},
        {"Chain INPUT (policy DROP)", Pass},
        {"nftables: 3 rules", Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(firewall_status(c.line), c.status) << c.line;
}

// A NOPASSWD rule fails only when ALL stands there as a whole word, so "NOPASSWD: ALL, /bin/ls"
// fails while "NOPASSWD: ALLOW_ME" only warns, like the rule limited to one systemctl command.
// Letter case does not matter, the blank after the colon is optional and a CR at the line end does
// no harm. An empty baseline passes, since it holds no rule.
TEST(SecurityRules, SudoersScope) {
    struct Case {
        const char* baseline;
        CheckStatus status;
    } cases[] = {
        {"root ALL=(ALL:ALL) ALL\n%sudo ALL=(ALL:ALL) ALL", Pass},
        {"deploy ALL=(ALL) NOPASSWD: /usr/bin/systemctl restart app", Warn},
        {"root ALL=(ALL) ALL\r\n%admins ALL=(ALL) NOPASSWD: ALL\r\n", Fail},
        {"ops ALL=(ALL) nopasswd:ALL", Fail},
        {"ops ALL=(ALL) NOPASSWD: ALL, /bin/ls", Fail},
        {"ops ALL=(ALL) NOPASSWD: ALL /bin/ls", Fail},
        {"ops ALL=(ALL) NOPASSWD: ALLOW_ME", Warn},
        {"", Pass},
    };
    for (const auto& c : cases) EXPECT_EQ(sudoers_status(c.baseline), c.status) << c.baseline;
}

TEST(SecurityRules, RiskyPorts) {
    struct Case {
        const char* baseline;
        const char* exposed;
    } cases[] = {
        {"tcp 127.0.0.1:3306\ntcp 0.0.0.0:22", ""},
        {"tcp [::]:3306\ntcp 0.0.0.0:3306", "MySQL (3306)"},
        {"udp *:69\ntcp :::6379\ntcp 10.0.0.5:5432\ntcp 0.0.0.0:27017",
         "MongoDB (27017), Redis (6379), TFTP (69)"},
        {"tcp0.0.0.0:21\ntcp 0.0.0.0:2121\ntcp 0.0.0.0", ""},
        {"tcp [::1]:23\r\nudp 0.0.0.0:111\r\n", "rpcbind (111)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(risky_port_exposures(c.baseline), c.exposed) << c.baseline;
}

// Every check from a fully good machine, then one input changed per case.
SecurityInputs healthy() {
    SecurityInputs in;
    in.root_login = "no";
    in.password_auth = "no";
    in.sudoers = "root ALL=(ALL) ALL";
    in.fail2ban = "yes";
    // An empty string means the log was read and held nothing recent, which passes; an unset value
    // means it could not be read and turns auth_log_readable to Warn.
    in.auth_recent = "";
    in.firewall = "Status: active";
    in.ports = "tcp 0.0.0.0:22";
    in.updates_pending = "0";
    in.autoupdate = "yes";
    in.ntp_synced = "yes";
    in.suid = "/usr/bin/sudo\n/usr/bin/passwd";
    in.world_writable = "";
    db::MetricSample sample;
    sample.disk_max_pct = 40;
    sample.mem_used_kb = 100;
    sample.mem_total_kb = 1000;
    in.latest_sample = sample;
    // monitoring_enabled needs a row that is switched on; a disabled row and a missing one both
    // fail with the same detail.
    in.config = db::MonitorConfig{1, true, 3, 60};
    return in;
}

db::VmEvent event(const char* kind, const char* severity, const char* title) {
    db::VmEvent e;
    e.kind = kind;
    e.severity = severity;
    e.title = title;
    return e;
}

// The baseline has to pass in full first, because each case then changes one input and reads back
// one check; a baseline that already warned would blur what the change did.
TEST(SecurityChecks, EachCheckJudgesItsInput) {
    const auto base = build_security_checks(healthy());
    ASSERT_EQ(base.size(), SECURITY_CHECK_COUNT);
    for (const auto& c : base) EXPECT_EQ(c.status, Pass) << c.id << ": " << c.detail;

    // The closing newline keeps the copies apart as log lines, so failures(19) holds 19 failed
    // logins and still warns, while failures(20) reaches the limit and fails.
    const std::string failed_line =
        "May  1 08:15:00 h sshd[1]: Failed password for root from 192.0.2.7 port 22 ssh2\n";
    auto failures = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += failed_line;
        return s;
    };
    // The pending_updates text has to parse whole: "+7" is 7 and "-1" stays a negative count that
    // warns, but "3 " with its trailing blank and a 20-digit number too big for 64 bits give
    // Unknown.
    struct Case {
        const char* id;
        std::function<void(SecurityInputs&)> change;
        CheckStatus status;
        // The text rounds while the status does not: 969 of 1000 KB reads as 97%, just like 970,
        // but is judged as 96.9 and only warns.
        std::string detail;
    } cases[] = {
        {"ssh_root_login", [](auto& in) { in.root_login = "prohibit-password"; }, Warn,
         "PermitRootLogin prohibit-password"},
        {"ssh_root_login", [](auto& in) { in.root_login = "yes"; }, Fail, "PermitRootLogin yes"},
        {"ssh_root_login", [](auto& in) { in.root_login.reset(); }, Unknown,
         "sshd config not readable"},
        {"ssh_password_auth", [](auto& in) { in.password_auth = "yes"; }, Fail,
         "PasswordAuthentication yes"},
        {"sudoers_scope", [](auto& in) { in.sudoers = "%wheel ALL=(ALL) NOPASSWD: ALL"; }, Fail,
         "a rule grants NOPASSWD:ALL"},
        {"fail2ban_active", [](auto& in) { in.fail2ban = "no"; }, Warn,
         "fail2ban is not installed"},
        {"bruteforce_quiet", [&](auto& in) { in.auth_recent = failures(19); }, Warn,
         "19 recent failed login(s)"},
        {"bruteforce_quiet", [&](auto& in) { in.auth_recent = failures(20); }, Fail,
         "20 recent failed logins"},
        {"firewall_active", [](auto& in) { in.firewall = "Chain INPUT (policy ACCEPT)"; }, Warn,
         "Chain INPUT (policy ACCEPT)"},
        {"firewall_active", [](auto& in) { in.firewall = "something else"; }, Unknown,
         "something else"},
        {"risky_ports", [](auto& in) { in.ports = "tcp 0.0.0.0:6379"; }, Fail,
         "exposed to any address: Redis (6379)"},
        {"ports_stable",
         [](auto& in) {
             in.unacknowledged = {event("drift", "warning", "web-1: Listening ports changed")};
         },
         Fail, "listening ports changed since the baseline, unacknowledged"},
        {"ports_stable",
         [](auto& in) {
             // Similar wording alone is not enough: this event differs from the one above in kind,
             // severity and letter case, and ports_stable still passes.
             in.unacknowledged = {event("threshold", "info", "listening ports changed")};
         },
         Pass, "listening ports match the baseline"},
        {"pending_updates", [](auto& in) { in.updates_pending = "+7"; }, Warn,
         "7 pending update(s)"},
        {"pending_updates", [](auto& in) { in.updates_pending = "-1"; }, Warn,
         "-1 pending update(s)"},
        {"pending_updates", [](auto& in) { in.updates_pending = "20"; }, Fail,
         "20 pending updates"},
        {"pending_updates", [](auto& in) { in.updates_pending = "3 "; }, Unknown,
         "package manager not recognized"},
        {"pending_updates", [](auto& in) { in.updates_pending = "99999999999999999999"; }, Unknown,
         "package manager not recognized"},
        {"autoupdate_enabled", [](auto& in) { in.autoupdate = "no"; }, Warn,
         "automatic security updates are not configured"},
        {"disk_headroom", [](auto& in) { in.latest_sample->disk_max_pct = 80; }, Warn,
         "fullest disk at 80%"},
        {"disk_headroom", [](auto& in) { in.latest_sample->disk_max_pct = 90; }, Fail,
         "fullest disk at 90%"},
        {"disk_headroom", [](auto& in) { in.latest_sample->disk_max_pct.reset(); }, Unknown,
         "no sample yet"},
        {"memory_headroom", [](auto& in) { in.latest_sample->mem_used_kb = 970; }, Fail,
         "memory at 97%"},
        {"memory_headroom", [](auto& in) { in.latest_sample->mem_used_kb = 969; }, Warn,
         "memory at 97%"},
        {"memory_headroom", [](auto& in) { in.latest_sample->mem_total_kb = 0; }, Unknown,
         "no sample yet"},
        {"time_sync", [](auto& in) { in.ntp_synced = "no"; }, Warn, "clock is not synchronized"},
        {"suid_binaries", [](auto& in) { in.suid = ""; }, Pass, "no unexpected SUID binaries"},
        {"suid_binaries", [](auto& in) { in.suid = "/usr/bin/at"; }, Fail,
         "unexpected SUID binaries: /usr/bin/at"},
        {"suid_binaries", [](auto& in) { in.suid = "/usr/bin/zz\n\n/bin/su\n/usr/bin/sudo2"; },
         Fail, "unexpected SUID binaries: /usr/bin/zz, /usr/bin/sudo2"},
        {"world_writable", [](auto& in) { in.world_writable = " \n\t"; }, Pass,
         "no world-writable system files"},
        {"world_writable", [](auto& in) { in.world_writable = "/etc/a\n/opt/b"; }, Fail,
         "world-writable: /etc/a, /opt/b"},
        {"monitoring_enabled", [](auto& in) { in.config->enabled = false; }, Fail,
         "monitoring is off"},
        {"monitoring_enabled", [](auto& in) { in.config.reset(); }, Fail, "monitoring is off"},
        {"auth_log_readable", [](auto& in) { in.auth_recent.reset(); }, Warn,
         "authentication log is not readable — usually needs a privileged account"},
        {"open_alerts",
         [](auto& in) {
             // Counting goes by severity across kinds: a and c are warnings and b is
             // informational, so the detail says 2.
             in.unacknowledged = {event("threshold", "warning", "a"),
                                  event("threshold", "info", "b"),
                                  event("security", "warning", "c")};
         },
         Warn, "2 unacknowledged warning event(s)"},
        {"open_alerts",
         [](auto& in) {
             // A critical event decides the status, and the detail then counts the critical ones
             // alone: 1, not 2.
             in.unacknowledged = {event("threshold", "warning", "a"),
                                  event("reachability", "critical", "b")};
         },
         Fail, "1 unacknowledged critical event(s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " -> " + c.detail);
        auto in = healthy();
        c.change(in);
        auto checks = build_security_checks(in);
        auto it =
            std::find_if(checks.begin(), checks.end(), [&](const auto& k) { return k.id == c.id; });
        // This has to be an ASSERT, because the lines after it dereference the iterator.
        ASSERT_NE(it, checks.end());
        EXPECT_EQ(it->status, c.status);
        EXPECT_EQ(it->detail, c.detail);
    }
}

SecurityCheck judged(const char* id, CheckCategory category, CheckStatus status) {
    return {id, category, status, "seen", std::nullopt};
}

TEST(SecurityScoring, ArithmeticWithOverrides) {
    auto all = build_security_checks(healthy());
    // Overriding everything, an unknown id included: nothing is judged.
    std::vector<db::SecurityOverride> every;
    for (const auto& c : all) every.push_back({c.id, "accepted risk"});
    // The unknown id is dropped rather than counted: there are 19 overrides in the list, yet 18
    // checks come out as ignored.
    every.push_back({"no_such_check", "x"});
    auto ignored = all;
    mark_overrides(ignored, every);
    auto none = score_checks(7, ignored);
    EXPECT_FALSE(none.overall_pct.has_value());
    // A category with nothing judged keeps its slot but has no percentage, which is not the same
    // as 0%.
    ASSERT_EQ(none.categories.size(), 6u);
    for (const auto& c : none.categories) EXPECT_FALSE(c.pct.has_value());
    EXPECT_EQ(none.evaluated, 0u);
    EXPECT_EQ(none.ignored, 18u);
    EXPECT_EQ(none.total, 18u);
    EXPECT_EQ(none.checks[3].ignore_note, "accepted risk");
    EXPECT_EQ(none.checks[3].detail, "fail2ban is installed");  // detail kept

    using enum CheckCategory;
    // Pass counts 100, Warn 50 and Fail 0, averaged over the judged checks of a category. In the
    // second case Access is (100 + 50) / 2 = 75 at weight 25 and Network is 0 at weight 20.
    // Monitoring has only an Unknown check, so its weight is left out and the overall figure is
    // (75 * 25 + 0 * 20) / 45, about 41.67.
    struct Case {
        const char* name;
        std::vector<SecurityCheck> checks;
        std::vector<db::SecurityOverride> overrides;
        // The slots are positional: Access is 0, Network 1, Patching 2 and Integrity 5, so a new
        // order of categories in the score has to be followed here.
        std::vector<std::optional<double>> categories;
        std::optional<double> overall;
        std::uint64_t evaluated, ignored;
    } cases[] = {
        {"a failing check overridden in a category of two",
         {judged("a", Integrity, Fail), judged("b", Integrity, Pass)},
         {{"a", ""}},
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 100.0},
         100.0,
         1,
         1},
        {"weights renormalised over judged categories",
         {judged("a", Access, Pass), judged("b", Access, Warn), judged("c", Network, Fail),
          judged("d", Monitoring, Unknown)},
         {},
         {75.0, 0.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         75.0 * 25 / 45,
         3,
         0},
        {"an override applies to an unknown check",
         {judged("a", Hardening, Unknown), judged("b", Patching, Warn)},
         {{"a", "n"}},
         {std::nullopt, std::nullopt, 50.0, std::nullopt, std::nullopt, std::nullopt},
         50.0,
         1,
         1},
    };
    // The table is not const because mark_overrides rewrites the checks in place. It has to run
    // before score_checks, which is given no overrides and sees them only through the marked
    // checks.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        mark_overrides(c.checks, c.overrides);
        auto s = score_checks(3, c.checks);
        ASSERT_EQ(s.categories.size(), 6u);
        for (std::size_t i = 0; i < 6; ++i) {
            ASSERT_EQ(s.categories[i].pct.has_value(), c.categories[i].has_value()) << i;
            if (c.categories[i]) {
                EXPECT_DOUBLE_EQ(*s.categories[i].pct, *c.categories[i]) << i;
            }
        }
        ASSERT_EQ(s.overall_pct.has_value(), c.overall.has_value());
        if (c.overall) {
            EXPECT_DOUBLE_EQ(*s.overall_pct, *c.overall);
        }
        EXPECT_EQ(s.evaluated, c.evaluated);
        EXPECT_EQ(s.ignored, c.ignored);
        // The total is the fixed number of known checks, not the length of the list passed in:
        // these lists hold two to four.
        EXPECT_EQ(s.total, 18u);
    }
}

class SecurityScoreStore : public testing::MonitorTest {};

// With no facts stored, 15 of the 18 checks stay Unknown and are left out of evaluated. The other
// three draw their answer from the absence itself: no config row fails, no log text warns, and no
// open events pass.
TEST_F(SecurityScoreStore, BeforeTheFirstFullRoundOnlyWhatIsStoredIsJudged) {
    auto vm = add_vm("web-1");
    auto score = compute_security_score(*db_, vm);
    ASSERT_TRUE(score.has_value()) << score.error().text();
    ASSERT_EQ(score->checks.size(), 18u);
    std::vector<CheckStatus> statuses;
    for (const auto& c : score->checks) statuses.push_back(c.status);
    std::vector<CheckStatus> expected(18, Unknown);
    expected[15] = Fail;  // monitoring_enabled: no row
    expected[16] = Warn;  // auth_log_readable
    expected[17] = Pass;  // open_alerts
    EXPECT_EQ(statuses, expected);
    EXPECT_EQ(score->evaluated, 3u);

    // A stored sample judges the two headroom checks.
    db::MetricSample sample;
    sample.vm_id = vm;
    sample.ts = "2026-12-01T10:00:00Z";
    // 85 lies between the disk warning at 80 and the failure at 90, and memory is at 500 of 1000
    // KB, so one check warns, one passes and evaluated grows from 3 to 5.
    sample.disk_max_pct = 85;
    sample.mem_used_kb = 500;
    sample.mem_total_kb = 1000;
    ASSERT_TRUE(db::sample_insert(*db_, sample).has_value());
    score = compute_security_score(*db_, vm);
    ASSERT_TRUE(score.has_value());
    EXPECT_EQ(score->checks[10].status, Warn);
    EXPECT_EQ(score->checks[11].status, Pass);
    EXPECT_EQ(score->evaluated, 5u);
}

TEST_F(SecurityScoreStore, RoundFactsAndOverridesReachTheScore) {
    auto vm = add_vm("web-1");
    ProbeReport report;
    report.permit_root_login = "no";
    report.firewall = "Status: inactive";
    report.pending_updates = -3;
    report.autoupdate = false;
    report.ntp_synced = true;
    // A list that is set but empty says the scan ran and found nothing, so suid_binaries passes.
    // An unset list leaves the stored fact alone, as the later round shows for the world-writable
    // files.
    report.suid_files = std::vector<std::string>{};
    report.world_writable_files = std::vector<std::string>{"/etc/x", "/etc/y"};
    ASSERT_TRUE(store_security_facts(*db_, vm, report).has_value());
    EXPECT_EQ(db::fingerprint_get(*db_, vm, "sec_updates_pending").value(), "-3");
    EXPECT_EQ(db::fingerprint_get(*db_, vm, "sec_world_writable").value(), "/etc/x\n/etc/y");
    // fail2ban differs from the other facts: neither report mentions it, yet "no" is written,
    // whereas the password setting the report left unset has no stored value.
    EXPECT_EQ(db::fingerprint_get(*db_, vm, "sec_fail2ban_present").value(), "no");
    EXPECT_EQ(db::fingerprint_get(*db_, vm, "sec_password_auth").value(), std::nullopt);

    // A later round without a value keeps the earlier fact.
    ProbeReport later;
    later.permit_root_login = "yes";
    ASSERT_TRUE(store_security_facts(*db_, vm, later).has_value());
    EXPECT_EQ(db::fingerprint_get(*db_, vm, "sec_world_writable").value(), "/etc/x\n/etc/y");

    ASSERT_TRUE(db::security_override_upsert(*db_, vm, "firewall_active", "edge box").has_value());
    // The store accepts an id that no check has, and the score passes over it: ignored is 1 at the
    // end, not 2.
    ASSERT_TRUE(db::security_override_upsert(*db_, vm, "not_a_check", "").has_value());
    auto score = compute_security_score(*db_, vm);
    ASSERT_TRUE(score.has_value()) << score.error().text();
    const auto& c = score->checks;
    EXPECT_EQ(c[0].detail, "PermitRootLogin yes");
    EXPECT_EQ(c[0].status, Fail);
    EXPECT_EQ(c[3].status, Warn);  // fail2ban absent in the last round
    EXPECT_EQ(c[5].status, Ignored);
    EXPECT_EQ(c[5].detail, "Status: inactive");
    EXPECT_EQ(c[5].ignore_note, "edge box");
    // The count comes from the first round, since the later report had none, and a negative number
    // is shown as it was stored.
    EXPECT_EQ(c[8].detail, "-3 pending update(s)");
    EXPECT_EQ(c[9].status, Warn);
    EXPECT_EQ(c[12].status, Pass);
    EXPECT_EQ(c[13].status, Pass);
    EXPECT_EQ(c[14].detail, "world-writable: /etc/x, /etc/y");
    EXPECT_EQ(score->ignored, 1u);
}

}  // namespace
}  // namespace zorva::monitor
