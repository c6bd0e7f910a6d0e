// Records of the server monitor that reach the interface: a machine's live snapshot with its
// disks, processes and packages, logins, disk forecasts, the overview and the security score.
// Plain values owned by whoever holds them; any thread. Their JSON forms are in
// monitor/json_forms.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::monitor {

// One mounted file system of a probe.
struct DiskUsage {
    std::string mount;
    std::int64_t used_kb = 0;
    std::int64_t total_kb = 0;
    double pct = 0;

    bool operator==(const DiskUsage&) const = default;
};

struct ProcessInfo {
    double cpu_pct = 0;
    double mem_pct = 0;
    std::string command;
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::optional<std::string> installed_at;  // "%Y-%m-%dT%H:%M:%SZ"
    std::optional<std::string> category;
};

// The live figures of one machine after one poll.
struct Snapshot {
    std::int64_t vm_id = 0;
    std::string at;  // when the probe output arrived, "%Y-%m-%dT%H:%M:%SZ"
    std::optional<std::int64_t> uptime_secs;
    std::optional<double> load1;
    std::optional<double> cpu_pct;
    std::optional<std::int64_t> mem_used_kb;
    std::optional<std::int64_t> mem_total_kb;
    std::optional<std::int64_t> swap_used_kb;
    std::optional<std::int64_t> swap_total_kb;
    std::optional<double> net_rx_bps;
    std::optional<double> net_tx_bps;
    std::vector<DiskUsage> disks;
    std::vector<ProcessInfo> procs;
    std::vector<ProcessInfo> procs_mem;
    std::vector<PackageInfo> packages;
    // Entries the caps of the snapshot left out (disks; both process lists together).
    std::uint64_t disks_omitted = 0;
    std::uint64_t procs_omitted = 0;
};

// Payload of "monitor-sample".
struct MonitorSamplePayload {
    Snapshot snapshot;
};

enum class LoginOutcome { Accepted, Failed };

constexpr std::string_view login_outcome_text(LoginOutcome o) {
    return o == LoginOutcome::Accepted ? "accepted" : "failed";
}

// One SSH authentication line; `raw` stays in the core (the login watch's cursor).
struct LoginEvent {
    LoginOutcome outcome = LoginOutcome::Failed;
    std::string user;
    std::string ip;
    std::string method;
    std::string at;  // the line's own time text, not converted
    std::optional<std::uint32_t> hour;
    std::string raw;
};

struct LoginSummary {
    std::vector<LoginEvent> accepted;
    std::vector<std::pair<std::string, std::uint64_t>> failed_by_ip;
    std::uint64_t total_failed = 0;
    std::vector<std::string> banned;
};

struct DiskForecast {
    std::string mount;
    double growth_kb_per_day = 0;
    std::optional<double> days_until_full;
};

struct MonitorOverview {
    std::uint64_t active = 0;
    std::vector<std::int64_t> enabled_vm_ids;
    std::int64_t unacknowledged_events = 0;
    std::int64_t retention_days = 14;
};

// Security checks: the enumerations in their declared order, with their JSON texts.
enum class CheckStatus { Pass, Warn, Fail, Unknown, Ignored };
enum class CheckCategory { Access, Network, Patching, Hardening, Monitoring, Integrity };

constexpr std::string_view check_status_text(CheckStatus s) {
    switch (s) {
        case CheckStatus::Pass:
            return "pass";
        case CheckStatus::Warn:
            return "warn";
        case CheckStatus::Fail:
            return "fail";
        case CheckStatus::Unknown:
            return "unknown";
        case CheckStatus::Ignored:
            return "ignored";
    }
    return "unknown";
}

constexpr std::string_view check_category_text(CheckCategory c) {
    switch (c) {
        case CheckCategory::Access:
            return "access";
        case CheckCategory::Network:
            return "network";
        case CheckCategory::Patching:
            return "patching";
        case CheckCategory::Hardening:
            return "hardening";
        case CheckCategory::Monitoring:
            return "monitoring";
        case CheckCategory::Integrity:
            return "integrity";
    }
    return "access";
}

struct SecurityCheck {
    std::string id;
    CheckCategory category = CheckCategory::Access;
    CheckStatus status = CheckStatus::Unknown;
    std::string detail;
    std::optional<std::string> ignore_note;  // set only when ignored
};

struct CategoryScore {
    CheckCategory category = CheckCategory::Access;
    std::optional<double> pct;  // absent when none of its checks was evaluated
};

// A machine's weighted score; also the payload of "security-sample".
struct SecurityScore {
    std::int64_t vm_id = 0;
    std::optional<double> overall_pct;
    std::vector<CategoryScore> categories;
    std::vector<SecurityCheck> checks;
    std::uint64_t evaluated = 0;
    std::uint64_t total = 0;
    std::uint64_t ignored = 0;
};

}  // namespace zorva::monitor
