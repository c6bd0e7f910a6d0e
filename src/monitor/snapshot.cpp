/*
 * Builds one round's snapshot from the current probe report, using the previous one where a single
 * reading isn't enough. Memory and swap come from the current report alone, while CPU and network
 * figures are differences between two reports and stay unset when those can't be compared. Process
 * and package lists fall back to the previous report when empty, and disk and process lists are
 * then trimmed with the cut entries counted. No state is kept here, so the caller must hand in the
 * earlier report.
 */
#include "monitor/snapshot.hpp"

#include <algorithm>
#include <compare>
#include <numeric>

#include "common/time.hpp"

namespace zorva::monitor {

namespace {

// The current list, else the previous round's: lists of a full probe survive one metrics round.
template <class T>
std::vector<T> carried(const std::vector<T>& current, const std::vector<T>* previous) {
    // Without a previous report an empty list stays empty. The fallback reads the previous raw
    // report, not a snapshot, so carried entries aren't carried again.
    if (!current.empty() || !previous) return current;
    return *previous;
}

// The first SNAPSHOT_PROCESS_CAP entries (the parser's order: most used first).
std::vector<ProcessInfo> cap_processes(std::vector<ProcessInfo> procs, std::uint64_t& omitted) {
    if (procs.size() > SNAPSHOT_PROCESS_CAP) {
        // Added rather than assigned because both process lists share one counter: lists of 40 and
        // 35 entries give 8 + 3 = 11.
        omitted += procs.size() - SNAPSHOT_PROCESS_CAP;
        procs.resize(SNAPSHOT_PROCESS_CAP);
    }
    return procs;
}

}  // namespace

std::vector<DiskUsage> cap_disks(const std::vector<DiskUsage>& disks) {
    if (disks.size() <= SNAPSHOT_DISK_CAP) return disks;
    // Sorting works on indices, so the disks can be returned in their given order afterwards.
    std::vector<std::size_t> order(disks.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::size_t fullest = 0;
    // The strict comparison keeps the first of equally full disks.
    for (std::size_t i = 1; i < disks.size(); ++i)
        if (std::strong_order(disks[i].pct, disks[fullest].pct) > 0) fullest = i;
    // Slot 0 is reserved for the fullest disk and left out of the sort below, so a small but full
    // disk survives. With 70 disks, the sort picks the other 63 by size.
    std::swap(order[0], order[fullest]);
    std::partial_sort(order.begin() + 1, order.begin() + SNAPSHOT_DISK_CAP, order.end(),
                      [&](std::size_t a, std::size_t b) {
                          if (disks[a].total_kb != disks[b].total_kb)
                              return disks[a].total_kb > disks[b].total_kb;
                          if (disks[a].mount != disks[b].mount)
                              return disks[a].mount < disks[b].mount;
                          // Falling back to the index makes the order total, so equal entries are
                          // chosen the same way every time.
                          return a < b;
                      });
    std::vector<bool> kept(disks.size(), false);
    for (std::size_t i = 0; i < SNAPSHOT_DISK_CAP; ++i) kept[order[i]] = true;
    std::vector<DiskUsage> out;
    out.reserve(SNAPSHOT_DISK_CAP);
    for (std::size_t i = 0; i < disks.size(); ++i)
        if (kept[i]) out.push_back(disks[i]);
    return out;
}

Snapshot derive_snapshot(std::int64_t vm_id, const std::optional<ProbeReport>& previous,
                         const ProbeReport& current) {
    Snapshot s;
    s.vm_id = vm_id;
    s.at = format_utc(current.at);
    s.uptime_secs = current.uptime_secs;
    s.load1 = current.load1;
    s.disks = cap_disks(current.disks);
    s.disks_omitted = current.disks.size() - s.disks.size();

    if (current.mem_kb && current.mem_kb->total_kb > 0) {
        s.mem_total_kb = current.mem_kb->total_kb;
        std::int64_t used = current.mem_kb->total_kb - current.mem_kb->available_kb;
        // Available memory above the total would give a negative figure, so it is held at 0.
        s.mem_used_kb = used < 1 ? 0 : used;
    }
    // Swap is filled in only if the report also has memory figures; a total of 0 leaves both swap
    // fields untouched.
    if (current.mem_kb && current.swap_total_kb > 0) {
        s.swap_total_kb = current.swap_total_kb;
        std::int64_t used = current.swap_total_kb - current.swap_free_kb;
        s.swap_used_kb = used < 1 ? 0 : used;
    }

    // The total must have grown: this avoids dividing by zero and skips counters that restarted,
    // as after a reboot.
    if (previous && previous->cpu_jiffies && current.cpu_jiffies &&
        current.cpu_jiffies->total > previous->cpu_jiffies->total) {
        const auto& a = *previous->cpu_jiffies;
        const auto& b = *current.cpu_jiffies;
        double busy = b.busy > a.busy ? static_cast<double>(b.busy - a.busy) : 0.0;
        double total = static_cast<double>(b.total - a.total);
        // Busy going from 1000 to 1150 while total goes from 4000 to 4600 gives 150 / 600, or 25
        // percent. The cap covers busy growing more than total.
        s.cpu_pct = std::min(busy / total * 100.0, 100.0);
    }

    if (previous && previous->net_bytes && current.net_bytes) {
        // Milliseconds keep the fraction of a second: 5000 bytes over 2500 ms is 2000 per second.
        // A zero or negative gap between reports gives no rate.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(current.at - previous->at);
        double elapsed = static_cast<double>(ms.count()) / 1000.0;
        const auto& a = *previous->net_bytes;
        const auto& b = *current.net_bytes;
        // A counter that went down means an interface was reset: no rate this round.
        if (elapsed > 0 && b.rx >= a.rx && b.tx >= a.tx) {
            s.net_rx_bps = static_cast<double>(b.rx - a.rx) / elapsed;
            s.net_tx_bps = static_cast<double>(b.tx - a.tx) / elapsed;
        }
    }

    // Carrying comes before capping because the previous report holds the uncut list; its excess
    // is then counted as omitted in this round too.
    s.procs = cap_processes(carried(current.procs, previous ? &previous->procs : nullptr),
                            s.procs_omitted);
    s.procs_mem = cap_processes(
        carried(current.procs_mem, previous ? &previous->procs_mem : nullptr), s.procs_omitted);
    s.packages = carried(current.packages, previous ? &previous->packages : nullptr);
    return s;
}

}  // namespace zorva::monitor
