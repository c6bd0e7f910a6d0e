// Disk forecast and the hourly upkeep. Once an hour per machine, riding on its rounds, the daily
// roll-ups of the last two days are recomputed and every mount's growth over seven days of
// hourly history is fitted with a least-squares line; a mount due to fill within the operator's
// forecast days raises a "threshold" event, and one informational event when it no longer is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "db/db.hpp"
#include "db/records.hpp"
#include "monitor/records.hpp"

namespace zorva::monitor {

struct MonitorContext;

class MonitorState;

inline constexpr std::int64_t UPKEEP_EVERY_SECS = 3600;
inline constexpr std::int64_t ROLLUP_REFRESH_SECS = 172800;  // the last 48 hours
inline constexpr std::int64_t FORECAST_HISTORY_DAYS = 7;
inline constexpr double FORECAST_MAX_DAYS = 365;

// At most once per hour per machine; the hour is stamped before the work, so a failing refresh
// is not retried within it. Never fails: store failures are dropped. Task thread.
void hourly_upkeep(const MonitorContext& app, const db::MonitoredVm& vm);

// Forecasts of every mount seen in the 7 days before now, in byte order of the mount. Points
// whose time stamp or disk list cannot be read are skipped whole; only a store failure fails.
db::DbResult<std::vector<DiskForecast>> forecast_disks(db::Db& db, std::int64_t vm_id,
                                                       std::int64_t now_unix);

// Points are (day number, used KB) in time order; total is the mount's latest size in KB.
DiskForecast fit_disk_growth(std::string mount,
                             const std::vector<std::pair<double, double>>& points, double total_kb);

// Command body (UI thread): the forecast as of the monitor's clock.
TextResult<std::vector<DiskForecast>> monitor_disk_forecast(db::Db& db, MonitorState& state,
                                                            std::int64_t vm_id);

}  // namespace zorva::monitor
