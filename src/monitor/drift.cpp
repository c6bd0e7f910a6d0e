/*
 * Turns a changed fingerprint text into an event and then into the new baseline. check_drift takes
 * the kinds in table order and, for each, reads the stored text, diffs it with the round's,
 * records the event and stores the new text. drift_summary and drift_detail only word the event
 * and touch no store.
 */
#include "monitor/drift.hpp"

#include <fmt/format.h>

#include "db/monitor_events.hpp"
#include "monitor/context.hpp"
#include "monitor/events.hpp"

namespace zorva::monitor {

namespace {

struct WatchedKind {
    std::string_view kind;
    std::string_view label;
    std::string_view severity;
};

// In processing order; the kind is also the baseline's fingerprint kind.
constexpr WatchedKind WATCHED_KINDS[] = {
    {"keys", "SSH authorized_keys", "critical"},
    {"users", "user accounts", "warning"},
    {"ports", "listening ports", "warning"},
    {"sudoers", "sudo rules", "critical"},
};

// drift_summary accepts any kind, so one outside the table falls back to a general word.
std::string_view kind_label(std::string_view kind) {
    for (const auto& w : WATCHED_KINDS)
        if (w.kind == kind) return w.label;
    return "configuration";
}

}  // namespace

std::string drift_summary(const LineDiff& diff, std::string_view kind) {
    const auto label = kind_label(kind);
    const auto added = diff.added.size();
    const auto removed = diff.removed.size();
    if (removed == 0) return fmt::format("{} entry(s) added to {}", added, label);
    if (added == 0) return fmt::format("{} entry(s) removed from {}", removed, label);
    return fmt::format("{} changed: {} added, {} removed", label, added, removed);
}

std::string drift_detail(const LineDiff& diff) {
    std::string out;
    // The cap holds for each side alone: 25 added and 3 removed lines give 20 "+ " lines, 3 "- "
    // lines and the truncation mark.
    for (std::size_t i = 0; i < diff.added.size() && i < DRIFT_DETAIL_LINES; ++i)
        out += "+ " + diff.added[i] + "\n";
    for (std::size_t i = 0; i < diff.removed.size() && i < DRIFT_DETAIL_LINES; ++i)
        out += "- " + diff.removed[i] + "\n";
    if (diff.added.size() > DRIFT_DETAIL_LINES || diff.removed.size() > DRIFT_DETAIL_LINES)
        out += "\u2026 (truncated)\n";
    return out;
}

MonitorResult<void> check_drift(const MonitorContext& app, const db::MonitoredVm& vm,
                                const ProbeReport& report) {
    db::Db& db = *app.db;
    for (const auto& w : WATCHED_KINDS) {
        auto current = report.watched.find(std::string(w.kind));
        if (current == report.watched.end()) continue;  // metrics rounds carry none
        auto baseline = db::fingerprint_get(db, vm.vm_id, w.kind);
        if (!baseline) return std::unexpected(std::move(baseline.error()));
        // The event goes out before the baseline moves, so if the put fails the same change is
        // found and reported again next round.
        if (auto diff = diff_lines(*baseline, current->second))
            record_event(app, vm.vm_id, DRIFT_EVENT_KIND, w.severity,
                         fmt::format("{}: {}", vm.name, drift_summary(*diff, w.kind)),
                         drift_detail(*diff));
        // Tested apart from the diff: a kind with no baseline must be stored too, and an unchanged
        // text costs no write.
        if (!*baseline || **baseline != current->second) {
            auto put = db::fingerprint_put(db, vm.vm_id, w.kind, current->second);
            if (!put) return std::unexpected(std::move(put.error()));
        }
    }
    return {};
}

}  // namespace zorva::monitor
