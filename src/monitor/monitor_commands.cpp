#include "monitor/monitor_commands.hpp"

#include "db/monitor_history.hpp"
#include "monitor/monitor_error.hpp"

namespace zorva::monitor {

TextResult<db::Thresholds> monitor_thresholds(db::Db& db) {
    return db::thresholds_load(db);
}

TextResult<db::Thresholds> monitor_set_thresholds(db::Db& db, db::Thresholds thresholds) {
    auto saved = db::thresholds_save(db, thresholds);
    if (!saved) return fail(MonitorError(MonitorError::Settings{saved.error().text()}).text());
    return *saved;
}

}  // namespace zorva::monitor
