/*
 * Builds the report page from the store in one chain: report_save calls report_preview, which
 * supplies the time stamp and calls report_html, which reads the project, its roll-ups and its
 * events and renders them. The first failing step ends the chain, and its text is handed up as the
 * error.
 */
#include "report/report_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "common/files.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "db/inventory.hpp"
#include "db/monitor_events.hpp"
#include "db/monitor_history.hpp"
#include "report/report.hpp"

namespace zorva::report {

TextResult<std::string> report_html(db::Db& db, std::int64_t project_id, const std::string& month,
                                    const std::string& generated) {
    // Checked before the store is read, so a malformed month never reaches the month queries.
    if (!is_report_month(month)) return fail(std::string(BAD_MONTH));
    auto projects = db::projects_all(db);
    if (!projects) return fail(projects.error().text());
    auto project = std::ranges::find(*projects, project_id, &db::Project::id);
    // An unknown project is an error, whereas a known one without data still gives a page with
    // placeholder rows.
    if (project == projects->end()) return fail(std::string("no such project"));
    auto rollups = db::rollups_for_month(db, project_id, month);
    if (!rollups) return fail(rollups.error().text());
    auto events = db::events_for_month(db, project_id, month);
    if (!events) return fail(events.error().text());
    auto html = render_report(aggregate_report(project->name, month, generated, *rollups, *events));
    // The page is UTF-8 whatever a stored text holds, and the saved file equals the preview.
    if (!is_valid_utf8(html)) html = utf8_lossy(html);
    return html;
}

TextResult<std::string> report_preview(db::Db& db, std::int64_t project_id,
                                       const std::string& month) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return report_html(db, project_id, month, format_utc_with(now, "%Y-%m-%d %H:%M UTC"));
}

TextResult<std::string> report_save(db::Db& db, std::int64_t project_id, const std::string& month,
                                    const std::string& path) {
    auto html = report_preview(db, project_id, month);
    if (!html) return fail(std::move(html.error()));
    // The file is written under the path exactly as given; only the message uses a converted copy,
    // since a path may hold bytes that are not UTF-8.
    if (auto saved = save_user_file(path, *html); !saved)
        return fail(fmt::format("could not write {}: {}", utf8_lossy(path), saved.error().text()));
    return path;
}

}  // namespace zorva::report
