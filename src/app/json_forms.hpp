// The JSON forms of the shared records and event payloads: one writer per record, with the keys
// in their fixed order (snake_case for projects, machines and credential summaries, camelCase
// for every other record), null for absent and non-finite values. Pure; any thread.
// New writers go above the container templates at the end, so those templates can see them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "db/records.hpp"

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
