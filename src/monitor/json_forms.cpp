/*
 * Builds the JSON the page receives from the store's and the monitor's records, and reads one such
 * form back. Writers of nested records call the writers of their parts, so a change to DiskUsage's
 * form shows in snapshots too. Reading runs the other way: read_disk_usage_list parses the text,
 * disk_from_element brings either element form to four pointers, and disk_from_values turns these
 * into a DiskUsage.
 */
#include "monitor/json_forms.hpp"

#include <fmt/format.h>

#include <string>

#include "common/json_read.hpp"
#include "db/monitor_history.hpp"

namespace zorva::db {

Json json_form(const MonitorConfig& c) {
    Json j = Json::object();
    j["vmId"] = c.vm_id;
    j["enabled"] = c.enabled;
    j["credentialId"] = nullable(c.credential_id);
    j["intervalSecs"] = c.interval_secs;
    return j;
}

Json json_form(const MetricSample& s) {
    Json j = Json::object();
    j["vmId"] = s.vm_id;
    j["ts"] = s.ts;
    // An absent reading goes out as null, not 0, so the page can tell it from a true zero.
    j["cpuPct"] = nullable_number(s.cpu_pct);
    j["memUsedKb"] = nullable(s.mem_used_kb);
    j["memTotalKb"] = nullable(s.mem_total_kb);
    j["swapUsedKb"] = nullable(s.swap_used_kb);
    j["swapTotalKb"] = nullable(s.swap_total_kb);
    j["load1"] = nullable_number(s.load1);
    j["uptimeSecs"] = nullable(s.uptime_secs);
    j["netRxBps"] = nullable_number(s.net_rx_bps);
    j["netTxBps"] = nullable_number(s.net_tx_bps);
    // Passed on as the stored text; the page parses it itself.
    j["disks"] = s.disks;
    j["diskMaxPct"] = nullable_number(s.disk_max_pct);
    return j;
}

Json json_form(const VmEvent& e) {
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

Json json_form(const SecurityScorePoint& p) {
    Json j = Json::object();
    j["vmId"] = p.vm_id;
    j["ts"] = p.ts;
    j["overallPct"] = nullable_number(p.overall_pct);
    j["evaluated"] = p.evaluated;
    j["total"] = p.total;
    return j;
}

Json json_form(const LoginSource& s) {
    Json j = Json::object();
    j["username"] = s.username;
    j["subnet"] = s.subnet;
    j["hits"] = s.hits;
    return j;
}

// The store's text is parsed back into a value so that it nests as an object, not as a quoted
// string. There is no failure path here, so this relies on thresholds_json_text giving valid JSON.
Json json_form(const Thresholds& t) {
    return Json::parse(thresholds_json_text(t));
}

// The unnamed pointer only picks this overload by type and is never read.
TextResult<Thresholds> read_value(const Json& v, Thresholds*) {
    return read_thresholds_text(dump_json(v));
}

}  // namespace zorva::db

namespace zorva::monitor {

Json json_form(const DiskUsage& d) {
    Json j = Json::object();
    j["mount"] = d.mount;
    j["usedKb"] = d.used_kb;
    j["totalKb"] = d.total_kb;
    // JSON has no way to write NaN or infinity, so a percentage that is not finite must go out as
    // null.
    j["pct"] = finite_or_null(d.pct);
    return j;
}

Json json_form(const ProcessInfo& p) {
    Json j = Json::object();
    j["cpuPct"] = finite_or_null(p.cpu_pct);
    j["memPct"] = finite_or_null(p.mem_pct);
    j["command"] = p.command;
    return j;
}

Json json_form(const PackageInfo& p) {
    Json j = Json::object();
    j["name"] = p.name;
    j["version"] = p.version;
    j["installedAt"] = nullable(p.installed_at);
    j["category"] = nullable(p.category);
    return j;
}

Json json_form(const Snapshot& s) {
    Json j = Json::object();
    j["vmId"] = s.vm_id;
    j["at"] = s.at;
    j["uptimeSecs"] = nullable(s.uptime_secs);
    j["load1"] = nullable_number(s.load1);
    j["cpuPct"] = nullable_number(s.cpu_pct);
    j["memUsedKb"] = nullable(s.mem_used_kb);
    j["memTotalKb"] = nullable(s.mem_total_kb);
    j["swapUsedKb"] = nullable(s.swap_used_kb);
    j["swapTotalKb"] = nullable(s.swap_total_kb);
    j["netRxBps"] = nullable_number(s.net_rx_bps);
    j["netTxBps"] = nullable_number(s.net_tx_bps);
    // A real array of objects here, whereas the same key in a MetricSample holds the array as text
    // inside a string.
    j["disks"] = json_form(s.disks);
    j["procs"] = json_form(s.procs);
    j["procsMem"] = json_form(s.procs_mem);
    j["packages"] = json_form(s.packages);
    j["disksOmitted"] = s.disks_omitted;
    j["procsOmitted"] = s.procs_omitted;
    return j;
}

Json json_form(const MonitorSamplePayload& p) {
    Json j = Json::object();
    j["snapshot"] = json_form(p.snapshot);
    return j;
}

Json json_form(LoginOutcome o) {
    return std::string(login_outcome_text(o));
}

Json json_form(const LoginEvent& e) {
    // The raw line stays in the core.
    Json j = Json::object();
    j["outcome"] = json_form(e.outcome);
    j["user"] = e.user;
    j["ip"] = e.ip;
    j["method"] = e.method;
    j["at"] = e.at;
    j["hour"] = nullable(e.hour);
    return j;
}

Json json_form(const LoginSummary& s) {
    Json j = Json::object();
    j["accepted"] = json_form(s.accepted);
    Json by_ip = Json::array();
    // Each address becomes a two-element array such as [ip, 12] rather than an object key, which
    // keeps the order of failed_by_ip.
    for (const auto& [ip, count] : s.failed_by_ip) by_ip.push_back(Json::array({ip, count}));
    j["failedByIp"] = std::move(by_ip);
    j["totalFailed"] = s.total_failed;
    j["banned"] = s.banned;
    return j;
}

Json json_form(const DiskForecast& f) {
    Json j = Json::object();
    j["mount"] = f.mount;
    j["growthKbPerDay"] = finite_or_null(f.growth_kb_per_day);
    j["daysUntilFull"] = nullable_number(f.days_until_full);
    return j;
}

Json json_form(const MonitorOverview& o) {
    Json j = Json::object();
    j["active"] = o.active;
    j["enabledVmIds"] = o.enabled_vm_ids;
    j["unacknowledgedEvents"] = o.unacknowledged_events;
    j["retentionDays"] = o.retention_days;
    return j;
}

Json json_form(CheckStatus s) {
    return std::string(check_status_text(s));
}

Json json_form(CheckCategory c) {
    return std::string(check_category_text(c));
}

Json json_form(const SecurityCheck& c) {
    Json j = Json::object();
    j["id"] = c.id;
    j["category"] = json_form(c.category);
    j["status"] = json_form(c.status);
    j["detail"] = c.detail;
    j["ignoreNote"] = nullable(c.ignore_note);
    return j;
}

Json json_form(const CategoryScore& c) {
    Json j = Json::object();
    j["category"] = json_form(c.category);
    j["pct"] = nullable_number(c.pct);
    return j;
}

Json json_form(const SecurityScore& s) {
    Json j = Json::object();
    j["vmId"] = s.vm_id;
    j["overallPct"] = nullable_number(s.overall_pct);
    j["categories"] = json_form(s.categories);
    j["checks"] = json_form(s.checks);
    j["evaluated"] = s.evaluated;
    j["total"] = s.total;
    j["ignored"] = s.ignored;
    return j;
}

namespace {

// The order is a contract: disk_from_values reads by index, so 0 is the mount, 1 the used KB, 2
// the total and 3 the percentage, and array elements use the same places.
constexpr const char* DISK_KEYS[] = {"mount", "usedKb", "totalKb", "pct"};

// The four values in key order, from either element form.
TextResult<DiskUsage> disk_from_values(const Json* const (&values)[4]) {
    DiskUsage d;
    // The first value of the wrong type ends the read, so its message is returned even if later
    // ones are bad too.
    auto mount = read_text(*values[0]);
    if (!mount) return fail(mount.error());
    auto used = read_s64(*values[1]);
    if (!used) return fail(used.error());
    auto total = read_s64(*values[2]);
    if (!total) return fail(total.error());
    auto pct = read_f64(*values[3]);
    if (!pct) return fail(pct.error());
    return DiskUsage{std::move(*mount), *used, *total, *pct};
}

TextResult<DiskUsage> disk_from_element(const Json& e) {
    // The pointers refer into e and copy nothing, so they hold only while e lives.
    const Json* values[4] = {};
    if (e.is_array()) {
        // An array has no names to match, so its length must be exact: three values give "invalid
        // length 3, expected struct DiskUsage with 4 elements".
        if (e.size() != 4)
            return fail(fmt::format("invalid length {}, expected struct DiskUsage with 4 elements",
                                    e.size()));
        for (std::size_t i = 0; i < 4; ++i) values[i] = &e[i];
        return disk_from_values(values);
    }
    if (!e.is_object()) return fail(invalid_type_reason(e, "struct DiskUsage"));
    // All four keys are looked up before a value is read, so an object with a bad usedKb and no
    // pct is reported for the missing `pct`.
    for (std::size_t i = 0; i < 4; ++i) {
        auto it = e.find(DISK_KEYS[i]);
        if (it == e.end()) return fail(fmt::format("missing field `{}`", DISK_KEYS[i]));
        values[i] = &*it;
    }
    return disk_from_values(values);
}

}  // namespace

TextResult<std::vector<DiskUsage>> read_disk_usage_list(std::string_view json_text) {
    Json value;
    // Repeats are noted during the parse because a finished object holds each key once and could
    // no longer show them. An empty name means no repeat.
    auto duplicate = parse_noting_repeated_key(json_text, 2, DISK_KEYS, value);
    if (!duplicate) return fail(std::move(duplicate.error()));
    // The type is judged before the repeat, so a text that is no array gets the type message even
    // if a key was repeated in it.
    if (!value.is_array()) return fail(invalid_type_reason(value, "a sequence"));
    if (!duplicate->empty()) return fail(fmt::format("duplicate field `{}`", *duplicate));
    std::vector<DiskUsage> disks;
    disks.reserve(value.size());
    // An empty array skips the loop and gives an empty list, which is a success.
    for (const auto& element : value) {
        auto disk = disk_from_element(element);
        if (!disk) return fail(std::move(disk.error()));
        disks.push_back(std::move(*disk));
    }
    return disks;
}

}  // namespace zorva::monitor
