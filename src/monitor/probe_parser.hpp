// Reads the output of one probe run into a ProbeReport. The output comes from arbitrary servers,
// so nothing in it makes the parse fail: each section is read on its own and whatever does not
// match its rules leaves its field empty. Pure; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "monitor/records.hpp"

namespace zorva::monitor {

inline constexpr std::string_view MARKER_PREFIX = "@@ZORVA:";
inline constexpr std::string_view MARKER_SUFFIX = "@@";
inline constexpr std::string_view END_SECTION = "end";
inline constexpr std::string_view SKIPPED_WORD = "ZORVA_SKIPPED";
inline constexpr std::size_t KEPT_TEXT_LIMIT = 16384;
inline constexpr std::string_view TRUNCATION_SUFFIX = "\n\u2026 (truncated)";
inline constexpr std::size_t PACKAGE_LIMIT = 5000;
inline constexpr std::string_view WATCHED_SECTIONS[] = {"keys", "users", "ports", "sudoers"};

struct CpuJiffies {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};
struct MemFigures {
    std::int64_t total_kb = 0;
    std::int64_t available_kb = 0;
};
struct NetBytes {
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
};

struct ProbeReport {
    std::optional<std::int64_t> uptime_secs;
    std::optional<double> load1;
    std::optional<CpuJiffies> cpu_jiffies;
    std::optional<MemFigures> mem_kb;
    std::int64_t swap_total_kb = 0;
    std::int64_t swap_free_kb = 0;
    std::optional<NetBytes> net_bytes;
    std::vector<DiskUsage> disks;  // fullest first
    std::vector<ProcessInfo> procs;
    std::vector<ProcessInfo> procs_mem;
    std::vector<PackageInfo> packages;
    std::map<std::string, std::string> watched;  // section name -> canonical text
    std::optional<std::string> auth_log;
    std::optional<std::string> fail2ban_banned;
    std::optional<std::string> permit_root_login;
    std::optional<std::string> password_authentication;
    std::optional<std::string> firewall;
    std::optional<std::int64_t> pending_updates;
    std::optional<bool> autoupdate;
    std::optional<bool> ntp_synced;
    bool fail2ban_present = false;
    std::optional<std::vector<std::string>> suid_files;  // none: the server skipped the search
    std::optional<std::vector<std::string>> world_writable_files;
    // When the output arrived; network rates are measured between two reports at ms precision.
    std::chrono::system_clock::time_point at;
};

ProbeReport parse_probe_output(std::string_view output, std::chrono::system_clock::time_point at);

// A report is worth a round when it holds CPU counters, memory figures or a disk.
bool report_is_usable(const ProbeReport& report);

// The output split into sections by marker lines; a later section of a name replaces an earlier.
std::map<std::string, std::string, std::less<>> split_sections(std::string_view output);

// The section readers, each over one section's text.
std::optional<std::int64_t> parse_uptime(std::string_view section);
std::optional<double> parse_load(std::string_view section);
std::optional<CpuJiffies> parse_cpu(std::string_view section);
struct MemSection {
    std::optional<MemFigures> mem;
    std::int64_t swap_total_kb = 0;
    std::int64_t swap_free_kb = 0;
};
MemSection parse_mem(std::string_view section);
std::optional<NetBytes> parse_net(std::string_view section);
std::vector<DiskUsage> parse_disks(std::string_view section);
std::vector<ProcessInfo> parse_process_list(std::string_view section);
std::map<std::string, std::int64_t> parse_pkg_times(std::string_view section);
std::vector<PackageInfo> parse_package_lines(std::string_view section,
                                             const std::map<std::string, std::int64_t>& times);
struct SshdSettings {
    std::optional<std::string> permit_root_login;
    std::optional<std::string> password_authentication;
};
SshdSettings parse_sshd(std::string_view section);
std::optional<std::string> parse_firewall(std::string_view section);
std::optional<std::int64_t> parse_updates(std::string_view section);
std::optional<bool> parse_yes_no(std::string_view section);
std::optional<std::vector<std::string>> parse_path_list(std::string_view section);

// Number grammars of the probe output (whole text; "+" allowed; "-" only for signed).
std::optional<std::uint64_t> parse_unsigned(std::string_view text);
std::optional<std::int64_t> parse_signed(std::string_view text);
// Decimal numbers, "inf" and "nan" included; out-of-range values saturate.
std::optional<double> parse_decimal(std::string_view text);
// A text over KEPT_TEXT_LIMIT bytes cut at a UTF-8 boundary, with TRUNCATION_SUFFIX appended.
std::string cut_kept_text(std::string_view text);

}  // namespace zorva::monitor
