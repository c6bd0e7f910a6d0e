// Store operations of monitoring events, login sources, configuration fingerprints, security
// score history and security overrides. Any thread; each call takes the store's lock once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "db/records.hpp"

namespace zorva::db {

// Events
DbResult<VmEvent> event_insert(Db& db, std::int64_t vm_id, std::string_view kind,
                               std::string_view severity, std::string_view title,
                               std::string_view detail);
DbResult<std::vector<VmEvent>> events_recent(Db& db, bool unacknowledged_only, std::int64_t limit);
DbResult<std::vector<VmEvent>> events_for_month(Db& db, std::int64_t project_id,
                                                std::string_view month);
DbResult<std::vector<VmEvent>> events_unacknowledged_for_vm(Db& db, std::int64_t vm_id);
DbResult<std::int64_t> events_unacknowledged_count(Db& db);
// One event, or every event when no id is given; unknown ids are no error.
DbResult<void> events_acknowledge(Db& db, std::optional<std::int64_t> event_id);

// Login sources: true when this was the first sighting of the user from that subnet.
DbResult<bool> login_source_record(Db& db, std::int64_t vm_id, std::string_view username,
                                   std::string_view subnet);
DbResult<std::vector<LoginSource>> login_sources_for_vm(Db& db, std::int64_t vm_id);

// Fingerprints: the last known text per machine and kind.
DbResult<std::optional<std::string>> fingerprint_get(Db& db, std::int64_t vm_id,
                                                     std::string_view kind);
DbResult<void> fingerprint_put(Db& db, std::int64_t vm_id, std::string_view kind,
                               std::string_view content);
DbResult<void> fingerprint_delete(Db& db, std::int64_t vm_id, std::string_view kind);

// Security score history: inserts a point stamped now, then drops the machine's points
// older than the days to keep (at least one day).
DbResult<void> security_score_record(Db& db, std::int64_t vm_id, std::optional<double> overall_pct,
                                     std::int64_t evaluated, std::int64_t total,
                                     std::int64_t days_to_keep);
DbResult<std::vector<SecurityScorePoint>> security_scores_since(Db& db, std::int64_t vm_id,
                                                                std::string_view cutoff);

// Security overrides
DbResult<void> security_override_upsert(Db& db, std::int64_t vm_id, std::string_view check_id,
                                        std::string_view note);
DbResult<void> security_override_delete(Db& db, std::int64_t vm_id, std::string_view check_id);
DbResult<std::vector<SecurityOverride>> security_overrides_for_vm(Db& db, std::int64_t vm_id);

}  // namespace zorva::db
