/*
 * Turns the store's records and the database operations' results into JSON objects, one json_form
 * overload per type, with DbEngine alone becoming a bare string. Keys are spelled out by hand in
 * camelCase, so renaming a C++ field leaves the output alone, while editing a key changes what
 * readers receive. Optional values go through nullable and keep their key, except a column's
 * presence.
 */
#include "dbops/json_forms.hpp"

namespace zorva::db {

Json json_form(const DbTarget& t) {
    Json j = Json::object();
    j["id"] = t.id;
    j["vmId"] = t.vm_id;
    // The stored text goes out unparsed, so a target whose engine parse_engine would reject can
    // still be listed.
    j["engine"] = t.engine;
    j["name"] = t.name;
    j["host"] = t.host;
    j["port"] = t.port;
    j["sshCredentialId"] = nullable(t.ssh_credential_id);
    j["createdAt"] = t.created_at;
    return j;
}

Json json_form(const DbCredential& c) {
    Json j = Json::object();
    j["id"] = c.id;
    j["targetId"] = c.target_id;
    // Only the user name goes out with the ids; the secret is read separately, in
    // load_target_access.
    j["username"] = nullable(c.username);
    return j;
}

Json json_form(const BackupJob& b) {
    Json j = Json::object();
    j["id"] = b.id;
    j["targetId"] = b.target_id;
    j["databaseName"] = nullable(b.database_name);
    j["enabled"] = b.enabled;
    j["intervalSecs"] = b.interval_secs;
    j["localDestDir"] = b.local_dest_dir;
    j["retentionCount"] = b.retention_count;
    j["maxTotalMb"] = nullable(b.max_total_mb);
    j["lastRunAt"] = nullable(b.last_run_at);
    j["lastStatus"] = nullable(b.last_status);
    j["lastError"] = nullable(b.last_error);
    j["createdAt"] = b.created_at;
    return j;
}

Json json_form(const BackupRun& r) {
    Json j = Json::object();
    j["id"] = r.id;
    j["jobId"] = r.job_id;
    j["startedAt"] = r.started_at;
    j["finishedAt"] = nullable(r.finished_at);
    j["status"] = r.status;
    j["localPath"] = nullable(r.local_path);
    j["sizeBytes"] = nullable(r.size_bytes);
    j["error"] = nullable(r.error);
    return j;
}

Json json_form(const BackupOverview& o) {
    Json j = Json::object();
    j["totalTargets"] = o.total_targets;
    j["totalJobs"] = o.total_jobs;
    j["failingJobs"] = o.failing_jobs;
    j["failuresLast24h"] = o.failures_last24h;
    return j;
}

}  // namespace zorva::db

namespace zorva::dbops {

Json json_form(const BackupProgress& p) {
    Json j = Json::object();
    j["jobId"] = p.job_id;
    j["bytesWritten"] = p.bytes_written;
    return j;
}

Json json_form(const BackupDone& d) {
    Json j = Json::object();
    j["jobId"] = d.job_id;
    j["status"] = d.status;
    j["error"] = nullable(d.error);
    return j;
}

Json json_form(DbEngine e) {
    // The same name that parse_engine compares against, so this output can be parsed back to the
    // same engine.
    return std::string(db_engine_name(e));
}

Json json_form(const DetectedEngine& e) {
    Json j = Json::object();
    j["engine"] = json_form(e.engine);
    j["port"] = e.port;
    j["source"] = e.source;
    return j;
}

Json json_form(const QueryResult& r) {
    Json j = Json::object();
    j["columns"] = r.columns;
    // All three keys are written whatever the result holds, so a reader finds raw next to the rows
    // even when there are none.
    j["rows"] = r.rows;
    j["raw"] = r.raw;
    return j;
}

Json json_form(const ColumnInfo& c) {
    Json j = Json::object();
    j["name"] = c.name;
    j["dataType"] = c.data_type;
    // A plain field of the column here, not the helper of the same name used for optional values
    // above.
    j["nullable"] = c.nullable;
    // Left out, not null, when absent: only document stores report it.
    if (c.presence) j["presence"] = *c.presence;
    return j;
}

Json json_form(const TableDescription& d) {
    Json j = Json::object();
    // Converted through json_form, unlike the key of the same name in QueryResult, which is
    // assigned directly.
    j["columns"] = json_form(d.columns);
    j["raw"] = d.raw;
    return j;
}

}  // namespace zorva::dbops
