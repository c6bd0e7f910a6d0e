// Store operations of the monitor's settings and measured history: per-machine monitoring
// settings, metric samples, hourly disk history, daily roll-ups and the stored thresholds.
// Any thread; each call takes the store's lock for its own statements.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "db/records.hpp"

namespace zorva::db {

inline constexpr const char* THRESHOLDS_SETTING_KEY = "monitor.thresholds";
inline constexpr std::int64_t MIN_MONITOR_INTERVAL_SECS = 10;

// Monitoring settings (vm_monitoring); the interval is raised to 10 s when below.
DbResult<void> monitor_config_upsert(Db& db, std::int64_t vm_id, bool enabled,
                                     std::optional<std::int64_t> credential_id,
                                     std::int64_t interval_secs);
DbResult<std::optional<MonitorConfig>> monitor_config_for_vm(Db& db, std::int64_t vm_id);
// Enabled machines that have a credential, by machine id.
DbResult<std::vector<MonitoredVm>> monitored_vms(Db& db);
// Enabled machines with or without a credential, ascending.
DbResult<std::vector<std::int64_t>> monitor_enabled_vm_ids(Db& db);

// Metric samples
DbResult<void> sample_insert(Db& db, const MetricSample& sample);
DbResult<std::optional<MetricSample>> sample_latest(Db& db, std::int64_t vm_id);
DbResult<std::vector<MetricSample>> samples_since(Db& db, std::int64_t vm_id,
                                                  std::string_view cutoff);
// The whole newest sample of every machine that has one.
DbResult<std::vector<MetricSample>> samples_latest_per_vm(Db& db);
// Deletes every machine's samples older than the cut-off; answers how many went.
DbResult<std::int64_t> samples_prune_before(Db& db, std::string_view cutoff);
DbResult<std::vector<DiskHistoryPoint>> disk_history_hourly(Db& db, std::int64_t vm_id,
                                                            std::string_view cutoff);

// Daily roll-ups: recompute every day of the machine with samples at or after the cut-off.
DbResult<void> rollups_refresh(Db& db, std::int64_t vm_id, std::string_view cutoff);
DbResult<std::vector<DailyRollup>> rollups_for_month(Db& db, std::int64_t project_id,
                                                     std::string_view month);

// Thresholds. Loading never fails: any problem gives the defaults.
Thresholds thresholds_load(Db& db);
// Normalises, stores and answers the normalised record.
DbResult<Thresholds> thresholds_save(Db& db, const Thresholds& thresholds);

// Per-field fallback to defaults, then the critical disk level raised to the warning level.
Thresholds normalise_thresholds(Thresholds t);
// Reads the JSON form (object by key, or array by position); the error is the reader's text,
// for example "missing field `cpuWarnPct`". Duplicate keys and trailing garbage are refused.
std::expected<Thresholds, std::string> read_thresholds_text(std::string_view text);
// The compact JSON form with the five keys in order.
std::string thresholds_json_text(const Thresholds& t);

}  // namespace zorva::db
