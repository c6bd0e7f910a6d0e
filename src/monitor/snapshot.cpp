#include "monitor/snapshot.hpp"

#include <algorithm>

#include "common/time.hpp"

namespace zorva::monitor {

namespace {

// The current list, else the previous round's: lists of a full probe survive one metrics round.
template <class T>
std::vector<T> carried(const std::vector<T>& current, const std::vector<T>* previous) {
    if (!current.empty() || !previous) return current;
    return *previous;
}

}  // namespace

Snapshot derive_snapshot(std::int64_t vm_id, const std::optional<ProbeReport>& previous,
                         const ProbeReport& current) {
    Snapshot s;
    s.vm_id = vm_id;
    s.at = format_utc(current.at);
    s.uptime_secs = current.uptime_secs;
    s.load1 = current.load1;
    s.disks = current.disks;

    if (current.mem_kb && current.mem_kb->total_kb > 0) {
        s.mem_total_kb = current.mem_kb->total_kb;
        std::int64_t used = current.mem_kb->total_kb - current.mem_kb->available_kb;
        s.mem_used_kb = used < 1 ? 0 : used;
    }
    if (current.mem_kb && current.swap_total_kb > 0) {
        s.swap_total_kb = current.swap_total_kb;
        std::int64_t used = current.swap_total_kb - current.swap_free_kb;
        s.swap_used_kb = used < 1 ? 0 : used;
    }

    if (previous && previous->cpu_jiffies && current.cpu_jiffies &&
        current.cpu_jiffies->total > previous->cpu_jiffies->total) {
        const auto& a = *previous->cpu_jiffies;
        const auto& b = *current.cpu_jiffies;
        double busy = b.busy > a.busy ? static_cast<double>(b.busy - a.busy) : 0.0;
        double total = static_cast<double>(b.total - a.total);
        s.cpu_pct = std::min(busy / total * 100.0, 100.0);
    }

    if (previous && previous->net_bytes && current.net_bytes) {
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

    s.procs = carried(current.procs, previous ? &previous->procs : nullptr);
    s.procs_mem = carried(current.procs_mem, previous ? &previous->procs_mem : nullptr);
    s.packages = carried(current.packages, previous ? &previous->packages : nullptr);
    return s;
}

}  // namespace zorva::monitor
