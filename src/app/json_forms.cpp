/*
 * Turns records of the store, the file browser, the monitor and the database tools into the JSON
 * the page reads, and reads thresholds and disk lists back from JSON. Most json_form overloads
 * build one object key by key and hand nested records and lists to further json_form calls. Absent
 * values go out as null through opt and opt_number, so an object keeps the same set of keys; a
 * column's presence is the exception. Reading goes the other way and answers with an error text
 * instead of a partial result. Nothing here keeps state between calls.
 */
#include "app/json_forms.hpp"

#include <fmt/format.h>

#include <set>

#include "app/args.hpp"
#include "db/monitor_history.hpp"

namespace zorva::app {

namespace {
// For optional floating-point values. JSON cannot write NaN or infinity, so a present value still
// passes through finite_or_null; null therefore need not mean that the optional was empty.
Json opt_number(const std::optional<double>& v) {
    return v ? finite_or_null(*v) : Json(nullptr);
}
// The test is on presence, not on the value: an optional holding 0 or an empty string goes out as
// 0 or "", and only an empty optional becomes null. Floating-point values belong in opt_number
// instead.
template <class T>
Json opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}
}  // namespace

// Projects, machines and credentials use snake_case keys, while the forms after them use
// camelCase. The key text is what the page receives, so the two styles cannot be evened out here
// alone.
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

// Carries the kind of secret but no secret; a field added here goes out to the page.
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

// Shares most keys with the form of monitor::Snapshot, but the time is under ts instead of at, and
// disks is one string instead of an array, so the two are not interchangeable for a reader.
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

// A job without a size limit, database name or last run still carries those keys, as null.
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

Json json_form(const db::Thresholds& t) {
    // Going through the store's own text keeps the key names in one place, so the object sent and
    // the text the store writes cannot drift apart. Json::parse throws on malformed text, so
    // thresholds_json_text has to give valid JSON.
    return Json::parse(db::thresholds_json_text(t));
}

// The argument kind `Thresholds`: the argument arrives as one JSON value, read by the store's
// reader so the argument and the stored text follow the same rules.
TextResult<db::Thresholds> read_value(const Json& v, db::Thresholds*) {
    // The unnamed pointer only selects this overload by its type and is not read. The value is
    // written back to text because the store's reader takes text.
    return db::read_thresholds_text(dump_json(v));
}

// ---- file browser ----

Json json_form(sftp::Direction d) {
    return sftp::direction_text(d);
}

Json json_form(const sftp::FileEntry& e) {
    Json j = Json::object();
    j["name"] = e.name;
    j["path"] = e.path;
    j["isDir"] = e.is_dir;
    j["isSymlink"] = e.is_symlink;
    j["size"] = opt(e.size);
    j["modified"] = opt(e.modified);
    j["permissions"] = opt(e.permissions);
    j["rwx"] = opt(e.rwx);
    return j;
}

Json json_form(const sftp::StatEntry& e) {
    Json j = Json::object();
    j["path"] = e.path;
    j["name"] = e.name;
    j["size"] = opt(e.size);
    j["permissions"] = opt(e.permissions);
    j["octal"] = opt(e.octal);
    j["rwx"] = opt(e.rwx);
    j["uid"] = opt(e.uid);
    j["gid"] = opt(e.gid);
    j["user"] = opt(e.user);
    j["group"] = opt(e.group);
    j["modified"] = opt(e.modified);
    j["isDir"] = e.is_dir;
    j["isSymlink"] = e.is_symlink;
    j["linkTarget"] = opt(e.link_target);
    return j;
}

// Here total can be null, so a reader must cope with progress that has no known size; the
// TreeProgress form sends its totals unconditionally.
Json json_form(const sftp::TransferProgress& p) {
    Json j = Json::object();
    j["sessionId"] = p.session_id;
    j["direction"] = json_form(p.direction);
    j["fileName"] = p.file_name;
    j["transferred"] = p.transferred;
    j["total"] = opt(p.total);
    j["bytesPerSec"] = p.bytes_per_sec;
    j["etaSecs"] = opt(p.eta_secs);
    j["done"] = p.done;
    return j;
}

