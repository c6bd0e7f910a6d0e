#include "report/report_commands.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "common/files.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "db/inventory.hpp"
#include "db/monitor_events.hpp"
#include "db/monitor_history.hpp"
#include "report/report.hpp"

namespace zorva::report {

namespace {

std::string write_failure(const std::string& path, int err) {
    return fmt::format("could not write {}: {}", utf8_lossy(path), std::strerror(err));
}

}  // namespace

TextResult<std::string> report_html(db::Db& db, std::int64_t project_id, const std::string& month,
                                    const std::string& generated) {
    if (!is_report_month(month)) return fail(std::string(BAD_MONTH));
    auto projects = db::projects_all(db);
    if (!projects) return fail(projects.error().text());
    auto project = std::ranges::find(*projects, project_id, &db::Project::id);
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
    if (auto written = write_report_file(path, *html); !written) return fail(written.error());
    return path;
}

TextResult<void> write_report_file(const std::string& path, std::string_view content) {
    if (path.empty() || path.find('\0') != std::string::npos)
        return fail(write_failure(path, path.empty() ? ENOENT : EINVAL));

    // A link to a file is written through, as an in-place write would, not replaced.
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        auto resolved = std::filesystem::canonical(path, ec);
        if (!ec) target = resolved.string();
    }
    // The file keeps the rights it had; a new one gets the usual ones, less the umask.
    std::optional<mode_t> keep_mode;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) keep_mode = st.st_mode & 07777;

    if (int err = save_file(target, content, {.sync = true, .replace = true}, keep_mode))
        return fail(write_failure(path, err));
    return {};
}

}  // namespace zorva::report
