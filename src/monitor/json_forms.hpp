// JSON forms of monitoring's records: the store's monitoring rows (kept in namespace db, where
// lookup by argument finds them) and the monitor's own records. "monitor-sample" carries a
// MonitorSamplePayload, "security-sample" a SecurityScore, "monitor-event" a db::VmEvent;
// "monitor-event-count" is a bare integer. Pure; any thread.
#pragma once

#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json_form.hpp"
#include "db/records.hpp"
#include "monitor/records.hpp"

namespace zorva::db {

using zorva::json_form;

Json json_form(const MonitorConfig& c);
Json json_form(const MetricSample& s);
Json json_form(const VmEvent& e);
Json json_form(const SecurityScorePoint& p);
Json json_form(const LoginSource& s);

// Thresholds: the store's own form, so the answer equals the stored text. As an argument (kind
// `Thresholds`) the value is read by the store's reader, so the argument and the stored text
// follow the same rules.
Json json_form(const Thresholds& t);
TextResult<Thresholds> read_value(const Json& v, Thresholds*);

}  // namespace zorva::db

namespace zorva::monitor {

using zorva::json_form;

Json json_form(const DiskUsage& d);
Json json_form(const ProcessInfo& p);
Json json_form(const PackageInfo& p);
Json json_form(const Snapshot& s);
Json json_form(const MonitorSamplePayload& p);
Json json_form(LoginOutcome o);
Json json_form(const LoginEvent& e);
Json json_form(const LoginSummary& s);
Json json_form(const DiskForecast& f);
Json json_form(const MonitorOverview& o);
Json json_form(CheckStatus s);
Json json_form(CheckCategory c);
Json json_form(const SecurityCheck& c);
Json json_form(const CategoryScore& c);
Json json_form(const SecurityScore& s);

// A sample's `disks` text is written with json_text(disks) (compact, keys as above) and read
// back here: a JSON array whose elements are objects with the four keys (others skipped, none
// repeated) or arrays of the four values in order. One bad element fails the whole list; the
// failure is the reader's message.
TextResult<std::vector<DiskUsage>> read_disk_usage_list(std::string_view json_text);

}  // namespace zorva::monitor
