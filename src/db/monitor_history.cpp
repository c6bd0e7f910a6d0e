// Monitoring settings, metric samples, hourly disk history and daily roll-ups.
#include "db/monitor_history.hpp"

#include <string>

#include "db/statement.hpp"

namespace zorva::db {

using detail::DbAccess;
using detail::done;
using detail::execute;
using detail::query_list;
using detail::query_opt;
using detail::Row;

namespace {

// One column list for the record, the insert and every read-back, so they cannot drift apart.
#define ZORVA_SAMPLE_TAIL                                                                   \
    "cpu_pct, mem_used_kb, mem_total_kb, swap_used_kb, swap_total_kb, load1, uptime_secs, " \
    "net_rx_bps, net_tx_bps, disks, disk_max_pct"
// Thirteen columns whose order is a contract: read_sample reads them as indexes 0 to 12 and
// sample_insert binds them as ?1 to ?13. A new column has to be added at the same place in all
// three, along with a placeholder.
constexpr const char* SAMPLE_COLUMNS = "vm_id, ts, " ZORVA_SAMPLE_TAIL;
#undef ZORVA_SAMPLE_TAIL
// One index seek per machine for its newest row. A MAX(ts) grouped over the table reads every
// sample, which takes seconds once the table holds its 14 days while the lock is held.
constexpr const char* LATEST_PER_VM_WHERE =
    "WHERE id IN (SELECT (SELECT s.id FROM metric_samples s WHERE s.vm_id = v.id "
    "ORDER BY s.ts DESC, s.id DESC LIMIT 1) FROM vms v)";

// Reads by position without checking each field. Row keeps the first failure and read_checked then
// discards the whole record, so a half-filled sample never reaches a caller. A NULL measurement
// becomes an empty optional, while a NULL in vm_id, ts or disks is an error.
MetricSample read_sample(Row& r) {
    MetricSample s;
    s.vm_id = r.i64(0);
    s.ts = r.text(1);
    s.cpu_pct = r.opt_f64(2);
    s.mem_used_kb = r.opt_i64(3);
    s.mem_total_kb = r.opt_i64(4);
    s.swap_used_kb = r.opt_i64(5);
    s.swap_total_kb = r.opt_i64(6);
    s.load1 = r.opt_f64(7);
    s.uptime_secs = r.opt_i64(8);
    s.net_rx_bps = r.opt_f64(9);
    s.net_tx_bps = r.opt_f64(10);
    s.disks = r.text(11);
    s.disk_max_pct = r.opt_f64(12);
    return s;
}

// The braced list is filled by position and evaluated left to right, so the SELECT's columns must
// follow the field order of MonitorConfig.
MonitorConfig read_config(Row& r) {
    return {r.i64(0), r.boolean(1), r.opt_i64(2), r.i64(3)};
}

// credential_id goes through i64, which refuses NULL; the query in monitored_vms filters those
// rows out first. A port outside 0 to 65535 fails the whole list, not just its row.
MonitoredVm read_monitored(Row& r) {
    return {r.i64(0), r.text(1), r.text(2), r.u16(3), r.i64(4), r.i64(5)};
}

DiskHistoryPoint read_disk_point(Row& r) {
    return {r.text(0), r.text(1)};
}

DailyRollup read_rollup(Row& r) {
    return {r.i64(0),     r.text(1),    r.text(2),    r.i64(3),    r.opt_f64(4),
            r.opt_f64(5), r.opt_f64(6), r.opt_f64(7), r.opt_f64(8)};
}

// The tail is joined into the SQL as it stands, so it must be fixed text; values travel through
// the numbered parameters.
std::string select_samples(const char* tail) {
    return std::string("SELECT ") + SAMPLE_COLUMNS + " FROM metric_samples " + tail;
}

}  // namespace

// ---- monitoring settings ----

DbResult<void> monitor_config_upsert(Db& db, std::int64_t vm_id, bool enabled,
                                     std::optional<std::int64_t> credential_id,
                                     std::int64_t interval_secs) {
    // Raised before the statement runs, so the insert and the conflict branch store the same
    // value: 3 becomes 10, 60 stays 60. There is no upper limit.
    const std::int64_t interval =
        interval_secs < MIN_MONITOR_INTERVAL_SECS ? MIN_MONITOR_INTERVAL_SECS : interval_secs;
    return DbAccess::locked(db, [&](sqlite3* c) {
        // An existing row is overwritten in full. Passing no credential therefore stores NULL over
        // an earlier one, and the machine drops out of monitored_vms even while enabled.
        return done(execute(c,
                            "INSERT INTO vm_monitoring (vm_id, enabled, credential_id, "
                            "interval_secs) VALUES (?1, ?2, ?3, ?4) "
                            "ON CONFLICT(vm_id) DO UPDATE SET enabled = excluded.enabled, "
                            "credential_id = excluded.credential_id, "
                            "interval_secs = excluded.interval_secs",
                            vm_id, enabled, credential_id, interval));
    });
}

DbResult<std::optional<MonitorConfig>> monitor_config_for_vm(Db& db, std::int64_t vm_id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return query_opt(c,
                         "SELECT vm_id, enabled, credential_id, interval_secs "
                         "FROM vm_monitoring WHERE vm_id = ?1",
                         &read_config, vm_id);
    });
}

