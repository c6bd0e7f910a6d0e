// Configuration drift: the canonical texts of the watched sections of a full round (authorized
// keys, user accounts, listening ports, sudo rules) are compared with the baselines stored at the
// previous full round; each change raises one "drift" event and moves the baseline. The first
// sight of a section is stored silently. Called from the round's task thread.
#pragma once

#include <string>
#include <string_view>

#include "db/records.hpp"
#include "monitor/auth_parse.hpp"
#include "monitor/monitor_error.hpp"
#include "monitor/probe_parser.hpp"

namespace zorva::monitor {

struct MonitorContext;

inline constexpr std::string_view DRIFT_EVENT_KIND = "drift";
inline constexpr std::size_t DRIFT_DETAIL_LINES = 20;

// The first store failure ends the check; kinds already handled keep their events and baselines.
MonitorResult<void> check_drift(const MonitorContext& app, const db::MonitoredVm& vm,
                                const ProbeReport& report);

// "1 entry(s) added to SSH authorized_keys" and the like.
std::string drift_summary(const LineDiff& diff, std::string_view kind);
// Up to 20 "+ " lines, then up to 20 "- " lines, then "… (truncated)" when lines were left out.
std::string drift_detail(const LineDiff& diff);

}  // namespace zorva::monitor
