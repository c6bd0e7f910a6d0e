// JSON forms of database operations' records: the store's targets, credentials, backup jobs
// and runs (kept in namespace db, where lookup by argument finds them) and the engine, query
// and backup-event records. "db-restore-progress" is a bare unsigned number. Pure; any thread.
#pragma once

#include "common/json_form.hpp"
#include "db/records.hpp"
#include "dbops/records.hpp"

namespace zorva::db {

using zorva::json_form;

Json json_form(const DbTarget& t);
Json json_form(const DbCredential& c);
Json json_form(const BackupJob& b);
Json json_form(const BackupRun& r);
Json json_form(const BackupOverview& o);

}  // namespace zorva::db

namespace zorva::dbops {

using zorva::json_form;

Json json_form(const BackupProgress& p);
Json json_form(const BackupDone& d);
Json json_form(DbEngine e);
Json json_form(const DetectedEngine& e);
Json json_form(const QueryResult& r);
Json json_form(const ColumnInfo& c);
Json json_form(const TableDescription& d);

}  // namespace zorva::dbops
