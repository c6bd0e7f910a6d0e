// The report's pure steps: month texts, per-machine figures, the event list and the page's
// cells and escaping.
#include "report/report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::report {
namespace {

// Tests the steps from roll-ups and events to a finished page without a store. The day and event
// builders make input rows; report_host_row turns one machine's rows into its figures,
// aggregate_report groups many machines and picks the events to list, and render_report writes the
// HTML. The tbody and list_of helpers cut out the table or the list, so that a test can compare it
// exactly without depending on the rest of the page.
db::DailyRollup day(std::int64_t vm, std::string name, std::string d, std::int64_t samples,
                    std::optional<double> cpu_avg = {}, std::optional<double> cpu_max = {},
                    std::optional<double> disk = {}) {
    db::DailyRollup r;
    r.vm_id = vm;
    r.vm_name = std::move(name);
    r.day = std::move(d);
    r.samples = samples;
    r.cpu_avg = cpu_avg;
    r.cpu_max = cpu_max;
    r.disk_max_pct = disk;
    return r;
}

// The machine name is made from the id, so vm 1 is shown as vm1. Time and title have defaults for
// tests that only count kinds and severities; the detail stays empty unless a test sets it.
db::VmEvent event(std::int64_t vm, std::string kind, std::string severity, std::string ts = "",
                  std::string title = "t") {
    db::VmEvent e;
    e.vm_id = vm;
    e.vm_name = "vm" + std::to_string(vm);
    e.kind = std::move(kind);
    e.severity = std::move(severity);
    e.ts = std::move(ts);
    e.title = std::move(title);
    return e;
}

// The body of the page's table, between the tags.
std::string tbody(const std::string& html) {
    auto b = html.find("<tbody>");
    auto e = html.find("</tbody>");
    // The 7 is the length of the opening tag. A missing tag gives an empty text, so the comparison
    // fails instead of substr throwing.
    return b == std::string::npos || e == std::string::npos ? "" : html.substr(b + 7, e - b - 7);
}

// Works like tbody, with 4 for the length of the opening tag.
std::string list_of(const std::string& html) {
    auto b = html.find("<ul>");
    auto e = html.find("</ul>");
    return b == std::string::npos || e == std::string::npos ? "" : html.substr(b + 4, e - b - 4);
}

TEST(ReportMonth, OnlyYearDashMonthOneToTwelve) {
    for (const char* good : {"2024-01", "2024-12", "0000-01", "9999-09"})
        EXPECT_TRUE(is_report_month(good)) << good;
    // Several of these would get past a loose check: "+024-01" has the right length and a number
    // parser may take the sign, the trailing line break can slip by a pattern's end anchor, and
    // the full-width digits are digits in Unicode but not in ASCII.
    for (const char* bad : {"2024-13", "2024-00", "24-01", "2024/01", "2024-1", "2024-011",
                            " 2024-01", "2024-0a", "２０２４-01", "", "2024-01\n", "+024-01"})
        EXPECT_FALSE(is_report_month(bad)) << bad;
}

TEST(ReportHostRow, WeightsAveragesBySamplesAndTakesPeaks) {
    std::vector<db::DailyRollup> rows = {
        day(1, "web", "2024-05-01", 30, 10.0, 40.0, 50.0),
        day(1, "web", "2024-05-02", 10, 50.0, 90.0),
        day(1, "web", "2024-05-03", 0, 99.0, 95.0, 52.5),  // no samples: no weight, still a peak
    };
    // Only the first day gets memory figures. The average must then be 20, weighted by that day's
    // 30 samples alone; dividing by all 40 samples would give 15.
    rows[0].mem_avg_pct = 20;
    rows[0].mem_max_pct = 30;
    auto h = report_host_row(rows, {}).value();
    EXPECT_EQ(h.host_name, "web");
    EXPECT_EQ(h.days, 3);
    // (300 + 500) / 40 = 20. A plain mean of the first two days would be 30, and the 99.0 of the
    // day without samples must not pull on it.
    EXPECT_DOUBLE_EQ(h.cpu_avg.value(), (10.0 * 30 + 50.0 * 10) / 40);
    EXPECT_DOUBLE_EQ(h.cpu_peak.value(), 95);
    EXPECT_DOUBLE_EQ(h.mem_avg.value(), 20);
    EXPECT_DOUBLE_EQ(h.mem_peak.value(), 30);
    EXPECT_DOUBLE_EQ(h.disk_peak.value(), 52.5);
    // Last disk figure less the first, 52.5 - 50.0; the day in between has none and is passed
    // over.
    EXPECT_DOUBLE_EQ(h.disk_change.value(), 2.5);

    // Processor figures only on days without samples: no average, the peak still shows.
    auto idle = report_host_row(std::vector{day(2, "idle", "2024-05-01", 0, 5.0, 7.0),
                                            day(2, "idle", "2024-05-02", 4)},
                                {})
                    .value();
    // The day with a processor figure has no samples, and the day with four samples has no figure,
    // so the total weight is zero and there is nothing to divide by.
    EXPECT_FALSE(idle.cpu_avg);
    EXPECT_DOUBLE_EQ(idle.cpu_peak.value(), 7);
    EXPECT_FALSE(idle.mem_avg);
    EXPECT_FALSE(idle.disk_peak);
    EXPECT_FALSE(idle.disk_change);  // needs two days with a disk figure

    // Without any roll-up there is no row at all, rather than a row of zeros.
    EXPECT_FALSE(report_host_row({}, {}));
}

TEST(ReportHostRow, CountsCriticalWarningsAndOutages) {
    std::vector<db::VmEvent> events = {
        event(1, "reachability", "critical"), event(1, "threshold", "critical"),
        event(1, "threshold", "warning"),     event(1, "drift", "warning"),
        event(1, "reachability", "info"),     event(1, "security", "info"),
    };
    auto h = report_host_row(std::vector{day(1, "a", "2024-05-01", 1)}, events).value();
    EXPECT_EQ(h.critical, 2);
    EXPECT_EQ(h.warnings, 2);
    // An outage is a critical reachability event. The info one of the same kind is not counted, so
    // going down and coming back is one outage, not two.
    EXPECT_EQ(h.outages, 1);
    ReportData data{"p", "2024-05", "now", {h}, {}, 0};
    EXPECT_NE(tbody(render_report(data)).find("<td class=\"bad\">2</td><td>2</td><td>1</td>"),
              std::string::npos);
    // The cell's class depends on the count: "bad" above zero, empty at zero.
    data.hosts[0].critical = 0;
    EXPECT_NE(tbody(render_report(data)).find("<td class=\"\">0</td>"), std::string::npos);
}

TEST(ReportRender, FigureCells) {
    // Changes of up to 0.05 points either way read as no change, which avoids a signed zero such
    // as "+0.0 pts". Beyond that one decimal is shown with its sign: 0.06 gives +0.1. A tie goes
    // to the even digit, so 12.25 gives +12.2.
    struct Case {
        std::optional<double> value;
        std::string disk_change;
    } cases[] = {
        {0.04, "no change"},  {0.05, "no change"}, {-0.05, "no change"},
        {0.0, "no change"},   {0.06, "+0.1 pts"},  {-2.34, "-2.3 pts"},
        {12.25, "+12.2 pts"}, {-0.06, "-0.1 pts"}, {std::nullopt, "—"},
    };
    for (const auto& c : cases) {
        ReportHostRow h;
        h.host_name = "h";
        h.days = 3;
        // Percentages have no decimals: 12.5 becomes 12 by the tie rule, 99.6 becomes 100 and 0.4
        // becomes 0. The memory average stays unset to show that a dash can stand beside a known
        // peak.
        h.cpu_avg = 12.5;
        h.cpu_peak = 99.6;
        h.mem_peak = 0.4;
        h.disk_peak = 70;
        h.disk_change = c.value;
        const auto body = tbody(render_report(ReportData{"p", "m", "s", {h}, {}, 0}));
        EXPECT_EQ(body,
                  "<tr><td class=\"name\">h</td><td>3</td><td>12% / 100%</td><td>— / 0%</td>"
                  "<td>70%</td><td>" +
                      c.disk_change + "</td><td class=\"\">0</td><td>0</td><td>0</td></tr>")
            << c.disk_change;
    }
}

TEST(ReportAggregate, HostsByFirstRowAndEventsNewestFirst) {
    // Two machines with one name stay two rows, in the order of their first rows.
    std::vector<db::DailyRollup> rows = {
        day(7, "twin", "2024-05-01", 1),
        day(7, "twin", "2024-05-02", 1),
        day(3, "twin", "2024-05-01", 1),
        day(5, "zeta", "2024-05-09", 1),
    };
    std::vector<db::VmEvent> events;
    // Odd numbers go to machine 7 and even ones to machine 3, forty each. The seconds run from 10
    // to 89, always two digits, so that comparing the stamps as text gives the order of the
    // numbers.
    for (int i = 0; i < 80; ++i)
        events.push_back(event(i % 2 ? 7 : 3, "threshold", i % 3 ? "warning" : "critical",
                               "2024-05-01T00:00:" + std::to_string(10 + i)));
    // These are later than all the others, so they would head the list if info events were not
    // left out.
    for (int i = 0; i < 5; ++i) events.push_back(event(5, "security", "info", "2024-05-31"));

    auto data = aggregate_report("p", "2024-05", "s", rows, events);
    ASSERT_EQ(data.hosts.size(), 3u);
    EXPECT_EQ(data.hosts[0].days, 2);
    // Machine 3 keeps its single day; joining by name instead of id would have given the first row
    // three.
    EXPECT_EQ(data.hosts[1].days, 1);
    EXPECT_EQ(data.hosts[1].host_name, "twin");
    EXPECT_EQ(data.hosts[2].host_name, "zeta");
    EXPECT_EQ(data.hosts[0].critical + data.hosts[0].warnings, 40);  // machine 7's own events
    EXPECT_EQ(data.total_events, 85);
    // The list is cut at 50 while the total counts all 85. Newest first, that leaves seconds 89
    // down to 40.
    ASSERT_EQ(data.events.size(), 50u);
    EXPECT_EQ(data.events.front().ts, "2024-05-01T00:00:89");  // the newest non-info one
    EXPECT_EQ(data.events.back().ts, "2024-05-01T00:00:40");
    EXPECT_NE(render_report(data).find("<h2>What was raised (85 event(s) in total)</h2>"),
              std::string::npos);

    // Only info events: hosts still shown, the list says nothing was raised, the total counts.
    auto quiet =
        aggregate_report("p", "2024-05", "s", rows, std::vector(events.end() - 5, events.end()));
    const auto html = render_report(quiet);
    EXPECT_EQ(list_of(html), "<li class=\"empty\">Nothing above informational was raised.</li>");
    EXPECT_NE(html.find("(5 event(s) in total)"), std::string::npos);
    EXPECT_EQ(quiet.hosts.size(), 3u);
}

TEST(ReportRender, EveryOutsideTextIsEscaped) {
    // The five special characters become entities, while the dash and the accented letter pass
    // through as they are.
    EXPECT_EQ(escape_html("a\"b&c'd<e>f — é"), "a&quot;b&amp;c&#39;d&lt;e&gt;f — é");

    ReportHostRow h;
    h.host_name = "<script>alert(1)</script>";
    // The quote in the severity would end the class attribute and start a new one if it were not
    // escaped.
    db::VmEvent e = event(1, "drift", "warning\" onclick=\"x", "<ts>", "keys <changed> & more");
    e.vm_name = "<b>vm</b>";
    // White space around the detail is trimmed before it goes into the pre element; the blank
    // detail below gets no such element.
    e.detail = "  + ssh-rsa AAA <x@y>\n\t";
    db::VmEvent blank = event(1, "drift", "critical", "t2", "blank detail");
    blank.detail = " \n\t ";
    ReportData data{"P&Q <co>", "2024-05", "gen'd", {h}, {e, blank}, 2};
    const auto html = render_report(data);
    for (const char* raw :
         {"<script>", "<b>", "<ts>", "<changed>", "<x@y>", "<co>", "gen'd", "\" onclick"})
        EXPECT_EQ(html.find(raw), std::string::npos) << raw;
    EXPECT_NE(html.find("<td class=\"name\">&lt;script&gt;alert(1)&lt;/script&gt;</td>"),
              std::string::npos);
    EXPECT_NE(html.find("<title>P&amp;Q &lt;co&gt; — 2024-05</title>"), std::string::npos);
    // Compares the whole list, which also fixes the order: the renderer prints events as they are
    // given, since sorting belongs to aggregate_report.
    EXPECT_EQ(list_of(html),
              "<li class=\"warning&quot; onclick=&quot;x\"><span class=\"when\">&lt;ts&gt;</span> "
              "<span class=\"vm\">&lt;b&gt;vm&lt;/b&gt;</span> keys &lt;changed&gt; &amp; more"
              "<pre>+ ssh-rsa AAA &lt;x@y&gt;</pre></li>"
              "<li class=\"critical\"><span class=\"when\">t2</span> <span class=\"vm\">vm1</span> "
              "blank detail</li>");
}

}  // namespace
}  // namespace zorva::report