DbResult<std::vector<MonitoredVm>> monitored_vms(Db& db) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // The NOT NULL condition is what lets read_monitored use a plain integer for the
        // credential; loosening it would make one machine without a credential fail the whole
        // list.
        return query_list(c,
                          "SELECT v.id, v.name, v.host, v.port, m.credential_id, "
                          "m.interval_secs FROM vm_monitoring m JOIN vms v ON v.id = m.vm_id "
                          "WHERE m.enabled = 1 AND m.credential_id IS NOT NULL ORDER BY v.id",
                          &read_monitored);
    });
}

DbResult<std::vector<std::int64_t>> monitor_enabled_vm_ids(Db& db) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return query_list(c, "SELECT vm_id FROM vm_monitoring WHERE enabled = 1 ORDER BY vm_id",
                          &detail::read_i64);
    });
}

// ---- samples ----

DbResult<void> sample_insert(Db& db, const MetricSample& s) {
    // Built before the lock is taken, so the hold covers only the database work.
    const std::string sql = std::string("INSERT INTO metric_samples (") + SAMPLE_COLUMNS +
                            ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
    return DbAccess::locked(db, [&](sqlite3* c) {
        return done(execute(c, sql, s.vm_id, s.ts, s.cpu_pct, s.mem_used_kb, s.mem_total_kb,
                            s.swap_used_kb, s.swap_total_kb, s.load1, s.uptime_secs, s.net_rx_bps,
                            s.net_tx_bps, s.disks, s.disk_max_pct));
    });
}

DbResult<std::optional<MetricSample>> sample_latest(Db& db, std::int64_t vm_id) {
    const std::string sql = select_samples("WHERE vm_id = ?1 ORDER BY ts DESC LIMIT 1");
    return DbAccess::locked(db, [&](sqlite3* c) { return query_opt(c, sql, &read_sample, vm_id); });
}

DbResult<std::vector<MetricSample>> samples_since(Db& db, std::int64_t vm_id,
                                                  std::string_view cutoff) {
    // Stamps are compared as text, so the cut-off must be written in the same format as the stored
    // ts, and that format must sort in time order. A sample exactly at the cut-off is included.
    const std::string sql = select_samples("WHERE vm_id = ?1 AND ts >= ?2 ORDER BY ts ASC");
    return DbAccess::locked(
        db, [&](sqlite3* c) { return query_list(c, sql, &read_sample, vm_id, cutoff); });
}

DbResult<std::vector<MetricSample>> samples_latest_per_vm(Db& db) {
    const std::string sql = select_samples(LATEST_PER_VM_WHERE);
    return DbAccess::locked(db, [&](sqlite3* c) { return query_list(c, sql, &read_sample); });
}

