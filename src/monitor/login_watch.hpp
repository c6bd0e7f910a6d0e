// Login watch: the SSH authentication lines of each full round are compared with the last line
// seen (the cursor) so only new lines count. Every accepted login records where its user came
// from; a first login from a new network, a burst of failures from one address and a login from
// an address that was just failing raise "login" events. The cursor, the round's authentication
// text and the banned list are kept as fingerprints for the summary and the security checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "db/db.hpp"
#include "db/records.hpp"
#include "monitor/monitor_error.hpp"
#include "monitor/probe_parser.hpp"
#include "monitor/records.hpp"

namespace zorva::monitor {

struct MonitorContext;

inline constexpr std::string_view LOGIN_EVENT_KIND = "login";
inline constexpr std::uint64_t BRUTEFORCE_FAILURES = 20;
inline constexpr std::uint64_t COMPROMISE_FAILURES = 5;

// Called from the round's task thread. The first store failure ends the check; events and
// sightings already recorded stay, and an unmoved cursor makes the lines count again next round.
MonitorResult<void> check_logins(const MonitorContext& app, const db::MonitoredVm& vm,
                                 const ProbeReport& report);

// The summary of the last authentication text that brought new lines; empty before any.
MonitorResult<LoginSummary> login_summary(db::Db& db, std::int64_t vm_id);
// Accepted logins newest first; failures per address, most first, ties by address.
LoginSummary summarize_logins(const std::vector<LoginEvent>& events,
                              std::vector<std::string> banned);

// Command bodies (UI thread).
TextResult<LoginSummary> monitor_logins(db::Db& db, std::int64_t vm_id);
TextResult<std::vector<db::LoginSource>> monitor_login_sources(db::Db& db, std::int64_t vm_id);

}  // namespace zorva::monitor
