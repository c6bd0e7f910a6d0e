// Bodies of the monitoring commands that run on the UI thread: thin steps over the store and
// the monitor, answering display texts on failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "db/db.hpp"
#include "db/records.hpp"
#include "monitor/records.hpp"

namespace zorva::monitor {

struct MonitorContext;

class MonitorState;

inline constexpr std::int64_t DEFAULT_INTERVAL_SECS = 60;
inline constexpr std::int64_t MAX_HISTORY_HOURS = 336;
inline constexpr std::int64_t DEFAULT_EVENT_LIMIT = 200;
inline constexpr std::int64_t MAX_EVENT_LIMIT = 1000;
inline constexpr std::size_t MAX_OVERRIDE_NOTE_CHARS = 500;
inline constexpr const char* CHOOSE_CREDENTIAL =
    "choose a credential for the monitor to log in with";

std::int64_t clamp_history_hours(std::int64_t hours);
std::int64_t clamp_event_limit(std::optional<std::int64_t> limit);

TextResult<std::optional<db::MonitorConfig>> monitor_config(db::Db& db, std::int64_t vm_id);
// Stores the settings as given (interval 60 when none); switching off also stops the machine's
// sampler at once, while switching on leaves the start to the loop's next pass.
TextResult<void> monitor_set_enabled(const MonitorContext& app, db::Db& db, std::int64_t vm_id,
                                     bool enabled, std::optional<std::int64_t> credential_id,
                                     std::optional<std::int64_t> interval_secs);
TextResult<MonitorOverview> monitor_overview(db::Db& db, MonitorState& state);
TextResult<std::optional<db::MetricSample>> monitor_latest(db::Db& db, std::int64_t vm_id);
TextResult<std::vector<db::MetricSample>> monitor_latest_all(db::Db& db);
TextResult<std::vector<db::MetricSample>> monitor_history(db::Db& db, std::int64_t vm_id,
                                                          std::int64_t hours);
TextResult<std::vector<db::VmEvent>> monitor_events(db::Db& db, std::optional<std::int64_t> limit,
                                                    std::optional<bool> unacknowledged_only);
// Answers the unacknowledged count and announces it to the page.
TextResult<std::uint64_t> monitor_acknowledge(const MonitorContext& app, db::Db& db,
                                              std::optional<std::int64_t> id);

// The stored thresholds, normalised; defaults when nothing readable is stored.
TextResult<db::Thresholds> monitor_thresholds(db::Db& db);
// Normalises and stores the thresholds (already read by the argument decoder) and answers them
// as stored.
TextResult<db::Thresholds> monitor_set_thresholds(db::Db& db, db::Thresholds thresholds);

// Computed now from the store; nothing is stored and no event raised.
TextResult<SecurityScore> monitor_security_score(db::Db& db, std::int64_t vm_id);
// Every monitored machine in id order; a machine whose score fails is left out.
TextResult<std::vector<SecurityScore>> monitor_security_score_all(db::Db& db);
TextResult<std::vector<db::SecurityScorePoint>> monitor_security_history(db::Db& db,
                                                                         std::int64_t vm_id,
                                                                         std::int64_t hours);
TextResult<void> monitor_security_ignore(db::Db& db, std::int64_t vm_id, std::string check_id,
                                         std::optional<std::string> note);
// Drops the override and then the check's last status, so the next recording starts afresh.
TextResult<void> monitor_security_unignore(db::Db& db, std::int64_t vm_id, std::string check_id);

}  // namespace zorva::monitor
