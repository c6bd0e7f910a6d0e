// Row records of the local store: plain values read from or written to its tables. Records are
// owned by whoever receives them; the ones holding encrypted secrets never leave the core.
// Pure data; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorva::db {

// A byte string as stored in a BLOB column (encrypted secrets, salts).
using Bytes = std::vector<std::uint8_t>;

// ---- inventory, host keys, vault ----

struct Project {
    std::int64_t id = 0;
    std::string name;
    std::string color;
    std::string created_at;
};

struct Vm {
    std::int64_t id = 0;
    std::int64_t project_id = 0;
    std::string name;
    std::string host;
    std::uint16_t port = 22;
    std::string protocol;
    std::vector<std::string> tags;
    std::optional<std::string> last_connected_at;
};

// Credential summary without any secret: the only credential form the interface receives.
struct Credential {
    std::int64_t id = 0;
    std::int64_t vm_id = 0;
    std::string username;
    std::string secret_type;
};

// The full credential row; never leaves the core.
struct StoredCredential {
    std::int64_t id = 0;
    std::int64_t vm_id = 0;
    std::string username;
    Bytes encrypted_secret;
    std::string secret_type;
    std::optional<Bytes> encrypted_passphrase;
};

// The trusted key of one host and port (the look-up key is not part of the record).
struct KnownHost {
    std::string key_type;
    std::string key_data;
};

struct VaultMeta {
    Bytes salt;
    Bytes verifier;
    std::uint32_t kdf_version = 1;
    std::uint32_t m_cost = 19456;
    std::uint32_t t_cost = 2;
    std::uint32_t p_cost = 1;
    std::optional<Bytes> wrapped_dek;
    std::optional<Bytes> dek_check;
};

// Inputs of the vault rekey transaction.
struct RekeyedCredential {
    std::int64_t id = 0;
    Bytes encrypted_secret;
    std::optional<Bytes> encrypted_passphrase;
};

struct RekeyedDbCredential {
    std::int64_t id = 0;
    Bytes encrypted_secret;
};

// ---- monitoring history ----

struct MonitorConfig {
    std::int64_t vm_id = 0;
    bool enabled = true;
    std::optional<std::int64_t> credential_id;
    std::int64_t interval_secs = 60;
};

struct MonitoredVm {
    std::int64_t vm_id = 0;
    std::string name;
    std::string host;
    std::uint16_t port = 22;
    std::int64_t credential_id = 0;
    std::int64_t interval_secs = 60;
};

// One row of metric_samples without its id; field order is the column order of every
// sample statement.
struct MetricSample {
    std::int64_t vm_id = 0;
    std::string ts;
    std::optional<double> cpu_pct;
    std::optional<std::int64_t> mem_used_kb;
    std::optional<std::int64_t> mem_total_kb;
    std::optional<std::int64_t> swap_used_kb;
    std::optional<std::int64_t> swap_total_kb;
    std::optional<double> load1;
    std::optional<std::int64_t> uptime_secs;
    std::optional<double> net_rx_bps;
    std::optional<double> net_tx_bps;
    std::string disks = "[]";  // JSON text, kept and returned unparsed
    std::optional<double> disk_max_pct;

    bool operator==(const MetricSample&) const = default;
};

struct DiskHistoryPoint {
    std::string ts;
    std::string disks;
};

struct DailyRollup {
    std::int64_t vm_id = 0;
    std::string vm_name;
    std::string day;
    std::int64_t samples = 0;
    std::optional<double> cpu_avg;
    std::optional<double> cpu_max;
    std::optional<double> mem_avg_pct;
    std::optional<double> mem_max_pct;
    std::optional<double> disk_max_pct;
};

// Monitoring thresholds; member names follow the keys of their JSON form.
struct Thresholds {
    double diskWarnPct = 80;
    double diskCritPct = 90;
    double memWarnPct = 90;
    double cpuWarnPct = 90;
    double diskForecastDays = 7;

    bool operator==(const Thresholds&) const = default;
};

// ---- monitoring events, logins, security ----

struct VmEvent {
    std::int64_t id = 0;
    std::int64_t vm_id = 0;
    std::string vm_name;
    std::string ts;
    std::string kind;
    std::string severity;
    std::string title;
    std::string detail;
    bool acknowledged = false;
};

struct LoginSource {
    std::string username;
    std::string subnet;
    std::int64_t hits = 0;
};

struct SecurityScorePoint {
    std::int64_t vm_id = 0;
    std::string ts;
    std::optional<double> overall_pct;
    std::int64_t evaluated = 0;
    std::int64_t total = 0;
};

struct SecurityOverride {
    std::string check_id;
    std::string note;
};

// ---- database-operations catalogue ----

struct DbTarget {
    std::int64_t id = 0;
    std::int64_t vm_id = 0;
    std::string engine;
    std::string name;
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::int64_t> ssh_credential_id;
    std::string created_at;
};

// Summary of a database login; the form that leaves the core.
struct DbCredential {
    std::int64_t id = 0;
    std::int64_t target_id = 0;
    std::optional<std::string> username;
};

// The full database-login row; never leaves the core.
struct StoredDbCredential {
    std::int64_t id = 0;
    std::int64_t target_id = 0;
    std::optional<std::string> username;
    std::optional<Bytes> encrypted_secret;
};

struct BackupJob {
    std::int64_t id = 0;
    std::int64_t target_id = 0;
    std::optional<std::string> database_name;
    bool enabled = true;
    std::int64_t interval_secs = 86400;
    std::string local_dest_dir;
    std::int64_t retention_count = 7;
    std::optional<std::int64_t> max_total_mb;
    std::optional<std::string> last_run_at;
    std::optional<std::string> last_status;
    std::optional<std::string> last_error;
    std::string created_at;
};

struct BackupRun {
    std::int64_t id = 0;
    std::int64_t job_id = 0;
    std::string started_at;
    std::optional<std::string> finished_at;
    std::string status;
    std::optional<std::string> local_path;
    std::optional<std::int64_t> size_bytes;
    std::optional<std::string> error;
};

// A backup job joined with its target and the target's machine: what a run works from.
struct BackupJobSpec {
    std::int64_t job_id = 0;
    std::int64_t target_id = 0;
    std::int64_t vm_id = 0;
    std::string vm_host;
    std::uint16_t vm_port = 22;
    std::int64_t ssh_credential_id = 0;
    std::string engine;
    std::string db_host;
    std::uint16_t db_port = 0;
    std::optional<std::string> database_name;
    std::string local_dest_dir;
    std::int64_t retention_count = 7;
    std::optional<std::int64_t> max_total_mb;
    std::int64_t interval_secs = 86400;
};

struct BackupOverview {
    std::int64_t total_targets = 0;
    std::int64_t total_jobs = 0;
    std::int64_t failing_jobs = 0;
    std::int64_t failures_last24h = 0;
};

}  // namespace zorva::db
