// The live figures of one round derived from two probe reports: used memory, CPU percentage
// from jiffy deltas, network rates from counter deltas. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "monitor/probe_parser.hpp"
#include "monitor/records.hpp"

namespace zorva::monitor {

// What one snapshot (and so one stored sample and one "monitor-sample" event) keeps of its
// lists. A container host has hundreds of overlay mounts; thousands of them made every sample
// hundreds of kilobytes. The probe asks for five processes per list, so only a hostile
// output reaches the process cap. Packages keep the parser's own cap.
inline constexpr std::size_t SNAPSHOT_DISK_CAP = 64;
inline constexpr std::size_t SNAPSHOT_PROCESS_CAP = 32;

// The disks a snapshot keeps: the fullest one (the one the disk threshold looks at), then the
// largest by size, ties by mount point, up to SNAPSHOT_DISK_CAP, in their given order.
std::vector<DiskUsage> cap_disks(const std::vector<DiskUsage>& disks);

// The lists are cut to the caps above; disks_omitted and procs_omitted count what was left out.
Snapshot derive_snapshot(std::int64_t vm_id, const std::optional<ProbeReport>& previous,
                         const ProbeReport& current);

}  // namespace zorva::monitor
