/*
 * Predicts when each disk of a machine will be full by fitting a straight line to its past usage.
 * forecast_disks sorts the stored history into one series per mount, and fit_disk_growth turns
 * each series into a growth rate and, if the data allow it, a number of days.
 * monitor_disk_forecast returns the results on demand, while hourly_upkeep compares them with the
 * configured limit and raises events when a mount's streak changes. Both take the time from the
 * monitor state's clock.
 */
#include "monitor/disk_forecast.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <map>

#include "common/time.hpp"
#include "db/monitor_history.hpp"
#include "monitor/context.hpp"
#include "monitor/json_forms.hpp"
#include "monitor/monitor_state.hpp"
#include "monitor/thresholds.hpp"

namespace zorva::monitor {

namespace {

constexpr std::uint32_t FORECAST_ROUNDS = 1;
// Times are divided by this before the fit, which makes the slope a growth per day.
constexpr double SECS_PER_DAY = 86400;

// Each point is a time in days and the used kB. Points must run from oldest to newest, because the
// fit takes the first and last for the time span and the last for the current usage.
struct MountSeries {
    std::vector<std::pair<double, double>> points;
    double total_kb = 0;
};

// Ordered by the mount text, byte by byte.
using SeriesByMount = std::map<std::string, MountSeries>;

std::vector<DiskForecast> forecast_each_mount(const SeriesByMount& series) {
    std::vector<DiskForecast> out;
    out.reserve(series.size());
    for (const auto& [mount, s] : series)
        out.push_back(fit_disk_growth(mount, s.points, s.total_kb));
    return out;
}

}  // namespace

// Least squares: slope = sxy / sxx. For (0,100), (1,200), (2,300) the means are 1 and 200, sxx is
// 2 and sxy is 200, so growth is 100 kB per day.
DiskForecast fit_disk_growth(std::string mount,
                             const std::vector<std::pair<double, double>>& points,
                             double total_kb) {
    DiskForecast f{std::move(mount), 0, std::nullopt};
    const std::size_t n = points.size();
    if (n < 2) return f;
    double sum_x = 0, sum_y = 0;
    for (const auto& [x, y] : points) {
        sum_x += x;
        sum_y += y;
    }
    const double mean_x = sum_x / static_cast<double>(n);
    const double mean_y = sum_y / static_cast<double>(n);
    double sxx = 0, sxy = 0;
    for (const auto& [x, y] : points) {
        // Working with distances from the mean keeps large day numbers from swamping the small
        // differences between points.
        sxx += (x - mean_x) * (x - mean_x);
        sxy += (x - mean_x) * (y - mean_y);
    }
    constexpr double eps = std::numeric_limits<double>::epsilon();
    double slope = 0;
    // When all points share one time, sxx is 0 and the division has no meaning; growth then stays
    // 0.
    if (sxx > eps && std::isfinite(sxy / sxx)) slope = sxy / sxx;
    // Growth is set before the stricter tests below, so it is reported even without a prediction,
    // and it is negative for a shrinking disk.
    f.growth_kb_per_day = slope;

    // A prediction needs enough points over enough time (at least six hours) and real growth.
    const double span = points.back().first - points.front().first;
    // The negated comparisons also reject NaN, which a plain "<=" would let through.
    if (n < 6 || !(total_kb > 0) || !(span >= 0.25) || !(sxx > eps) || !(slope > 0)) return f;
    // Starts from the last reading, not from the fitted line: 600 kB left at 100 kB per day gives
    // 6 days.
    const double remaining = total_kb - points.back().second;
    if (remaining <= 0) {
        f.days_until_full = 0;
        return f;
    }
    const double days = remaining / slope;
    // A date beyond the maximum is left out, so the result reads as no prediction.
    if (std::isfinite(days) && days <= FORECAST_MAX_DAYS) f.days_until_full = days;
    return f;
}

db::DbResult<std::vector<DiskForecast>> forecast_disks(db::Db& db, std::int64_t vm_id,
                                                       std::int64_t now_unix) {
    const std::string cutoff = format_utc(now_unix - FORECAST_HISTORY_DAYS * 86400);
    auto history = db::disk_history_hourly(db, vm_id, cutoff);
    if (!history) return std::unexpected(std::move(history.error()));
    SeriesByMount series;
    for (const auto& point : *history) {
        auto at = parse_utc(point.ts);
        // An unreadable time or disk list costs only its own point; the forecast goes on with the
        // rest.
        if (!at) continue;
        auto disks = read_disk_usage_list(point.disks);
        if (!disks) continue;
        const double x = static_cast<double>(*at) / SECS_PER_DAY;
        for (const auto& d : *disks) {
            MountSeries& s = series[d.mount];
            s.points.emplace_back(x, static_cast<double>(d.used_kb));
            // Overwritten by each point, so the size in the last one counts, as after a disk was
            // resized.
            s.total_kb = static_cast<double>(d.total_kb);
        }
    }
    return forecast_each_mount(series);
}

void hourly_upkeep(const MonitorContext& app, const db::MonitoredVm& vm) {
    MonitorState& state = *app.monitor;
    const std::int64_t now = state.clock().unix_now();
    // The claim comes before any database work, so a call that is refused it costs no query.
    if (!state.claim_upkeep(vm.vm_id, now, UPKEEP_EVERY_SECS)) return;

    // The result of the rollup refresh is ignored, so a failure there does not hold back the
    // forecast.
    db::Db& db = *app.db;
    (void)db::rollups_refresh(db, vm.vm_id, format_utc_with(now - ROLLUP_REFRESH_SECS, "%Y-%m-%d"));

    const double forecast_days = db::thresholds_load(db).diskForecastDays;
    // A limit of zero or less turns the forecast events off, but the rollups above are refreshed
    // all the same.
    if (forecast_days <= 0) return;
    auto forecasts = forecast_disks(db, vm.vm_id, now);
    if (!forecasts) return;
    for (const auto& f : *forecasts) {
        const bool filling = f.days_until_full && *f.days_until_full <= forecast_days;
        // Called for mounts that are not filling too, since that is how a running streak can end.
        // The mount is part of the key, so each disk has its own streak.
        auto outcome =
            state.update_streak(vm.vm_id, "forecast:" + f.mount, filling, FORECAST_ROUNDS);
        if (outcome == StreakOutcome::Unchanged) continue;
        // The texts for both outcomes are built on each change. When a mount has stopped filling
        // there may be no prediction, hence value_or(0). Dividing by 1024 turns kB into MB: 2048
        // kB per day reads as 2 MB.
        raise_threshold_event(app, vm.vm_id, outcome, "warning",
                              fmt::format("{}: {} will be full in about {:.0f} day(s)", vm.name,
                                          f.mount, f.days_until_full.value_or(0)),
                              fmt::format("Growing by roughly {:.0f} MB/day over the last {} days.",
                                          f.growth_kb_per_day / 1024, FORECAST_HISTORY_DAYS),
                              fmt::format("{}: {} is no longer filling up", vm.name, f.mount));
    }
}

// Computes afresh on each call, without claiming the upkeep or touching streaks, so asking for a
// forecast raises no events.
TextResult<std::vector<DiskForecast>> monitor_disk_forecast(db::Db& db, MonitorState& state,
                                                            std::int64_t vm_id) {
    auto forecasts = forecast_disks(db, vm_id, state.clock().unix_now());
    if (!forecasts) return fail(forecasts.error().text());
    return std::move(*forecasts);
}

}  // namespace zorva::monitor
