/*
 * Builds the handle by moving in its three shared pointers, and cuts from it the contexts for
 * monitoring and backups: each gets the database, the vault, the event sink and its own state.
 */
#include "app/app_handle.hpp"

#include <utility>

#include "dbops/backup_scheduler.hpp"
#include "monitor/context.hpp"

namespace zorva::app {

AppHandle::AppHandle(std::shared_ptr<Runtime> runtime, std::shared_ptr<const AppStates> states,
                     std::shared_ptr<EventSink> events)
    : runtime_(std::move(runtime)), states_(std::move(states)), events_(std::move(events)) {}

monitor::MonitorContext monitor_context(const AppHandle& app) {
    const AppStates& s = app.states();
    return {s.db, s.vault, app.events_ptr(), s.monitor};
}

dbops::BackupContext backup_context(const AppHandle& app) {
    const AppStates& s = app.states();
    return {s.db, s.vault, app.events_ptr(), s.backup};
}

}  // namespace zorva::app
