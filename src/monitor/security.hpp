// Security posture of one machine: the facts of a full round kept as fingerprints, and 18 checks
// judged from what is stored, with the operator's overrides, turned into a weighted score. The
// rules and the arithmetic are pure; the store steps take the store's lock per statement only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "db/records.hpp"
#include "monitor/monitor_error.hpp"
#include "monitor/probe_parser.hpp"
#include "monitor/records.hpp"

namespace zorva::monitor {

inline constexpr std::size_t SECURITY_CHECK_COUNT = 18;

// Writes the round's facts in their fixed order; the first store error ends it (facts written
// before it stay).
MonitorResult<void> store_security_facts(db::Db& db, std::int64_t vm_id, const ProbeReport& report);

// Everything the checks read, gathered from the store beforehand.
struct SecurityInputs {
    std::optional<std::string> root_login;       // "sec_root_login"
    std::optional<std::string> password_auth;    // "sec_password_auth"
    std::optional<std::string> sudoers;          // drift baseline
    std::optional<std::string> fail2ban;         // "sec_fail2ban_present"
    std::optional<std::string> auth_recent;      // login watch
    std::optional<std::string> firewall;         // "sec_firewall"
    std::optional<std::string> ports;            // drift baseline
    std::optional<std::string> updates_pending;  // "sec_updates_pending"
    std::optional<std::string> autoupdate;       // "sec_autoupdate"
    std::optional<std::string> ntp_synced;       // "sec_ntp_synced"
    std::optional<std::string> suid;             // "sec_suid"
    std::optional<std::string> world_writable;   // "sec_world_writable"
    std::optional<db::MetricSample> latest_sample;
    std::optional<db::MonitorConfig> config;
    std::vector<db::VmEvent> unacknowledged;
};

// The 18 checks in their fixed order. Pure.
std::vector<SecurityCheck> build_security_checks(const SecurityInputs& in);

// Rules of single checks, exposed for their tables.
CheckStatus firewall_status(std::string_view line);  // Unknown when no rule matches
CheckStatus sudoers_status(std::string_view baseline);
// "Service (port)" entries of risky ports open to any address, sorted and joined with ", ";
// empty when none.
std::string risky_port_exposures(std::string_view ports_baseline);
const std::array<std::string_view, 22>& expected_suid_paths();

// Overrides mark their checks ignored whatever their status (detail kept); unknown ids drop.
void mark_overrides(std::vector<SecurityCheck>& checks,
                    const std::vector<db::SecurityOverride>& overrides);
MonitorResult<void> apply_security_overrides(db::Db& db, std::int64_t vm_id,
                                             std::vector<SecurityCheck>& checks);

// pass 100, warn 50, fail 0; category means; weights renormalised over evaluated categories.
SecurityScore score_checks(std::int64_t vm_id, std::vector<SecurityCheck> checks);

// Reads only; a store error ends it, missing data gives unknown checks.
MonitorResult<SecurityScore> compute_security_score(db::Db& db, std::int64_t vm_id);

}  // namespace zorva::monitor
