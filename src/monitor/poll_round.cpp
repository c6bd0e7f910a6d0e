/*
 * Runs one monitoring round for a machine: connect if needed, run a probe script, parse it, derive
 * a snapshot, store it, run the checks and announce it to the page. The connection slot belongs to
 * the caller, so a sampler can reuse it from round to round, while monitor_poll_now brings a fresh
 * one. Data flows from probe text to ProbeReport to Snapshot; the report is kept in MonitorState
 * as the base for the next round's comparison. A failed store or check step ends the round early,
 * except for the security facts, whose failure is just logged.
 */
#include "monitor/poll_round.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "common/log.hpp"
#include "common/time.hpp"
#include "db/inventory.hpp"
#include "db/monitor_history.hpp"
#include "monitor/context.hpp"
#include "monitor/disk_forecast.hpp"
#include "monitor/drift.hpp"
#include "monitor/json_forms.hpp"
#include "monitor/login_watch.hpp"
#include "monitor/monitor_state.hpp"
#include "monitor/probe_parser.hpp"
#include "monitor/probe_scripts.hpp"
#include "monitor/security.hpp"
#include "monitor/security_record.hpp"
#include "monitor/snapshot.hpp"
#include "monitor/thresholds.hpp"
#include "ssh/exec.hpp"
#include "ssh/resolve.hpp"
#include "vault/vault_state.hpp"

