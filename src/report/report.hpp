// The monthly operations report of one project: per-machine figures from the daily roll-ups,
// the month's notable events, and the self-contained HTML page that shows them. Pure values and
// functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/records.hpp"

namespace zorva::report {

// The figures of one machine over the month; absent figures had no data behind them.
struct ReportHostRow {
    std::string host_name;
    std::int64_t days = 0;
    std::optional<double> cpu_avg;
    std::optional<double> cpu_peak;
    std::optional<double> mem_avg;
    std::optional<double> mem_peak;
    std::optional<double> disk_peak;
    std::optional<double> disk_change;  // percentage points, last day with data minus first
    std::int64_t critical = 0;
    std::int64_t warnings = 0;
    std::int64_t outages = 0;

    bool operator==(const ReportHostRow&) const = default;
};

struct ReportData {
    std::string project_name;
    std::string month;
    std::string generated;
    std::vector<ReportHostRow> hosts;
    std::vector<db::VmEvent> events;  // newest first, at most MAX_REPORT_EVENTS, none "info"
    std::int64_t total_events = 0;    // every event of the month, info included
};

inline constexpr std::size_t MAX_REPORT_EVENTS = 50;

inline constexpr std::string_view BAD_MONTH = "month must be written as YYYY-MM";

// "YYYY-MM" with a month from 01 to 12; any four-digit year.
bool is_report_month(std::string_view month);

// One machine's row from its roll-ups (in day order) and its events; none without roll-ups.
std::optional<ReportHostRow> report_host_row(std::span<const db::DailyRollup> rollups,
                                             std::span<const db::VmEvent> events);

// Rows come ordered by machine name, then id, then day; events oldest first.
ReportData aggregate_report(std::string project_name, std::string month, std::string generated,
                            const std::vector<db::DailyRollup>& rollups,
                            const std::vector<db::VmEvent>& events);

std::string render_report(const ReportData& data);

// Escapes the five characters that could end a text or an attribute value.
std::string escape_html(std::string_view text);

}  // namespace zorva::report
