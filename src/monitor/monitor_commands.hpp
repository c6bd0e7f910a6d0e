// Bodies of the monitoring commands that run on the UI thread: thin steps over the store and
// the monitor, answering display texts on failure.
#pragma once

#include "common/error.hpp"
#include "db/db.hpp"
#include "db/records.hpp"

namespace zorva::monitor {

// The stored thresholds, normalised; defaults when nothing readable is stored.
TextResult<db::Thresholds> monitor_thresholds(db::Db& db);
// Normalises and stores the thresholds (already read by the argument decoder) and answers them
// as stored.
TextResult<db::Thresholds> monitor_set_thresholds(db::Db& db, db::Thresholds thresholds);

}  // namespace zorva::monitor
