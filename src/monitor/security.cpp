/*
 * Turns stored facts about a machine into pass/warn/fail checks and a weighted score. Data passes
 * through in two separate steps: store_security_facts writes the values of a probe report to the
 * database as text, and compute_security_score later reads them back with events, the latest
 * sample and the configuration. The judging functions between them work only on SecurityInputs,
 * where an absent value means the fact is not known. Overrides are applied after judging and
 * before scoring, so an ignored check no longer counts.
 */
#include "monitor/security.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>
#include <utility>

#include "common/text.hpp"
#include "db/monitor_events.hpp"
#include "db/monitor_history.hpp"
#include "monitor/auth_parse.hpp"

namespace zorva::monitor {

namespace {

using enum CheckStatus;
using enum CheckCategory;

// The weights sum to 100, but score_checks divides by the weights of the categories it could
// judge, so a missing category does not pull the score down. The order here is also the order of
// the categories in the result.
constexpr std::array<std::pair<CheckCategory, double>, 6> CATEGORY_WEIGHTS{{{Access, 25},
                                                                            {Network, 20},
                                                                            {Patching, 20},
                                                                            {Hardening, 15},
                                                                            {Monitoring, 10},
                                                                            {Integrity, 10}}};

// Both limits are inclusive: 19 gives a warning, 20 a failure.
constexpr std::int64_t UPDATES_FAIL_AT = 20;
constexpr std::uint64_t BRUTEFORCE_FAIL_AT = 20;

// Ports are kept as text because they are compared whole with the end of a baseline line; "4450"
// therefore does not match "445".
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> RISKY_PORTS{{
    {"21", "FTP"},
    {"23", "Telnet"},
    {"69", "TFTP"},
    {"111", "rpcbind"},
    {"135", "MS-RPC"},
    {"139", "NetBIOS"},
    {"445", "SMB"},
    {"1433", "MSSQL"},
    {"2049", "NFS"},
    {"3306", "MySQL"},
    {"3389", "RDP"},
    {"5432", "PostgreSQL"},
    {"6379", "Redis"},
    {"9200", "Elasticsearch"},
    {"27017", "MongoDB"},
}};

// Host spellings that mean listening on every address. The bare "::" is what remains of ":::111"
// once it is split at its last colon.
constexpr std::array<std::string_view, 4> ANY_ADDRESS{"*", "::", "[::]", "0.0.0.0"};

std::string lower(std::string_view text) {
    std::string out(text);
    // The unsigned char step is required: std::tolower is undefined for negative values other than
    // EOF, which bytes above 127 become where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string join(const std::vector<std::string_view>& parts) {
    std::string out;
    for (auto p : parts) {
        if (!out.empty()) out += ", ";
        out += p;
    }
    return out;
}

// Builds a check without an ignore note; only mark_overrides sets one.
SecurityCheck check(std::string id, CheckCategory category, CheckStatus status,
                    std::string detail) {
    return {std::move(id), category, status, std::move(detail), std::nullopt};
}

// Optional sign, then digits only, in range.
std::optional<std::int64_t> whole_number(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    // The empty test also protects text.front() below. Checking the digits after one sign rejects
    // "+-5", which from_chars would otherwise accept once the plus is removed.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // std::from_chars reads a leading minus but not a plus, so the plus has to go first.
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number beyond the 64-bit range arrives here as an error and yields no value instead of a
    // clipped one.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Only "no" passes, and the three restricted modes warn. Everything else fails, including "yes"
// and words not listed here. The comparison is case-sensitive.
SecurityCheck root_login(const std::optional<std::string>& v) {
    const char* id = "ssh_root_login";
    if (!v) return check(id, Access, Unknown, "sshd config not readable");
    if (*v == "no") return check(id, Access, Pass, "PermitRootLogin no");
    bool limited =
        *v == "without-password" || *v == "prohibit-password" || *v == "forced-commands-only";
    return check(id, Access, limited ? Warn : Fail, "PermitRootLogin " + *v);
}

// There is no middle grade here: a value other than "no" fails, and only a missing one is unknown.
SecurityCheck password_auth(const std::optional<std::string>& v) {
    const char* id = "ssh_password_auth";
    if (!v) return check(id, Access, Unknown, "sshd config not readable");
    if (*v == "no") return check(id, Access, Pass, "PasswordAuthentication no");
    return check(id, Access, Fail, "PasswordAuthentication " + *v);
}

// An absent baseline is unknown, whereas a stored but empty one holds no NOPASSWD rule and passes.
SecurityCheck sudoers_scope(const std::optional<std::string>& v) {
    const char* id = "sudoers_scope";
    if (!v) return check(id, Access, Unknown, "no sudoers baseline yet");
    CheckStatus s = sudoers_status(*v);
    const char* detail = s == Pass   ? "no passwordless sudo rule"
                         : s == Warn ? "a rule grants NOPASSWD for specific commands"
                                     : "a rule grants NOPASSWD:ALL";
    return check(id, Access, s, detail);
}

// Yes/no facts that warn when not "yes".
SecurityCheck flag(const char* id, CheckCategory category, const std::optional<std::string>& v,
                   const char* unknown, const char* yes, const char* no) {
    // An absent fact stays unknown and so out of the score; a stored value other than "yes" only
    // warns, so these checks never fail a machine.
    if (!v) return check(id, category, Unknown, unknown);
    return *v == "yes" ? check(id, category, Pass, yes) : check(id, category, Warn, no);
}

SecurityCheck bruteforce_quiet(const std::optional<std::string>& v) {
    const char* id = "bruteforce_quiet";
    if (!v) return check(id, Access, Unknown, "authentication log not readable");
    std::uint64_t failed = 0;
    // Failures are summed over all addresses, so 12 from one and 8 from another reach 20 and fail
    // just as 20 from a single address would.
    for (const auto& [ip, count] : failures_by_ip(parse_auth_section(*v))) failed += count;
    if (failed == 0) return check(id, Access, Pass, "no recent failed logins");
    if (failed < BRUTEFORCE_FAIL_AT)
        return check(id, Access, Warn, fmt::format("{} recent failed login(s)", failed));
    return check(id, Access, Fail, fmt::format("{} recent failed logins", failed));
}

SecurityCheck firewall_active(const std::optional<std::string>& v) {
    const char* id = "firewall_active";
    if (!v) return check(id, Network, Unknown, "firewall state not readable");
    // The stored line doubles as the detail, so the reader sees the exact text that
    // firewall_status judged.
    return check(id, Network, firewall_status(*v), *v);
}

SecurityCheck risky_ports(const std::optional<std::string>& v) {
    const char* id = "risky_ports";
    if (!v) return check(id, Network, Unknown, "no port baseline yet");
    // An empty result means no line matched, which is the passing case; otherwise the text goes
    // straight into the detail.
    std::string exposed = risky_port_exposures(*v);
    if (exposed.empty()) return check(id, Network, Pass, "no high-risk service exposed publicly");
    return check(id, Network, Fail, "exposed to any address: " + exposed);
}

// The baseline is needed only to know that one exists; the change itself is taken from the events.
// The check therefore passes again once the drift event is acknowledged.
SecurityCheck ports_stable(const std::optional<std::string>& v,
                           const std::vector<db::VmEvent>& unacknowledged) {
    const char* id = "ports_stable";
    if (!v) return check(id, Network, Unknown, "no port baseline yet");
    bool changed = std::any_of(unacknowledged.begin(), unacknowledged.end(), [](const auto& e) {
        // This ties the check to the wording of the event title: a drift event whose title lacks
        // "listening ports", in any letter case, is not counted.
        return e.kind == "drift" && lower(e.title).find("listening ports") != std::string::npos;
    });
    if (changed)
        return check(id, Network, Fail,
                     "listening ports changed since the baseline, unacknowledged");
    return check(id, Network, Pass, "listening ports match the baseline");
}

SecurityCheck pending_updates(const std::optional<std::string>& v) {
    const char* id = "pending_updates";
    // Stored text that is not a whole number is treated like a missing fact, giving unknown rather
    // than a count of zero.
    auto n = v ? whole_number(*v) : std::nullopt;
    if (!n) return check(id, Patching, Unknown, "package manager not recognized");
    if (*n == 0) return check(id, Patching, Pass, "no pending updates");
    if (*n < UPDATES_FAIL_AT)
        return check(id, Patching, Warn, fmt::format("{} pending update(s)", *n));
    return check(id, Patching, Fail, fmt::format("{} pending updates", *n));
}

SecurityCheck disk_headroom(const std::optional<db::MetricSample>& sample) {
    const char* id = "disk_headroom";
    if (!sample || !sample->disk_max_pct) return check(id, Hardening, Unknown, "no sample yet");
    double p = *sample->disk_max_pct;
    // The unrounded figure is compared: 80 warns and 90 fails. The detail is rounded, so 79.6
    // passes while showing "80%".
    CheckStatus s = p < 80 ? Pass : p < 90 ? Warn : Fail;
    return check(id, Hardening, s, fmt::format("fullest disk at {:.0f}%", p));
}

SecurityCheck memory_headroom(const std::optional<db::MetricSample>& sample) {
    const char* id = "memory_headroom";
    // A total of zero or less is treated as no sample, which also keeps the division below away
    // from zero.
    if (!sample || !sample->mem_used_kb || !sample->mem_total_kb || *sample->mem_total_kb <= 0)
        return check(id, Hardening, Unknown, "no sample yet");
    double m = static_cast<double>(*sample->mem_used_kb) /
               static_cast<double>(*sample->mem_total_kb) * 100.0;
    // For example, 900 kB used of 1000 kB is 90 percent and warns; 970 kB is 97 percent and fails.
    CheckStatus s = m < 90 ? Pass : m < 97 ? Warn : Fail;
    return check(id, Hardening, s, fmt::format("memory at {:.0f}%", m));
}

// An absent value means no scan result was stored, while an empty one means the scan found nothing
// and passes.
SecurityCheck suid_binaries(const std::optional<std::string>& v) {
    const char* id = "suid_binaries";
    if (!v) return check(id, Hardening, Unknown, "not scanned yet");
    const auto& expected = expected_suid_paths();
    // The views point into the stored text, which outlives the join below.
    std::vector<std::string_view> unexpected;
    for (auto line : split_lines(*v))
        if (!line.empty() && std::find(expected.begin(), expected.end(), line) == expected.end())
            unexpected.push_back(line);
    if (unexpected.empty()) return check(id, Hardening, Pass, "no unexpected SUID binaries");
    return check(id, Hardening, Fail, "unexpected SUID binaries: " + join(unexpected));
}

SecurityCheck world_writable(const std::optional<std::string>& v) {
    const char* id = "world_writable";
    if (!v) return check(id, Hardening, Unknown, "not scanned yet");
    // all_of is true for an empty string, so a scan that found nothing passes here. The unsigned
    // char step keeps std::isspace defined for bytes above 127.
    bool blank = std::all_of(v->begin(), v->end(),
                             [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    if (blank) return check(id, Hardening, Pass, "no world-writable system files");
    return check(id, Hardening, Fail, "world-writable: " + join(split_lines(*v)));
}

SecurityCheck monitoring_enabled(const std::optional<db::MonitorConfig>& config) {
    const char* id = "monitoring_enabled";
    // A machine without a configuration row counts as not monitored, so this check has no unknown
    // result.
    if (config && config->enabled) return check(id, Monitoring, Pass, "monitoring is on");
    return check(id, Monitoring, Fail, "monitoring is off");
}

// Uses the same fact as bruteforce_quiet: when it is missing, that check becomes unknown and
// leaves the score, while this one warns and still counts.
SecurityCheck auth_log_readable(const std::optional<std::string>& v) {
    const char* id = "auth_log_readable";
    if (v) return check(id, Monitoring, Pass, "authentication log is readable");
    return check(id, Monitoring, Warn,
                 "authentication log is not readable — usually needs a privileged account");
}

SecurityCheck open_alerts(const std::vector<db::VmEvent>& unacknowledged) {
    const char* id = "open_alerts";
    std::uint64_t critical = 0;
    std::uint64_t warning = 0;
    for (const auto& e : unacknowledged) {
        // Each comparison adds 0 or 1. Events of other severities, such as "info", do not affect
        // the result.
        critical += e.severity == "critical";
        warning += e.severity == "warning";
    }
    // Critical events are tested first, so one of them fails the check however many warnings are
    // open.
    if (critical > 0)
        return check(id, Integrity, Fail,
                     fmt::format("{} unacknowledged critical event(s)", critical));
    if (warning > 0)
        return check(id, Integrity, Warn,
                     fmt::format("{} unacknowledged warning event(s)", warning));
    return check(id, Integrity, Pass, "no open alerts");
}

// Keeps two kinds of absence apart: a database failure comes back as the error, while a fact that
// was never stored is a successful result holding an empty optional.
template <class T>
MonitorResult<std::optional<std::string>> fact(db::Db& db, std::int64_t vm_id, T kind) {
    auto v = db::fingerprint_get(db, vm_id, kind);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::move(*v);
}

// These words are a stored format: flag compares against "yes", so changing them here alone would
// turn good facts into warnings.
const char* yes_no(bool b) {
    return b ? "yes" : "no";
}

// An empty list gives an empty string, which the scan checks read as "searched, nothing found".
// The separator depends on the index, so an empty first entry still keeps its line.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace

// Both /bin and /usr/bin spellings are listed because suid_binaries compares whole paths and does
// not resolve links.
const std::array<std::string_view, 22>& expected_suid_paths() {
    static constexpr std::array<std::string_view, 22> paths{"/bin/su",
                                                            "/usr/bin/su",
                                                            "/usr/bin/sudo",
                                                            "/usr/bin/chsh",
                                                            "/usr/bin/chfn",
                                                            "/usr/bin/passwd",
                                                            "/usr/bin/newgrp",
                                                            "/usr/bin/gpasswd",
                                                            "/usr/bin/mount",
                                                            "/usr/bin/umount",
                                                            "/bin/mount",
                                                            "/bin/umount",
                                                            "/usr/bin/chage",
                                                            "/usr/bin/expiry",
                                                            "/usr/bin/crontab",
                                                            "/usr/bin/ping",
                                                            "/bin/ping",
                                                            "/usr/bin/ping6",
                                                            "/usr/bin/pkexec",
                                                            "/usr/bin/fusermount",
                                                            "/usr/bin/fusermount3",
                                                            "/usr/lib/openssh/ssh-keysign"};
    return paths;
}

// Judges the one line kept from ufw, firewall-cmd or iptables, ignoring letter case. "Status:
// active" passes, "Status: inactive" fails, "Chain INPUT (policy ACCEPT)" warns, and text with
// none of the known words is unknown.
CheckStatus firewall_status(std::string_view line) {
    const std::string l = lower(line);
    auto has = [&](std::string_view s) { return l.find(s) != std::string::npos; };
    // "inactive" contains "active": the negative forms are tested first.
    if (has("inactive") || has("not running")) return Fail;
    if (has("active") || has("running") || has("policy drop")) return Pass;
    if (has("policy accept")) return Warn;
    return Unknown;
}

CheckStatus sudoers_status(std::string_view baseline) {
    constexpr std::string_view MARK = "nopasswd:";
    // Named rather than temporary because the lines below are views into it.
    const std::string text = lower(baseline);
    bool any = false;
    for (auto line : split_lines(text)) {
        auto at = line.find(MARK);
        if (at == std::string_view::npos) continue;
        any = true;
        std::string_view rest = trim(line.substr(at + MARK.size()));
        // The character after "all" is tested so that an alias such as ALLOWED_CMDS is not taken
        // for ALL. "NOPASSWD: ALL" fails at once, while "NOPASSWD: /usr/bin/systemctl" only marks
        // the rule, since a later line may still be worse.
        if (rest == "all" || rest.starts_with("all,") || rest.starts_with("all ")) return Fail;
    }
    return any ? Warn : Pass;
}

std::string risky_port_exposures(std::string_view ports_baseline) {
    // The set merges a service listening on both IPv4 and IPv6 into one entry and sorts the
    // entries by text, so the detail does not depend on the order of the lines.
    std::set<std::string> entries;
    for (auto line : split_lines(ports_baseline)) {
        auto blank = line.find(' ');
        if (blank == std::string_view::npos) continue;
        std::string_view endpoint = line.substr(blank + 1);
        // The last colon is the one before the port; an IPv6 host has colons of its own.
        auto colon = endpoint.rfind(':');
        if (colon == std::string_view::npos) continue;
        std::string_view host = endpoint.substr(0, colon);
        std::string_view port = endpoint.substr(colon + 1);
        if (std::find(ANY_ADDRESS.begin(), ANY_ADDRESS.end(), host) == ANY_ADDRESS.end()) continue;
        for (const auto& [p, service] : RISKY_PORTS)
            if (p == port) entries.insert(fmt::format("{} ({})", service, p));
    }
    std::string out;
    for (const auto& e : entries) {
        if (!out.empty()) out += ", ";
        out += e;
    }
    return out;
}

// The order here is the order of the checks in the score. Their ids are what stored overrides
// refer to, so renaming one detaches its overrides. A check added here must also be counted in
// SECURITY_CHECK_COUNT, which score_checks reports as the total.
std::vector<SecurityCheck> build_security_checks(const SecurityInputs& in) {
    return {
        root_login(in.root_login),
        password_auth(in.password_auth),
        sudoers_scope(in.sudoers),
        flag("fail2ban_active", Access, in.fail2ban, "not probed yet", "fail2ban is installed",
             "fail2ban is not installed"),
        bruteforce_quiet(in.auth_recent),
        firewall_active(in.firewall),
        risky_ports(in.ports),
        ports_stable(in.ports, in.unacknowledged),
        pending_updates(in.updates_pending),
        flag("autoupdate_enabled", Patching, in.autoupdate, "not probed yet",
             "automatic security updates are configured",
             "automatic security updates are not configured"),
        disk_headroom(in.latest_sample),
        memory_headroom(in.latest_sample),
        flag("time_sync", Hardening, in.ntp_synced, "timedatectl not available",
             "clock is synchronized", "clock is not synchronized"),
        suid_binaries(in.suid),
        world_writable(in.world_writable),
        monitoring_enabled(in.config),
        auth_log_readable(in.auth_recent),
        open_alerts(in.unacknowledged),
    };
}

void mark_overrides(std::vector<SecurityCheck>& checks,
                    const std::vector<db::SecurityOverride>& overrides) {
    for (const auto& o : overrides) {
        auto it = std::find_if(checks.begin(), checks.end(),
                               [&](const SecurityCheck& c) { return c.id == o.check_id; });
        // An override whose id matches no check is passed over, so a leftover entry does no harm
        // to the rest.
        if (it == checks.end()) continue;
        // The judged status is replaced, but the detail stays, so the reader can still see what
        // was found.
        it->status = Ignored;
        it->ignore_note = o.note;
    }
}

MonitorResult<void> apply_security_overrides(db::Db& db, std::int64_t vm_id,
                                             std::vector<SecurityCheck>& checks) {
    auto overrides = db::security_overrides_for_vm(db, vm_id);
    // On a failed read the checks are left unmarked and the caller gets the error, rather than a
    // score that silently disregards the overrides.
    if (!overrides) return std::unexpected(std::move(overrides.error()));
    mark_overrides(checks, *overrides);
    return {};
}

// Averages each category and then weighs the averages. With Access at Pass, Pass, Warn, Fail and
// Unknown, it scores 250 / 4 = 62.5; if Network is the only other judged category, at 100, the
// overall is (62.5 * 25 + 100 * 20) / 45, about 79.2.
SecurityScore score_checks(std::int64_t vm_id, std::vector<SecurityCheck> checks) {
    SecurityScore score;
    score.vm_id = vm_id;
    score.total = SECURITY_CHECK_COUNT;
    double weighted = 0;
    double weights = 0;
    for (const auto& [category, weight] : CATEGORY_WEIGHTS) {
        double points = 0;
        std::uint64_t judged = 0;
        for (const auto& c : checks) {
            if (c.category != category) continue;
            // Unknown and ignored checks enter neither the points nor the divisor, so they do not
            // count as failures; ignoring a failed check can raise the average.
            if (c.status == Pass || c.status == Warn || c.status == Fail) {
                points += c.status == Pass ? 100 : c.status == Warn ? 50 : 0;
                ++judged;
            }
        }
        CategoryScore cs{category, std::nullopt};
        // A category with nothing judged keeps an absent percentage and gives up its weight.
        if (judged > 0) {
            cs.pct = points / static_cast<double>(judged);
            weighted += *cs.pct * weight;
            weights += weight;
        }
        score.categories.push_back(cs);
    }
    // With no judged check at all the overall stays absent, which differs from a score of 0.
    if (weights > 0) score.overall_pct = weighted / weights;
    for (const auto& c : checks) {
        score.evaluated += c.status == Pass || c.status == Warn || c.status == Fail;
        score.ignored += c.status == Ignored;
    }
    // Moved only after the loops above have finished reading the checks.
    score.checks = std::move(checks);
    return score;
}

// Gathers every input before judging. The first failed read ends the call with its error, so a
// partly filled set of inputs is not scored.
MonitorResult<SecurityScore> compute_security_score(db::Db& db, std::int64_t vm_id) {
    SecurityInputs in;
    auto events = db::events_unacknowledged_for_vm(db, vm_id);
    if (!events) return std::unexpected(std::move(events.error()));
    in.unacknowledged = std::move(*events);
    // Pairs each input field with the kind it is stored under. The "sec_" kinds are written by
    // store_security_facts and must be spelled the same there, or the check stays unknown.
    std::pair<std::optional<std::string>*, std::string_view> facts[] = {
        {&in.root_login, "sec_root_login"},
        {&in.password_auth, "sec_password_auth"},
        {&in.sudoers, "sudoers"},
        {&in.fail2ban, "sec_fail2ban_present"},
        {&in.auth_recent, "auth_recent"},
        {&in.firewall, "sec_firewall"},
        {&in.ports, "ports"},
        {&in.updates_pending, "sec_updates_pending"},
        {&in.autoupdate, "sec_autoupdate"},
    };
    for (auto& [slot, kind] : facts) {
        auto v = fact(db, vm_id, kind);
        if (!v) return std::unexpected(std::move(v.error()));
        *slot = std::move(*v);
    }
    // A failed query is an error, but a machine with no samples yet succeeds with an empty value,
    // and both headroom checks become unknown.
    auto sample = db::sample_latest(db, vm_id);
    if (!sample) return std::unexpected(std::move(sample.error()));
    in.latest_sample = std::move(*sample);
    std::pair<std::optional<std::string>*, std::string_view> late_facts[] = {
        {&in.ntp_synced, "sec_ntp_synced"},
        {&in.suid, "sec_suid"},
        {&in.world_writable, "sec_world_writable"},
    };
    for (auto& [slot, kind] : late_facts) {
        auto v = fact(db, vm_id, kind);
        if (!v) return std::unexpected(std::move(v.error()));
        *slot = std::move(*v);
    }
    auto config = db::monitor_config_for_vm(db, vm_id);
    if (!config) return std::unexpected(std::move(config.error()));
    in.config = std::move(*config);

    auto checks = build_security_checks(in);
    // Must run before score_checks, which takes ignored checks out of the averages by their
    // status.
    if (auto r = apply_security_overrides(db, vm_id, checks); !r)
        return std::unexpected(std::move(r.error()));
    return score_checks(vm_id, std::move(checks));
}

// Stores only what the probe could read. A field missing from the report is not written, so this
// function leaves an earlier value in place instead of clearing it.
MonitorResult<void> store_security_facts(db::Db& db, std::int64_t vm_id,
                                         const ProbeReport& report) {
    std::vector<std::pair<std::string_view, std::string>> facts;
    if (report.permit_root_login) facts.emplace_back("sec_root_login", *report.permit_root_login);
    if (report.password_authentication)
        facts.emplace_back("sec_password_auth", *report.password_authentication);
    if (report.firewall) facts.emplace_back("sec_firewall", *report.firewall);
    if (report.pending_updates)
        facts.emplace_back("sec_updates_pending", std::to_string(*report.pending_updates));
    if (report.autoupdate) facts.emplace_back("sec_autoupdate", yes_no(*report.autoupdate));
    if (report.ntp_synced) facts.emplace_back("sec_ntp_synced", yes_no(*report.ntp_synced));
    // A plain bool with no absent state, so it is written on every call, as "no" when the report
    // did not set it.
    facts.emplace_back("sec_fail2ban_present", yes_no(report.fail2ban_present));
    // The list is absent when the server skipped the search, and then nothing is stored; an empty
    // list is stored as empty text and passes.
    if (report.suid_files) facts.emplace_back("sec_suid", join_lines(*report.suid_files));
    if (report.world_writable_files)
        facts.emplace_back("sec_world_writable", join_lines(*report.world_writable_files));
    // Stops at the first failed write; the facts put before it are not undone here.
    for (const auto& [kind, content] : facts)
        if (auto r = db::fingerprint_put(db, vm_id, kind, content); !r)
            return std::unexpected(std::move(r.error()));
    return {};
}

}  // namespace zorva::monitor