Json json_form(const sftp::TreeProgress& p) {
    Json j = Json::object();
    j["sessionId"] = p.session_id;
    j["direction"] = json_form(p.direction);
    j["rootName"] = p.root_name;
    j["filesDone"] = p.files_done;
    j["filesTotal"] = p.files_total;
    j["bytesDone"] = p.bytes_done;
    j["bytesTotal"] = p.bytes_total;
    j["currentFile"] = p.current_file;
    j["bytesPerSec"] = p.bytes_per_sec;
    j["etaSecs"] = opt(p.eta_secs);
    j["done"] = p.done;
    return j;
}

Json json_form(const sftp::TransferFailure& f) {
    Json j = Json::object();
    j["path"] = f.path;
    j["reason"] = f.reason;
    return j;
}

Json json_form(const sftp::TransferSummary& s) {
    Json j = Json::object();
    j["files"] = s.files;
    j["bytes"] = s.bytes;
    j["skippedSymlinks"] = s.skipped_symlinks;
    j["failures"] = json_form(s.failures);
    // Sent from its own field, not taken from the length of failures, so a reader should not
    // assume that the two agree. DeleteSummary does the same.
    j["failureCount"] = s.failure_count;
    j["cancelled"] = s.cancelled;
    return j;
}

Json json_form(const sftp::DeleteSummary& s) {
    Json j = Json::object();
    j["files"] = s.files;
    j["directories"] = s.directories;
    j["failures"] = json_form(s.failures);
    j["failureCount"] = s.failure_count;
    j["cancelled"] = s.cancelled;
    return j;
}

Json json_form(const sftp::SftpOpenResult& r) {
    Json j = Json::object();
    j["sessionId"] = r.session_id;
    j["initialPath"] = r.initial_path;
    return j;
}

Json json_form(const sftp::LocalListing& l) {
    Json j = Json::object();
    j["path"] = l.path;
    j["parent"] = opt(l.parent);
    j["separator"] = l.separator;
    j["entries"] = json_form(l.entries);
    return j;
}

Json json_form(const sftp::LocalFileStat& s) {
    Json j = Json::object();
    j["size"] = s.size;
    j["modifiedMs"] = s.modified_ms;
    return j;
}

// ---- monitoring ----

Json json_form(const monitor::DiskUsage& d) {
    // These four keys are the ones in DISK_KEYS. Renaming one here alone would make
    // read_disk_usage_list refuse the object for a missing field.
    Json j = Json::object();
    j["mount"] = d.mount;
    j["usedKb"] = d.used_kb;
    j["totalKb"] = d.total_kb;
    j["pct"] = finite_or_null(d.pct);
    return j;
}

Json json_form(const monitor::ProcessInfo& p) {
    Json j = Json::object();
    j["cpuPct"] = finite_or_null(p.cpu_pct);
    j["memPct"] = finite_or_null(p.mem_pct);
    j["command"] = p.command;
    return j;
}

Json json_form(const monitor::PackageInfo& p) {
    Json j = Json::object();
    j["name"] = p.name;
    j["version"] = p.version;
    j["installedAt"] = opt(p.installed_at);
    j["category"] = opt(p.category);
    return j;
}

Json json_form(const monitor::Snapshot& s) {
    Json j = Json::object();
    j["vmId"] = s.vm_id;
    j["at"] = s.at;
    j["uptimeSecs"] = opt(s.uptime_secs);
    j["load1"] = opt_number(s.load1);
    j["cpuPct"] = opt_number(s.cpu_pct);
    j["memUsedKb"] = opt(s.mem_used_kb);
    j["memTotalKb"] = opt(s.mem_total_kb);
    j["swapUsedKb"] = opt(s.swap_used_kb);
    j["swapTotalKb"] = opt(s.swap_total_kb);
    j["netRxBps"] = opt_number(s.net_rx_bps);
    j["netTxBps"] = opt_number(s.net_tx_bps);
    j["disks"] = json_form(s.disks);
    j["procs"] = json_form(s.procs);
    j["procsMem"] = json_form(s.procs_mem);
    j["packages"] = json_form(s.packages);
    return j;
}

// The snapshot sits under its own key, one level down, not at the top of the payload.
Json json_form(const monitor::MonitorSamplePayload& p) {
    Json j = Json::object();
    j["snapshot"] = json_form(p.snapshot);
    return j;
}

// Enums travel as the text their own text function gives, so changing that text changes what the
// page receives. The same goes for CheckStatus, CheckCategory, DbEngine and the transfer
// direction.
Json json_form(monitor::LoginOutcome o) {
    return std::string(monitor::login_outcome_text(o));
}

