// The JSON forms of the shared records and event payloads: one writer per record, with the keys
// in their fixed order (snake_case for projects, machines and credential summaries, camelCase
// for every other record), null for absent and non-finite values. Pure; any thread.
// New writers go above the container templates at the end, so those templates can see them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "db/records.hpp"
#include "dbops/records.hpp"
#include "monitor/records.hpp"
#include "sftp/records.hpp"

namespace zorva::app {

// Plain values.
inline Json json_form(const std::string& v) {
    return v;
}
inline Json json_form(bool v) {
    return v;
}
inline Json json_form(std::int64_t v) {
    return v;
}
inline Json json_form(std::uint64_t v) {
    return v;
}
inline Json json_form(std::uint32_t v) {
    return v;
}
inline Json json_form(std::uint16_t v) {
    return v;
}
inline Json json_form(double v) {
    return finite_or_null(v);
}
inline Json json_form(std::nullptr_t) {
    return nullptr;
}

// Store records.
Json json_form(const db::Project& p);
Json json_form(const db::Vm& vm);
Json json_form(const db::Credential& c);
Json json_form(const db::MonitorConfig& c);
Json json_form(const db::MetricSample& s);
Json json_form(const db::VmEvent& e);
Json json_form(const db::SecurityScorePoint& p);
Json json_form(const db::LoginSource& s);
Json json_form(const db::DbTarget& t);
Json json_form(const db::DbCredential& c);
Json json_form(const db::BackupJob& j);
Json json_form(const db::BackupRun& r);
Json json_form(const db::BackupOverview& o);

// Payload of "db-backup-progress".
struct BackupProgress {
    std::int64_t job_id = 0;
    std::uint64_t bytes_written = 0;
};
// Payload of "db-backup-done"; status is the run's final status ("error" for a failed run).
struct BackupDone {
    std::int64_t job_id = 0;
    std::string status;
    std::optional<std::string> error;
};
Json json_form(const BackupProgress& p);
Json json_form(const BackupDone& d);

// Monitoring thresholds: the store's own form, so the answer equals the stored text.
Json json_form(const db::Thresholds& t);

// File browser. "sftp-progress" carries a TransferProgress, "sftp-tree-progress" a TreeProgress.
Json json_form(sftp::Direction d);
Json json_form(const sftp::FileEntry& e);
Json json_form(const sftp::StatEntry& e);
Json json_form(const sftp::TransferProgress& p);
Json json_form(const sftp::TreeProgress& p);
Json json_form(const sftp::TransferFailure& f);
Json json_form(const sftp::TransferSummary& s);
Json json_form(const sftp::DeleteSummary& s);
Json json_form(const sftp::SftpOpenResult& r);
Json json_form(const sftp::LocalListing& l);
Json json_form(const sftp::LocalFileStat& s);

// Monitoring. "monitor-sample" carries a MonitorSamplePayload, "security-sample" a
// SecurityScore, "monitor-event" a db::VmEvent; "monitor-event-count" is a bare integer
// (json_form(std::int64_t)).
Json json_form(const monitor::DiskUsage& d);
Json json_form(const monitor::ProcessInfo& p);
Json json_form(const monitor::PackageInfo& p);
Json json_form(const monitor::Snapshot& s);
Json json_form(const monitor::MonitorSamplePayload& p);
Json json_form(monitor::LoginOutcome o);
Json json_form(const monitor::LoginEvent& e);
Json json_form(const monitor::LoginSummary& s);
Json json_form(const monitor::DiskForecast& f);
Json json_form(const monitor::MonitorOverview& o);
Json json_form(monitor::CheckStatus s);
Json json_form(monitor::CheckCategory c);
Json json_form(const monitor::SecurityCheck& c);
Json json_form(const monitor::CategoryScore& c);
Json json_form(const monitor::SecurityScore& s);

// A sample's `disks` text is written with json_text(disks) (compact, keys as above) and read
// back here: a JSON array whose elements are objects with the four keys (others skipped, none
// repeated) or arrays of the four values in order. One bad element fails the whole list; the
// failure is the reader's message.
TextResult<std::vector<monitor::DiskUsage>> read_disk_usage_list(std::string_view json_text);

// Database operations. "db-restore-progress" is a bare unsigned number
// (json_form(std::uint64_t)).
Json json_form(dbops::DbEngine e);
Json json_form(const dbops::DetectedEngine& e);
Json json_form(const dbops::QueryResult& r);
Json json_form(const dbops::ColumnInfo& c);
Json json_form(const dbops::TableDescription& d);

// Containers: a list as an array in its order, an absent value as null.
template <class T>
Json json_form(const std::optional<T>& v) {
    return v ? json_form(*v) : Json(nullptr);
}
template <class T>
Json json_form(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(json_form(item));
    return out;
}

// One complete JSON text of a value (an answer or an event payload).
template <class T>
std::string json_text(const T& value) {
    return dump_json(json_form(value));
}

}  // namespace zorva::app