namespace zorva::monitor {

namespace {

MonitorResult<void> connect_slot(const MonitorContext& app, const db::MonitoredVm& vm,
                                 ssh::SshConnection& slot) {
    auto unlocked = app.vault->is_unlocked();
    // An error while asking the vault counts as locked, so no credential is looked up in doubt.
    if (!unlocked || !*unlocked) return std::unexpected(MonitorError::VaultLocked{});
    auto target = ssh::resolve_ssh_target(*app.db, *app.vault, vm.vm_id, vm.credential_id);
    if (!target) return std::unexpected(std::move(target.error()));
    ssh::ConnectContext ctx{app.db, app.events};
    auto conn = ssh::connect_with_timeout(ctx, std::move(*target), ssh::WINDOW_INTERACTIVE);
    if (!conn) return std::unexpected(std::move(conn.error()));
    // The slot is assigned only once the connection is up; a failure leaves it as it was, and the
    // next round tries again.
    slot = std::move(*conn);
    return {};
}

}  // namespace

MonitorResult<void> record_sample(const MonitorContext& app, const Snapshot& snapshot) {
    db::MetricSample sample;
    sample.vm_id = snapshot.vm_id;
    sample.ts = snapshot.at;
    sample.cpu_pct = snapshot.cpu_pct;
    sample.mem_used_kb = snapshot.mem_used_kb;
    sample.mem_total_kb = snapshot.mem_total_kb;
    sample.swap_used_kb = snapshot.swap_used_kb;
    sample.swap_total_kb = snapshot.swap_total_kb;
    sample.load1 = snapshot.load1;
    sample.uptime_secs = snapshot.uptime_secs;
    sample.net_rx_bps = snapshot.net_rx_bps;
    sample.net_tx_bps = snapshot.net_tx_bps;
    sample.disks = json_text(snapshot.disks);
    // Keeps the fullest disk's percentage: disks at 40, 91 and 75 give 91. With no disks the field
    // stays unset.
    for (const auto& d : snapshot.disks)
        sample.disk_max_pct = sample.disk_max_pct ? std::max(*sample.disk_max_pct, d.pct) : d.pct;
    db::Db& db = *app.db;
    if (auto r = db::sample_insert(db, sample); !r) return std::unexpected(std::move(r.error()));
    MonitorState& state = *app.monitor;
    // The counter is read before it is raised, so samples 0, 200, 400 and so on prune. An insert
    // that failed returned above and is not counted.
    if (state.count_sample() % PRUNE_EVERY_SAMPLES == 0) {
        std::int64_t cutoff = state.clock().unix_now() - SAMPLE_RETENTION_SECS;
        (void)db::samples_prune_before(db, format_utc(cutoff));
    }
    return {};
}

MonitorResult<Snapshot> poll_round(const MonitorContext& app, const db::MonitoredVm& vm,
                                   ssh::SshConnection& slot, bool always_full,
                                   std::stop_token stop) {
    MonitorState& state = *app.monitor;
    if (!slot) {
        if (auto r = connect_slot(app, vm, slot); !r) return std::unexpected(std::move(r.error()));
    }
    // always_full short-circuits the call, so a forced full round does not stamp the machine and
    // leaves the schedule of its regular full probes alone.
    bool full = always_full || state.full_probe_due(vm.vm_id, state.clock().unix_now());

    auto limit = state.probe_limit();
    // Taken after connecting, so the limit covers the probe alone. The steady clock keeps a change
    // of system time from stretching or cutting it.
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto output = ssh::exec_capture_truncating(
        slot, probe_command(full ? FULL_PROBE_SCRIPT : METRICS_PROBE_SCRIPT),
        ssh::ExecControl{stop, deadline});
    if (!output) {
        // Exec reports any failure as an error of its own, so the cause is worked out here: past
        // the deadline with no stop asked for is a Timeout, anything else passes through as the
        // SSH error.
        if (!stop.stop_requested() && std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(MonitorError::Timeout{static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::seconds>(limit).count())});
        return std::unexpected(std::move(output.error()));
    }
    // A cut output is read as far as it goes.
    ProbeReport report = parse_probe_output(output->text, std::chrono::system_clock::now());
    // Checked before anything is recorded, so an unreadable answer leaves no sample and does not
    // replace the previous report.
    if (!report_is_usable(report)) return std::unexpected(MonitorError::NoMetrics{});

    // Must read the previous report before remember_probe below overwrites it, or the round would
    // be compared with itself.
    Snapshot snapshot = derive_snapshot(vm.vm_id, state.previous_probe(vm.vm_id), report);
    if (auto r = record_sample(app, snapshot); !r) return std::unexpected(std::move(r.error()));
    if (auto r = check_drift(app, vm, report); !r) return std::unexpected(std::move(r.error()));
    if (auto r = check_logins(app, vm, report); !r) return std::unexpected(std::move(r.error()));
    check_thresholds(app, vm, snapshot);
    hourly_upkeep(app, vm);
    if (full) {
        // A failure here is logged and the round goes on, because the sample is already stored by
        // now.
        if (auto r = store_security_facts(*app.db, vm.vm_id, report); !r)
            log::warning("monitor: could not store security facts for {}: {}", vm.name,
                         r.error().text());
        record_security_score(app, vm);
    }

    // Moves the report away, so this has to stay after its last use. Rounds that returned early
    // never get here, and the next one compares with the last round that finished.
    state.remember_probe(vm.vm_id, std::move(report));
    app.emit(MONITOR_SAMPLE_EVENT, json_text(MonitorSamplePayload{snapshot}));
    return snapshot;
}

MonitorResult<Snapshot> monitor_poll_now(const MonitorContext& app, std::int64_t vm_id) {
    db::Db& db = *app.db;
    auto config = db::monitor_config_for_vm(db, vm_id);
    if (!config) return std::unexpected(std::move(config.error()));
    // Tests the stored row first and then its credential; the dereferences below rely on both
    // being present.
    if (!*config || !(*config)->credential_id) return std::unexpected(MonitorError::NoCredential{});
    auto vm = db::vm_get(db, vm_id);
    if (!vm) return std::unexpected(std::move(vm.error()));
    db::MonitoredVm row{
        vm_id, vm->name, vm->host, vm->port, *(*config)->credential_id, (*config)->interval_secs};
    ssh::SshConnection slot;  // closed when the command ends
    // The slot starts empty, so this always connects. The default stop token can never ask for a
    // stop, which leaves the probe limit as what ends a hanging probe.
    return poll_round(app, row, slot, true, {});
}

}  // namespace zorva::monitor
