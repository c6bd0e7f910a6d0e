/*
 * Feeds a round's authentication text through three checks and keeps what the next round and the
 * summary need. check_logins cuts the parsed lines down to those past the cursor, looks at
 * accepted logins by network, at failures by address and at addresses having both, and only then
 * stores the cursor and the texts. login_summary later parses the stored texts again and lets
 * summarize_logins order them. Memory between rounds lies in the store and in MonitorState's
 * streaks.
 */
#include "monitor/login_watch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "db/monitor_events.hpp"
#include "monitor/auth_parse.hpp"
#include "monitor/context.hpp"
#include "monitor/events.hpp"
#include "monitor/monitor_state.hpp"

namespace zorva::monitor {

namespace {

// check_logins writes all three but reads back only the cursor; login_summary reads the other two.
constexpr std::string_view CURSOR_KIND = "auth_cursor";
constexpr std::string_view RECENT_KIND = "auth_recent";
constexpr std::string_view BANNED_KIND = "auth_banned";

// Business hours run from 07:00 to 19:59.
std::string_view hours_suffix(const LoginEvent& e) {
    // An event without an hour gets no suffix; hours 7 and 19 both count as inside.
    if (e.hour && (*e.hour < 7 || *e.hour > 19)) return " (outside business hours)";
    return "";
}

// The lines after the newest one equal to the cursor; all of them when there is no cursor or
// it scrolled out of the tail (the log was rotated).
std::size_t first_new_line(const std::vector<LoginEvent>& lines,
                           const std::optional<std::string>& cursor) {
    if (!cursor) return 0;
    // Searching from the end matters when a line occurs twice: with lines A, B, A, C and cursor A
    // the match is at index 2, so only C is new. A cursor equal to the last line leaves none.
    for (std::size_t i = lines.size(); i-- > 0;)
        if (lines[i].raw == *cursor) return i + 1;
    return 0;
}

}  // namespace

MonitorResult<void> check_logins(const MonitorContext& app, const db::MonitoredVm& vm,
                                 const ProbeReport& report) {
    if (!report.auth_log) return {};
    const std::vector<LoginEvent> lines = parse_auth_section(*report.auth_log);
    // Leaves before anything is stored, so the cursor, the kept text and the banned list stay as
    // they were.
    if (lines.empty()) return {};
    db::Db& db = *app.db;
    MonitorState& state = *app.monitor;

    auto cursor = db::fingerprint_get(db, vm.vm_id, CURSOR_KIND);
    if (!cursor) return std::unexpected(std::move(cursor.error()));
    // Without a cursor the whole tail is old news to the operator: record, but do not alert.
    const bool had_cursor = cursor->has_value();
    const std::vector<LoginEvent> fresh(
        lines.begin() + static_cast<std::ptrdiff_t>(first_new_line(lines, *cursor)), lines.end());

    for (const auto& e : fresh) {
        if (e.outcome != LoginOutcome::Accepted) continue;
        const std::string subnet = login_subnet(e.ip);
        // Recorded before the alert is considered: a round without a cursor thus fills in the
        // known networks without a first-login event, and later rounds alert only on new ones.
        auto first = db::login_source_record(db, vm.vm_id, e.user, subnet);
        if (!first) return std::unexpected(std::move(first.error()));
        if (!had_cursor || !*first) continue;
        record_event(app, vm.vm_id, LOGIN_EVENT_KIND, e.user == "root" ? "critical" : "warning",
                     fmt::format("{}: first login as {} from {}", vm.name, e.user, subnet),
                     fmt::format("{} authenticated by {} from {} at {}{}", e.user, e.method, e.ip,
                                 e.at, hours_suffix(e)));
    }

    const std::map<std::string, std::uint64_t> failures = failures_by_ip(fresh);
    for (const auto& [ip, count] : failures) {
        // The streak key holds the address, so each address fires and recovers on its own. The
        // count covers this round's new lines alone: 20 passes true, 19 false.
        auto outcome =
            state.update_streak(vm.vm_id, "bruteforce:" + ip, count >= BRUTEFORCE_FAILURES, 1);
        if (outcome == StreakOutcome::Fired)
            record_event(
                app, vm.vm_id, LOGIN_EVENT_KIND, "warning",
                fmt::format("{}: {} failed logins from {}", vm.name, count, ip),
                "Consider blocking the address, or installing fail2ban if it is not already "
                "running.");
        else if (outcome == StreakOutcome::Recovered)
            record_event(app, vm.vm_id, LOGIN_EVENT_KIND, "info",
                         fmt::format("{}: failed logins from {} have stopped", vm.name, ip), "");
    }

    if (had_cursor) {
        for (const auto& e : fresh) {
            if (e.outcome != LoginOutcome::Accepted) continue;
            auto it = failures.find(e.ip);
            // The same counts serve here with a lower bar: 4 failures are passed over, 5 raise the
            // event, once for each accepted login from that address.
            if (it == failures.end() || it->second < COMPROMISE_FAILURES) continue;
            record_event(
                app, vm.vm_id, LOGIN_EVENT_KIND, "critical",
                fmt::format("{}: {} logged in from {} after {} failed attempts", vm.name, e.user,
                            e.ip, it->second),
                fmt::format("Authenticated by {} at {}. Treat this as a compromised account "
                            "until proven otherwise.",
                            e.method, e.at));
        }
    }

    if (!fresh.empty()) {
        // With fresh lines present, lines.back() exists and is the newest of them; its raw text is
        // what first_new_line looks for next round.
        if (auto r = db::fingerprint_put(db, vm.vm_id, CURSOR_KIND, lines.back().raw); !r)
            return std::unexpected(std::move(r.error()));
        if (auto r = db::fingerprint_put(db, vm.vm_id, RECENT_KIND, *report.auth_log); !r)
            return std::unexpected(std::move(r.error()));
    }
    // Stored even when no line was new, since bans can change without one.
    if (report.fail2ban_banned) {
        if (auto r = db::fingerprint_put(db, vm.vm_id, BANNED_KIND, *report.fail2ban_banned); !r)
            return std::unexpected(std::move(r.error()));
    }
    return {};
}

LoginSummary summarize_logins(const std::vector<LoginEvent>& events,
                              std::vector<std::string> banned) {
    LoginSummary s;
    // The events are in log order, so walking backwards puts the newest first.
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->outcome == LoginOutcome::Accepted) s.accepted.push_back(*it);
    for (auto& [ip, count] : failures_by_ip(events)) {
        s.failed_by_ip.emplace_back(ip, count);
        s.total_failed += count;
    }
    // The map gave byte order of the address; the stable sort keeps it among equal counts.
    std::stable_sort(s.failed_by_ip.begin(), s.failed_by_ip.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    s.banned = std::move(banned);
    return s;
}

MonitorResult<LoginSummary> login_summary(db::Db& db, std::int64_t vm_id) {
    auto recent = db::fingerprint_get(db, vm_id, RECENT_KIND);
    if (!recent) return std::unexpected(std::move(recent.error()));
    // No kept text is a success with an empty summary, told apart from the store failure above.
    if (!*recent) return LoginSummary{};
    auto banned = db::fingerprint_get(db, vm_id, BANNED_KIND);
    if (!banned) return std::unexpected(std::move(banned.error()));
    std::vector<std::string> addresses;
    if (*banned) addresses = parse_banned_list(**banned);
    return summarize_logins(parse_auth_section(**recent), std::move(addresses));
}

TextResult<LoginSummary> monitor_logins(db::Db& db, std::int64_t vm_id) {
    auto summary = login_summary(db, vm_id);
    if (!summary) return fail(summary.error().text());
    return std::move(*summary);
}

TextResult<std::vector<db::LoginSource>> monitor_login_sources(db::Db& db, std::int64_t vm_id) {
    auto sources = db::login_sources_for_vm(db, vm_id);
    if (!sources) return fail(sources.error().text());
    return std::move(*sources);
}

}  // namespace zorva::monitor
