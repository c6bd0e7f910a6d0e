#include "app/json_forms.hpp"

namespace zorva::app {

namespace {
Json opt_number(const std::optional<double>& v) {
    return v ? finite_or_null(*v) : Json(nullptr);
}
template <class T>
Json opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}
}  // namespace

Json json_form(const db::Project& p) {
    Json j = Json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["color"] = p.color;
    j["created_at"] = p.created_at;
    return j;
}

Json json_form(const db::Vm& vm) {
    Json j = Json::object();
    j["id"] = vm.id;
    j["project_id"] = vm.project_id;
    j["name"] = vm.name;
    j["host"] = vm.host;
    j["port"] = vm.port;
    j["protocol"] = vm.protocol;
    j["tags"] = vm.tags;
    j["last_connected_at"] = opt(vm.last_connected_at);
    return j;
}

Json json_form(const db::Credential& c) {
    Json j = Json::object();
    j["id"] = c.id;
    j["vm_id"] = c.vm_id;
    j["username"] = c.username;
    j["secret_type"] = c.secret_type;
    return j;
}

Json json_form(const db::MonitorConfig& c) {
    Json j = Json::object();
    j["vmId"] = c.vm_id;
    j["enabled"] = c.enabled;
    j["credentialId"] = opt(c.credential_id);
    j["intervalSecs"] = c.interval_secs;
    return j;
}

Json json_form(const db::MetricSample& s) {
    Json j = Json::object();
    j["vmId"] = s.vm_id;
    j["ts"] = s.ts;
    j["cpuPct"] = opt_number(s.cpu_pct);
    j["memUsedKb"] = opt(s.mem_used_kb);
    j["memTotalKb"] = opt(s.mem_total_kb);
    j["swapUsedKb"] = opt(s.swap_used_kb);
    j["swapTotalKb"] = opt(s.swap_total_kb);
    j["load1"] = opt_number(s.load1);
    j["uptimeSecs"] = opt(s.uptime_secs);
    j["netRxBps"] = opt_number(s.net_rx_bps);
    j["netTxBps"] = opt_number(s.net_tx_bps);
    // Passed on as the stored text; the page parses it itself.
    j["disks"] = s.disks;
    j["diskMaxPct"] = opt_number(s.disk_max_pct);
    return j;
}

Json json_form(const db::VmEvent& e) {
    Json j = Json::object();
    j["id"] = e.id;
    j["vmId"] = e.vm_id;
    j["vmName"] = e.vm_name;
    j["ts"] = e.ts;
    j["kind"] = e.kind;
    j["severity"] = e.severity;
    j["title"] = e.title;
    j["detail"] = e.detail;
    j["acknowledged"] = e.acknowledged;
    return j;
}

Json json_form(const db::SecurityScorePoint& p) {
    Json j = Json::object();
    j["vmId"] = p.vm_id;
    j["ts"] = p.ts;
    j["overallPct"] = opt_number(p.overall_pct);
    j["evaluated"] = p.evaluated;
    j["total"] = p.total;
    return j;
}

Json json_form(const db::LoginSource& s) {
    Json j = Json::object();
    j["username"] = s.username;
    j["subnet"] = s.subnet;
    j["hits"] = s.hits;
    return j;
}

Json json_form(const db::DbTarget& t) {
    Json j = Json::object();
    j["id"] = t.id;
    j["vmId"] = t.vm_id;
    j["engine"] = t.engine;
    j["name"] = t.name;
    j["host"] = t.host;
    j["port"] = t.port;
    j["sshCredentialId"] = opt(t.ssh_credential_id);
    j["createdAt"] = t.created_at;
    return j;
}

Json json_form(const db::DbCredential& c) {
    Json j = Json::object();
    j["id"] = c.id;
    j["targetId"] = c.target_id;
    j["username"] = opt(c.username);
    return j;
}

Json json_form(const db::BackupJob& b) {
    Json j = Json::object();
    j["id"] = b.id;
    j["targetId"] = b.target_id;
    j["databaseName"] = opt(b.database_name);
    j["enabled"] = b.enabled;
    j["intervalSecs"] = b.interval_secs;
    j["localDestDir"] = b.local_dest_dir;
    j["retentionCount"] = b.retention_count;
    j["maxTotalMb"] = opt(b.max_total_mb);
    j["lastRunAt"] = opt(b.last_run_at);
    j["lastStatus"] = opt(b.last_status);
    j["lastError"] = opt(b.last_error);
    j["createdAt"] = b.created_at;
    return j;
}

Json json_form(const db::BackupRun& r) {
    Json j = Json::object();
    j["id"] = r.id;
    j["jobId"] = r.job_id;
    j["startedAt"] = r.started_at;
    j["finishedAt"] = opt(r.finished_at);
    j["status"] = r.status;
    j["localPath"] = opt(r.local_path);
    j["sizeBytes"] = opt(r.size_bytes);
    j["error"] = opt(r.error);
    return j;
}

Json json_form(const db::BackupOverview& o) {
    Json j = Json::object();
    j["totalTargets"] = o.total_targets;
    j["totalJobs"] = o.total_jobs;
    j["failingJobs"] = o.failing_jobs;
    j["failuresLast24h"] = o.failures_last24h;
    return j;
}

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
    j["error"] = opt(d.error);
    return j;
}

}  // namespace zorva::app