DbResult<std::int64_t> samples_prune_before(Db& db, std::string_view cutoff) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // Strictly older only: a sample stamped exactly at the cut-off stays, which matches the
        // inclusive lower bound of samples_since. Zero is a normal answer when nothing was old
        // enough.
        return execute(c, "DELETE FROM metric_samples WHERE ts < ?1", cutoff);
    });
}

DbResult<std::vector<DiskHistoryPoint>> disk_history_hourly(Db& db, std::int64_t vm_id,
                                                            std::string_view cutoff) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // The first 13 characters of a stamp such as 2024-05-01T10:42:00 are its date and hour,
        // 2024-05-01T10. With a single MIN in the select list, SQLite takes the bare disks column
        // from the row holding that minimum, so samples at 10:05 and 10:35 yield the disks of
        // 10:05. Removing MIN(ts) or adding another aggregate could pair a stamp with another
        // row's disks.
        return query_list(c,
                          "SELECT MIN(ts) AS ts, disks FROM metric_samples "
                          "WHERE vm_id = ?1 AND ts >= ?2 GROUP BY substr(ts, 1, 13) "
                          "ORDER BY MIN(ts) ASC",
                          &read_disk_point, vm_id, cutoff);
    });
}

// ---- daily roll-ups ----

DbResult<void> rollups_refresh(Db& db, std::int64_t vm_id, std::string_view cutoff) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // Each day is rebuilt from the samples at or after the cut-off and replaces the stored
        // row, so the cut-off should be the start of a day whose samples are all still present.
        // Days that yield no samples are left alone, which lets roll-ups outlive pruned samples.
        // Memory uses 100.0 to force real division: 512 of 2048 kB gives 25.0. A zero total turns
        // into NULL through NULLIF, and AVG and MAX skip NULLs. The project is copied from the
        // machine as it is at refresh time.
        return done(execute(
            c,
            "INSERT INTO daily_rollups (vm_id, day, samples, cpu_avg, cpu_max, mem_avg_pct, "
            "mem_max_pct, disk_max_pct, uptime_max_secs, project_id) "
            "SELECT ?1, substr(ts, 1, 10) AS day, COUNT(*), AVG(cpu_pct), MAX(cpu_pct), "
            "AVG(mem_used_kb * 100.0 / NULLIF(mem_total_kb, 0)), "
            "MAX(mem_used_kb * 100.0 / NULLIF(mem_total_kb, 0)), MAX(disk_max_pct), "
            "MAX(uptime_secs), (SELECT project_id FROM vms WHERE id = ?1) "
            "FROM metric_samples WHERE vm_id = ?1 AND ts >= ?2 GROUP BY substr(ts, 1, 10) "
            "ON CONFLICT(vm_id, day) DO UPDATE SET samples = excluded.samples, "
            "cpu_avg = excluded.cpu_avg, cpu_max = excluded.cpu_max, "
            "mem_avg_pct = excluded.mem_avg_pct, mem_max_pct = excluded.mem_max_pct, "
            "disk_max_pct = excluded.disk_max_pct, uptime_max_secs = excluded.uptime_max_secs, "
            "project_id = excluded.project_id",
            vm_id, cutoff));
    });
}

DbResult<std::vector<DailyRollup>> rollups_for_month(Db& db, std::int64_t project_id,
                                                     std::string_view month) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // The month must be the seven-character prefix of a day: 2024-05 matches 2024-05-17.
        // Filtering on the project stored in the roll-up, not the machine's current one, keeps a
        // moved machine's earlier days with the old project until they are refreshed. Ordering by
        // v.id after the name keeps the days of two machines with the same name from interleaving.
        return query_list(c,
                          "SELECT v.id, v.name, r.day, r.samples, r.cpu_avg, r.cpu_max, "
                          "r.mem_avg_pct, r.mem_max_pct, r.disk_max_pct "
                          "FROM daily_rollups r JOIN vms v ON v.id = r.vm_id "
                          "WHERE r.project_id = ?1 AND substr(r.day, 1, 7) = ?2 "
                          "ORDER BY v.name, v.id, r.day",
                          &read_rollup, project_id, month);
    });
}

}  // namespace zorva::db
