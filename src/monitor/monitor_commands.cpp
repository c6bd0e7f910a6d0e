/*
 * Answers the page's requests about monitoring, mostly by one store call whose failure is turned
 * into text. History hours and event limits are clamped before they reach a query. Beyond the
 * store, monitor_set_enabled stops a running sampler, monitor_acknowledge announces the new count
 * and monitor_overview reads the live sampler count, while security scores are computed on request
 * by compute_security_score.
 */
#include "monitor/monitor_commands.hpp"

#include <algorithm>
#include <chrono>
#include <type_traits>

#include "common/json_form.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "db/monitor_events.hpp"
#include "db/monitor_history.hpp"
#include "monitor/context.hpp"
#include "monitor/events.hpp"
#include "monitor/monitor_error.hpp"
#include "monitor/monitor_state.hpp"
#include "monitor/scheduler.hpp"
#include "monitor/security.hpp"
#include "monitor/security_record.hpp"

namespace zorva::monitor {

namespace {

// Store and monitor failures reach the page as their display texts, unchanged.
template <class T, class E>
TextResult<T> as_text(std::expected<T, E>&& r) {
    if (!r) return fail(r.error().text());
    // A void result has no value to move out, so the value branch must not even be compiled for
    // it.
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}

std::string cutoff_hours_ago(std::int64_t hours) {
    return format_utc(std::chrono::system_clock::now() - std::chrono::hours(hours));
}

}  // namespace

// Zero and negative hours become 1. The upper bound also matters for cutoff_hours_ago, where an
// unbounded count could overflow the subtraction from the clock.
std::int64_t clamp_history_hours(std::int64_t hours) {
    return std::clamp<std::int64_t>(hours, 1, MAX_HISTORY_HOURS);
}

// Only an absent limit takes the default; a given 0 becomes 1.
std::int64_t clamp_event_limit(std::optional<std::int64_t> limit) {
    return limit ? std::clamp<std::int64_t>(*limit, 1, MAX_EVENT_LIMIT) : DEFAULT_EVENT_LIMIT;
}

TextResult<std::optional<db::MonitorConfig>> monitor_config(db::Db& db, std::int64_t vm_id) {
    return as_text(db::monitor_config_for_vm(db, vm_id));
}

TextResult<void> monitor_set_enabled(const MonitorContext& app, db::Db& db, std::int64_t vm_id,
                                     bool enabled, std::optional<std::int64_t> credential_id,
                                     std::optional<std::int64_t> interval_secs) {
    // Only switching on needs a credential; switching off goes through without one.
    if (enabled && !credential_id) return fail(std::string(CHOOSE_CREDENTIAL));
    auto stored = db::monitor_config_upsert(db, vm_id, enabled, credential_id,
                                            interval_secs.value_or(DEFAULT_INTERVAL_SECS));
    if (!stored) return fail(stored.error().text());
    // Stopped only after the store has the change, so a failed write leaves the sampler running.
    // Switching on starts nothing here; it only stores the configuration.
    if (!enabled) stop_vm_monitor(app, vm_id);
    return {};
}

TextResult<MonitorOverview> monitor_overview(db::Db& db, MonitorState& state) {
    MonitorOverview o;
    // Taken from the running state, while the enabled ids come from the store, so the two need not
    // agree at a given moment.
    o.active = state.active_sampler_count();
    auto ids = db::monitor_enabled_vm_ids(db);
    if (!ids) return fail(ids.error().text());
    o.enabled_vm_ids = std::move(*ids);
    auto count = db::events_unacknowledged_count(db);
    if (!count) return fail(count.error().text());
    o.unacknowledged_events = *count;
    return o;
}

TextResult<std::optional<db::MetricSample>> monitor_latest(db::Db& db, std::int64_t vm_id) {
    return as_text(db::sample_latest(db, vm_id));
}

TextResult<std::vector<db::MetricSample>> monitor_latest_all(db::Db& db) {
    return as_text(db::samples_latest_per_vm(db));
}

TextResult<std::vector<db::MetricSample>> monitor_history(db::Db& db, std::int64_t vm_id,
                                                          std::int64_t hours) {
    return as_text(db::samples_since(db, vm_id, cutoff_hours_ago(clamp_history_hours(hours))));
}

TextResult<std::vector<db::VmEvent>> monitor_events(db::Db& db, std::optional<std::int64_t> limit,
                                                    std::optional<bool> unacknowledged_only) {
    return as_text(
        db::events_recent(db, unacknowledged_only.value_or(false), clamp_event_limit(limit)));
}

TextResult<std::uint64_t> monitor_acknowledge(const MonitorContext& app, db::Db& db,
                                              std::optional<std::int64_t> id) {
    auto acknowledged = db::events_acknowledge(db, id);
    if (!acknowledged) return fail(acknowledged.error().text());
    auto count = db::events_unacknowledged_count(db);
    if (!count) return fail(count.error().text());
    // The recount goes to listeners and to the caller: with 5 open events and one acknowledged,
    // both get 4. If the recount fails, the command fails but nothing here undoes the
    // acknowledgement.
    app.emit(MONITOR_EVENT_COUNT, json_text(*count));
    // The floor of 0 keeps a negative count from becoming a huge unsigned number.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0));
}

TextResult<db::Thresholds> monitor_thresholds(db::Db& db) {
    return db::thresholds_load(db);
}

TextResult<db::Thresholds> monitor_set_thresholds(db::Db& db, db::Thresholds thresholds) {
    auto saved = db::thresholds_save(db, thresholds);
    if (!saved) return fail(MonitorError(MonitorError::Settings{saved.error().text()}).text());
    // Answers with what the save returned, not with the argument.
    return *saved;
}

TextResult<SecurityScore> monitor_security_score(db::Db& db, std::int64_t vm_id) {
    return as_text(compute_security_score(db, vm_id));
}

TextResult<std::vector<SecurityScore>> monitor_security_score_all(db::Db& db) {
    auto ids = db::monitor_enabled_vm_ids(db);
    if (!ids) return fail(MonitorError(ids.error()).text());
    std::vector<SecurityScore> scores;
    // A machine whose score fails is left out without a message, so the result can be shorter than
    // the id list; match entries by vm_id, not by position.
    for (std::int64_t id : *ids)
        if (auto score = compute_security_score(db, id)) scores.push_back(std::move(*score));
    return scores;
}

TextResult<std::vector<db::SecurityScorePoint>> monitor_security_history(db::Db& db,
                                                                         std::int64_t vm_id,
                                                                         std::int64_t hours) {
    return as_text(
        db::security_scores_since(db, vm_id, cutoff_hours_ago(clamp_history_hours(hours))));
}

TextResult<void> monitor_security_ignore(db::Db& db, std::int64_t vm_id, std::string check_id,
                                         std::optional<std::string> note) {
    // An absent note is stored as empty text. Cutting by code points, not bytes, keeps a
    // multi-byte character whole at the limit.
    const std::string text = note.value_or("");
    return as_text(db::security_override_upsert(db, vm_id, check_id,
                                                first_code_points(text, MAX_OVERRIDE_NOTE_CHARS)));
}

TextResult<void> monitor_security_unignore(db::Db& db, std::int64_t vm_id, std::string check_id) {
    auto deleted = db::security_override_delete(db, vm_id, check_id);
    if (!deleted) return fail(deleted.error().text());
    // Runs only once the override is deleted, and drops the status kept for this check so that
    // none remains from the time it was ignored.
    return as_text(
        db::fingerprint_delete(db, vm_id, std::string(SECURITY_STATUS_PREFIX) + check_id));
}

}  // namespace zorva::monitor
