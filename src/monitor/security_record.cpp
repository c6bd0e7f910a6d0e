/*
 * Turns a computed security score into three outputs: a history row, an event for each check whose
 * status moved, and one live push. Checks run against a last-known status kept as a fingerprint
 * per machine and check, so the store is the only memory between rounds. The comparison itself
 * touches no store and yields a severity and a phrase, which the recording step joins with the
 * machine name and a label. Store trouble after the score is computed never stops the push.
 */
#include "monitor/security_record.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <utility>

#include "common/json_form.hpp"
#include "common/log.hpp"
#include "db/monitor_events.hpp"
#include "monitor/context.hpp"
#include "monitor/events.hpp"
#include "monitor/json_forms.hpp"
#include "monitor/security.hpp"

namespace zorva::monitor {

namespace {

// Each phrase sits mid-sentence, between the machine name and the change, as in "web1: the
// firewall is now fail". That is why the phrases start in lower case and carry no verb.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> LABELS{{
    {"ssh_root_login", "root login over SSH"},
    {"ssh_password_auth", "password authentication"},
    {"sudoers_scope", "sudo rule scope"},
    {"fail2ban_active", "fail2ban"},
    {"bruteforce_quiet", "brute-force activity"},
    {"firewall_active", "the firewall"},
    {"risky_ports", "high-risk port exposure"},
    {"ports_stable", "listening ports"},
    {"pending_updates", "pending security updates"},
    {"autoupdate_enabled", "automatic security updates"},
    {"disk_headroom", "disk headroom"},
    {"memory_headroom", "memory headroom"},
    {"time_sync", "clock synchronization"},
    {"suid_binaries", "SUID binaries"},
    {"world_writable", "world-writable files"},
    {"monitoring_enabled", "monitoring"},
    {"auth_log_readable", "authentication log visibility"},
    {"open_alerts", "open alerts"},
}};

// fail above warn above anything else.
int rank(std::string_view status) {
    return status == "fail" ? 2 : status == "warn" ? 1 : 0;
}

}  // namespace

// A linear search by id; an id absent from the table still gets a readable phrase, so an event
// title is never left with a gap.
std::string_view security_check_label(std::string_view check_id) {
    for (const auto& [id, label] : LABELS)
        if (id == check_id) return label;
    return "a security check";
}

std::optional<StatusChange> security_status_change(CheckCategory category,
                                                   std::string_view baseline, CheckStatus status) {
    const std::string_view now = check_status_text(status);
    if (baseline == now) return std::nullopt;
    // Worse means a higher rank: "warn" to "fail" is 2 over 1. A baseline text that is neither
    // "fail" nor "warn" ranks 0, like "pass".
    if (rank(now) > rank(baseline)) {
        // Only an Access check that reaches fail is critical; the same check falling to warn, or a
        // fail in another category, stays a warning.
        bool critical = category == CheckCategory::Access && status == CheckStatus::Fail;
        return StatusChange{critical ? "critical" : "warning", fmt::format("is now {}", now)};
    }
    return StatusChange{"info", status == CheckStatus::Pass ? std::string("recovered")
                                                            : fmt::format("improved to {}", now)};
}

void record_security_score(const MonitorContext& app, const db::MonitoredVm& vm) {
    db::Db& db = *app.db;
    auto score = compute_security_score(db, vm.vm_id);
    if (!score) {
        log::warning("monitor: could not compute the security score for {}: {}", vm.name,
                     score.error().text());
        return;
    }
    // A failed history write is logged and the run goes on, since the events and the push depend
    // only on the score in memory.
    if (auto r = db::security_score_record(
            db, vm.vm_id, score->overall_pct, static_cast<std::int64_t>(score->evaluated),
            static_cast<std::int64_t>(score->total), SECURITY_HISTORY_DAYS);
        !r)
        log::warning("monitor: could not record the security score for {}: {}", vm.name,
                     r.error().text());

    for (const auto& check : score->checks) {
        // Unjudged checks leave their stored status alone, so pass, then unknown, then fail is
        // still reported as a change from pass.
        if (check.status != CheckStatus::Pass && check.status != CheckStatus::Warn &&
            check.status != CheckStatus::Fail)
            continue;
        const std::string kind = std::string(SECURITY_STATUS_PREFIX) + check.id;
        const std::string now(check_status_text(check.status));
        auto baseline = db::fingerprint_get(db, vm.vm_id, kind);
        // The first judged status is stored without an event, so a newly added machine doesn't
        // report all its existing problems as changes.
        if (!baseline || !*baseline) {  // a failed read counts as no baseline
            (void)db::fingerprint_put(db, vm.vm_id, kind, now);
            continue;
        }
        auto change = security_status_change(check.category, **baseline, check.status);
        // An unchanged status leaves the loop before any write. After a change the new status
        // replaces the baseline, so the next round compares against it and stays silent if nothing
        // moved.
        if (!change) continue;
        record_event(
            app, vm.vm_id, SECURITY_EVENT_KIND, change->severity,
            fmt::format("{}: {} {}", vm.name, security_check_label(check.id), change->change),
            check.detail);
        (void)db::fingerprint_put(db, vm.vm_id, kind, now);
    }
    app.emit(SECURITY_SAMPLE_EVENT, json_text(*score));
}

}  // namespace zorva::monitor
