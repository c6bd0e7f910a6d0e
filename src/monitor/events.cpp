#include "monitor/events.hpp"

#include "common/platform.hpp"
#include "db/monitor_events.hpp"
#include "monitor/context.hpp"
#include "monitor/json_forms.hpp"

namespace zorva::monitor {

void record_event(const MonitorContext& app, std::int64_t vm_id, std::string_view kind,
                  std::string_view severity, std::string title, std::string detail) {
    db::Db& db = *app.db;
    auto stored = db::event_insert(db, vm_id, kind, severity, title, detail);
    if (!stored) return;
    if (severity != "info") {
        // The notifier treats the body as plain text and escapes it: it comes from remote hosts.
        if (const auto& notifier = platform().notifier)
            notifier->notify(title, detail.empty() ? title : detail);
    }
    app.emit(MONITOR_EVENT, json_text(*stored));
    auto count = db::events_unacknowledged_count(db);
    app.emit(MONITOR_EVENT_COUNT, json_text(count.value_or(std::int64_t{0})));
}

}  // namespace zorva::monitor