Json json_form(const monitor::LoginEvent& e) {
    // The raw line stays in the core.
    Json j = Json::object();
    j["outcome"] = json_form(e.outcome);
    j["user"] = e.user;
    j["ip"] = e.ip;
    j["method"] = e.method;
    j["at"] = e.at;
    j["hour"] = opt(e.hour);
    return j;
}

Json json_form(const monitor::LoginSummary& s) {
    Json j = Json::object();
    j["accepted"] = json_form(s.accepted);
    // Starting from an explicit array makes an empty list go out as []; a default Json would stay
    // null.
    Json by_ip = Json::array();
    // Each entry becomes a two-element array, address first and count second, not a member keyed
    // by address. This keeps the order of failed_by_ip.
    for (const auto& [ip, count] : s.failed_by_ip) by_ip.push_back(Json::array({ip, count}));
    j["failedByIp"] = std::move(by_ip);
    j["totalFailed"] = s.total_failed;
    j["banned"] = s.banned;
    return j;
}

Json json_form(const monitor::DiskForecast& f) {
    Json j = Json::object();
    j["mount"] = f.mount;
    j["growthKbPerDay"] = finite_or_null(f.growth_kb_per_day);
    j["daysUntilFull"] = opt_number(f.days_until_full);
    return j;
}

Json json_form(const monitor::MonitorOverview& o) {
    Json j = Json::object();
    j["active"] = o.active;
    j["enabledVmIds"] = o.enabled_vm_ids;
    j["unacknowledgedEvents"] = o.unacknowledged_events;
    j["retentionDays"] = o.retention_days;
    return j;
}

Json json_form(monitor::CheckStatus s) {
    return std::string(monitor::check_status_text(s));
}

Json json_form(monitor::CheckCategory c) {
    return std::string(monitor::check_category_text(c));
}

Json json_form(const monitor::SecurityCheck& c) {
    Json j = Json::object();
    j["id"] = c.id;
    j["category"] = json_form(c.category);
    j["status"] = json_form(c.status);
    j["detail"] = c.detail;
    j["ignoreNote"] = opt(c.ignore_note);
    return j;
}

Json json_form(const monitor::CategoryScore& c) {
    Json j = Json::object();
    j["category"] = json_form(c.category);
    j["pct"] = opt_number(c.pct);
    return j;
}

Json json_form(const monitor::SecurityScore& s) {
    Json j = Json::object();
    j["vmId"] = s.vm_id;
    j["overallPct"] = opt_number(s.overall_pct);
    j["categories"] = json_form(s.categories);
    j["checks"] = json_form(s.checks);
    j["evaluated"] = s.evaluated;
    j["total"] = s.total;
    j["ignored"] = s.ignored;
    return j;
}

namespace {

// The order is part of the format: index 0 to 3 is also the position in the array form and the
// slot disk_from_values reads. The duplicate check uses the same list, so a new field needs a
// change in all of these places.
constexpr const char* DISK_KEYS[] = {"mount", "usedKb", "totalKb", "pct"};

// Integers count as numbers too: 85 is read as 85.0, while the string "85" is refused.
TextResult<double> read_f64(const Json& v) {
    if (!v.is_number()) return fail(invalid_type_reason(v, "f64"));
    return v.get<double>();
}

// The four values in key order, from either element form.
TextResult<monitor::DiskUsage> disk_from_values(const Json* const (&values)[4]) {
    monitor::DiskUsage d;
    // The slots are read in order and the first bad one ends the read, so its reason is the one
    // reported. The pointers are not tested, so the caller must have set all four.
    auto mount = read_text(*values[0]);
    if (!mount) return fail(mount.error());
    auto used = read_s64(*values[1]);
    if (!used) return fail(used.error());
    auto total = read_s64(*values[2]);
    if (!total) return fail(total.error());
    auto pct = read_f64(*values[3]);
    if (!pct) return fail(pct.error());
    return monitor::DiskUsage{std::move(*mount), *used, *total, *pct};
}

// Accepts an element in two forms: ["/", 40, 100, 40.0] by position means the same as
// {"mount":"/","usedKb":40,"totalKb":100,"pct":40.0} by name. The array must have exactly four
// elements; in an object, keys outside DISK_KEYS are ignored.
TextResult<monitor::DiskUsage> disk_from_element(const Json& e) {
    // These point into e and copy nothing, so they hold only while e lives.
    const Json* values[4] = {};
    if (e.is_array()) {
        if (e.size() != 4)
            return fail(fmt::format("invalid length {}, expected struct DiskUsage with 4 elements",
                                    e.size()));
        for (std::size_t i = 0; i < 4; ++i) values[i] = &e[i];
        return disk_from_values(values);
    }
    if (!e.is_object()) return fail(invalid_type_reason(e, "struct DiskUsage"));
    // The first key missing in DISK_KEYS order is the one named. A key that is there but holds
    // null counts as found and is left to the type check of its slot.
    for (std::size_t i = 0; i < 4; ++i) {
        auto it = e.find(DISK_KEYS[i]);
        if (it == e.end()) return fail(fmt::format("missing field `{}`", DISK_KEYS[i]));
        values[i] = &*it;
    }
    return disk_from_values(values);
}

}  // namespace

