/*
 * Condenses a month of daily roll-ups and events into one row per machine and renders the result
 * as a single HTML page. aggregate_report groups the input by machine id, lets report_host_row
 * compute each row, and picks the events to list; render_report then turns that data into text
 * without computing figures again. The input order matters: days must ascend for the disk change,
 * and events must run oldest first for the list to come out newest first. Absent figures travel as
 * empty optionals and become a dash only when printed.
 */
#include "report/report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "common/text.hpp"

namespace zorva::report {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Σ(value × samples) / Σ samples over the days that have the value and at least one sample.
std::optional<double> weighted_average(std::span<const db::DailyRollup> rows,
                                       std::optional<double> db::DailyRollup::*field) {
    // A day counts by its number of samples. With 20% over 100 samples and 80% over 300, the sum
    // is 2000 + 24000 = 26000, and divided by 400 this gives 65%, where a plain mean of the two
    // days would give 50%.
    double sum = 0;
    std::int64_t samples = 0;
    for (const auto& r : rows) {
        // A day without the value must not add its samples either, or the divisor would grow and
        // pull the average down.
        if (!(r.*field) || r.samples <= 0) continue;
        sum += *(r.*field) * static_cast<double>(r.samples);
        samples += r.samples;
    }
    if (samples == 0) return std::nullopt;
    return sum / static_cast<double>(samples);
}

// Empty until the first row that has the value, so an all-absent month differs from a true peak of
// 0. Unlike the average, it does not look at the sample count.
std::optional<double> peak(std::span<const db::DailyRollup> rows,
                           std::optional<double> db::DailyRollup::*field) {
    std::optional<double> best;
    for (const auto& r : rows)
        if (r.*field && (!best || *(r.*field) > *best)) best = r.*field;
    return best;
}

// Relies on the rows being in day order. Days without a disk figure are passed over, so 40.0 on
// the first day with data and 43.5 on the last gives 3.5, whatever lies between them.
std::optional<double> disk_change(std::span<const db::DailyRollup> rows) {
    const db::DailyRollup* first = nullptr;
    const db::DailyRollup* last = nullptr;
    for (const auto& r : rows) {
        if (!r.disk_max_pct) continue;
        if (!first) first = &r;
        last = &r;
    }
    // A single day with data has nothing to be compared with, so the change is absent rather than
    // 0.
    if (!first || first == last) return std::nullopt;
    return *last->disk_max_pct - *first->disk_max_pct;
}

std::string percent(std::optional<double> v) {
    return v ? fmt::format("{:.0f}%", *v) : std::string("—");
}

std::string change_text(std::optional<double> v) {
    if (!v) return "—";
    // The limit matches the one decimal printed: 0.04 would otherwise show as +0.0 pts. A negative
    // number brings its own sign, so only the positive branch writes one.
    if (*v > 0.05) return fmt::format("+{:.1f} pts", *v);
    if (*v < -0.05) return fmt::format("{:.1f} pts", *v);
    return "no change";
}

// Writes nine cells, which must stay in step with the header row and the colspan of the
// placeholder in render_report. Only the host name comes from stored text and needs escaping; the
// rest are numbers or texts made here.
void append_host_row(std::string& out, const ReportHostRow& h) {
    fmt::format_to(std::back_inserter(out),
                   "<tr><td class=\"name\">{}</td><td>{}</td><td>{} / {}</td><td>{} / {}</td>"
                   "<td>{}</td><td>{}</td><td class=\"{}\">{}</td><td>{}</td><td>{}</td></tr>",
                   escape_html(h.host_name), h.days, percent(h.cpu_avg), percent(h.cpu_peak),
                   percent(h.mem_avg), percent(h.mem_peak), percent(h.disk_peak),
                   change_text(h.disk_change), h.critical > 0 ? "bad" : "", h.critical, h.warnings,
                   h.outages);
}

void append_event_item(std::string& out, const db::VmEvent& e) {
    fmt::format_to(
        std::back_inserter(out),
        "<li class=\"{}\"><span class=\"when\">{}</span> <span class=\"vm\">{}</span> {}",
        escape_html(e.severity), escape_html(e.ts), escape_html(e.vm_name), escape_html(e.title));
    const auto detail = trim(e.detail);
    if (!detail.empty()) out += "<pre>" + escape_html(detail) + "</pre>";
    out += "</li>";
}

// Passed to fmt::format as an argument, not as part of the format string, so its braces need no
// doubling.
constexpr std::string_view STYLE = R"(:root { color-scheme: light; }
body { font: 14px/1.5 -apple-system, "Segoe UI", system-ui, sans-serif; color: #0f172a; background: #fff; margin: 0; padding: 32px; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 15px; margin: 28px 0 8px; text-transform: uppercase; letter-spacing: .06em; color: #475569; }
.sub { color: #64748b; margin: 0 0 8px; }
table { border-collapse: collapse; width: 100%; font-variant-numeric: tabular-nums; }
th, td { text-align: right; padding: 6px 8px; border-bottom: 1px solid #e2e8f0; }
th:first-child, td:first-child { text-align: left; }
th { font-size: 11px; text-transform: uppercase; letter-spacing: .04em; color: #64748b; }
td.name { font-weight: 600; }
td.bad { color: #b91c1c; font-weight: 600; }
td.empty, li.empty { text-align: center; color: #94a3b8; font-style: italic; }
ul { list-style: none; padding: 0; margin: 0; }
li { padding: 6px 0 6px 10px; border-left: 3px solid #e2e8f0; margin-bottom: 4px; }
li.critical { border-left-color: #dc2626; }
li.warning { border-left-color: #d97706; }
.when { color: #94a3b8; font-variant-numeric: tabular-nums; }
.vm { font-weight: 600; }
pre { margin: 4px 0 0; padding: 6px 8px; background: #f8fafc; border-radius: 4px; font-size: 12px; white-space: pre-wrap; overflow-wrap: anywhere; }
footer { margin-top: 32px; padding-top: 12px; border-top: 1px solid #e2e8f0; color: #64748b; font-size: 12px; }
@media print { body { padding: 0; } li { break-inside: avoid; } }
)";

constexpr std::string_view FOOTER =
    R"(Figures come from one poll per host per minute, summarised daily. "Days"
counts days on which at least one poll succeeded, so a lower number means the
host was unreachable or monitoring was off. "Disk change" compares the fullest
mount on the first and last day with data. "Outages" counts how many times a
host stopped answering for two consecutive polls.
)";

}  // namespace

bool is_report_month(std::string_view m) {
    // The length is checked first because the fixed indexes below rely on seven characters.
    if (m.size() != 7 || m[4] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6})
        if (!is_digit(m[i])) return false;
    // The digits are known to be valid by now; 2024-13 yields 1 * 10 + 3 = 13 and is refused.
    const int month = (m[5] - '0') * 10 + (m[6] - '0');
    return month >= 1 && month <= 12;
}

std::optional<ReportHostRow> report_host_row(std::span<const db::DailyRollup> rollups,
                                             std::span<const db::VmEvent> events) {
    if (rollups.empty()) return std::nullopt;
    using R = db::DailyRollup;
    ReportHostRow h;
    h.host_name = rollups.front().vm_name;
    // Counts rows, so it equals the number of days as long as there is one roll-up per machine and
    // day.
    h.days = static_cast<std::int64_t>(rollups.size());
    h.cpu_avg = weighted_average(rollups, &R::cpu_avg);
    h.cpu_peak = peak(rollups, &R::cpu_max);
    h.mem_avg = weighted_average(rollups, &R::mem_avg_pct);
    h.mem_peak = peak(rollups, &R::mem_max_pct);
    h.disk_peak = peak(rollups, &R::disk_max_pct);
    h.disk_change = disk_change(rollups);
    for (const auto& e : events) {
        const bool critical = e.severity == "critical";
        // The comparisons add 0 or 1. An outage is also a critical event, so one critical
        // reachability event raises both counters.
        h.critical += critical;
        h.warnings += e.severity == "warning";
        h.outages += critical && e.kind == "reachability";
    }
    return h;
}

ReportData aggregate_report(std::string project_name, std::string month, std::string generated,
                            const std::vector<db::DailyRollup>& rollups,
                            const std::vector<db::VmEvent>& events) {
    ReportData data{std::move(project_name),
                    std::move(month),
                    std::move(generated),
                    {},
                    {},
                    static_cast<std::int64_t>(events.size())};

    // Machines in the order of their first row; a shared name never merges two machines.
    std::vector<std::int64_t> order;
    // The map has no usable order, so the ids are also kept in a vector. Appending keeps each
    // machine's rows in input order, which disk_change needs.
    std::unordered_map<std::int64_t, std::vector<db::DailyRollup>> rows_of;
    for (const auto& r : rollups) {
        auto [it, fresh] = rows_of.try_emplace(r.vm_id);
        if (fresh) order.push_back(r.vm_id);
        it->second.push_back(r);
    }
    std::unordered_map<std::int64_t, std::vector<db::VmEvent>> events_of;
    // Events of a machine without roll-ups reach no row, yet they still count in the total and can
    // appear in the list below.
    for (const auto& e : events)
        if (rows_of.contains(e.vm_id)) events_of[e.vm_id].push_back(e);
    // An id gets into the order together with its first row, so the lookup finds at least one; a
    // machine without events gets an empty list.
    for (auto id : order)
        if (auto row = report_host_row(rows_of[id], events_of[id]))
            data.hosts.push_back(std::move(*row));

    // Walking backwards makes the cap drop the oldest entries: of 60 events above info, the newest
    // 50 stay. Skipped info events do not use up the cap.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (data.events.size() == MAX_REPORT_EVENTS) break;
        if (it->severity != "info") data.events.push_back(*it);
    }
    return data;
}

std::string render_report(const ReportData& data) {
    std::string rows;
    for (const auto& h : data.hosts) append_host_row(rows, h);
    if (data.hosts.empty())
        rows = "<tr><td class=\"empty\" colspan=\"9\">No monitoring data for this month.</td></tr>";

    std::string items;
    for (const auto& e : data.events) append_event_item(items, e);
    if (data.events.empty())
        items = "<li class=\"empty\">Nothing above informational was raised.</li>";

    const auto project = escape_html(data.project_name);
    const auto month = escape_html(data.month);
    // The rows and items go in as they are because their stored texts were escaped while being
    // built; escaping them here would turn the markup into visible text.
    return fmt::format(
        "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>{0} — {1}</title>\n<style>\n{2}</style>\n</head>\n<body>\n"
        "<h1>{0}</h1>\n"
        "<p class=\"sub\">Operations report — {1} · generated {3}</p>\n"
        "<h2>Per host</h2>\n<table>\n<thead><tr><th>Host</th><th>Days</th>"
        "<th>CPU avg / peak</th><th>Memory avg / peak</th><th>Disk peak</th>"
        "<th>Disk change</th><th>Critical</th><th>Warnings</th><th>Outages</th></tr></thead>\n"
        "<tbody>{4}</tbody>\n</table>\n"
        "<h2>What was raised ({5} event(s) in total)</h2>\n<ul>{6}</ul>\n"
        "<footer>\n{7}</footer>\n</body>\n</html>\n",
        project, month, STYLE, escape_html(data.generated), rows, data.total_events, items, FOOTER);
}

// Works in one pass into a new string, so the ampersands it writes are not escaped again. The five
// characters are ASCII, so the bytes of multi-byte UTF-8 characters pass through unchanged.
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace zorva::report