// Parses the text, then checks in turn that the top is an array, that no known key was repeated
// and that each element reads as a disk. It is all or nothing: one bad element fails the whole
// list, while [] gives an empty one.
TextResult<std::vector<monitor::DiskUsage>> read_disk_usage_list(std::string_view json_text) {
    // The DOM keeps one value per key, so a repeated known key is caught while parsing.
    std::string duplicate;
    // The known keys seen so far in the current element; cleared whenever a new element object
    // starts, so the same key in two elements is no duplicate.
    std::set<std::string> element_keys;
    Json::parser_callback_t watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start && depth == 1) element_keys.clear();
        // Depth counts the containers already open. In [{"pct":1,"pct":2}] the object starts at
        // depth 1 and its keys come at depth 2; the second pct fails to insert and becomes the
        // duplicate. Keys of an object nested in a value come at depth 3 and are passed over. Only
        // the first repeat is kept.
        if (event == Json::parse_event_t::key && depth == 2 && duplicate.empty()) {
            const std::string key = parsed.get<std::string>();
            bool known = false;
            // A repeated unknown key is let through, as disk_from_element ignores such keys
            // anyway.
            for (const char* k : DISK_KEYS) known = known || key == k;
            if (known && !element_keys.insert(key).second) duplicate = key;
        }
        // True keeps what was parsed; false would drop it from the resulting value, and this
        // callback only watches.
        return true;
    };
    Json value;
    try {
        // The last two arguments make malformed text throw, to be turned into an error text below,
        // and make comments in the text a syntax error.
        value = Json::parse(json_text.begin(), json_text.end(), watch, true, false);
    } catch (const Json::exception& e) {
        return fail(std::string(e.what()));
    }
    // This comes before the duplicate check because the callback also sees objects inside a
    // top-level object at depth 1. Such input is then reported as the wrong type, not as a
    // repeated field.
    if (!value.is_array()) return fail(invalid_type_reason(value, "a sequence"));
    // Checked before the elements are read, so a repeat anywhere in the list is reported ahead of
    // a wrong type or a missing field in an earlier element.
    if (!duplicate.empty()) return fail(fmt::format("duplicate field `{}`", duplicate));
    std::vector<monitor::DiskUsage> disks;
    disks.reserve(value.size());
    for (const auto& element : value) {
        auto disk = disk_from_element(element);
        if (!disk) return fail(std::move(disk.error()));
        disks.push_back(std::move(*disk));
    }
    return disks;
}

// ---- database operations ----

Json json_form(dbops::DbEngine e) {
    return std::string(dbops::db_engine_name(e));
}

Json json_form(const dbops::DetectedEngine& e) {
    Json j = Json::object();
    j["engine"] = json_form(e.engine);
    j["port"] = e.port;
    j["source"] = e.source;
    return j;
}

Json json_form(const dbops::QueryResult& r) {
    Json j = Json::object();
    j["columns"] = r.columns;
    j["rows"] = r.rows;
    j["raw"] = r.raw;
    return j;
}

Json json_form(const dbops::ColumnInfo& c) {
    Json j = Json::object();
    j["name"] = c.name;
    j["dataType"] = c.data_type;
    j["nullable"] = c.nullable;
    // Left out, not null, when absent: only document stores report it.
    if (c.presence) j["presence"] = *c.presence;
    return j;
}

// Each column goes through the ColumnInfo form, so within one list some entries may have a
// presence key and others not. raw is sent whatever columns holds.
Json json_form(const dbops::TableDescription& d) {
    Json j = Json::object();
    j["columns"] = json_form(d.columns);
    j["raw"] = d.raw;
    return j;
}

}  // namespace zorva::app
