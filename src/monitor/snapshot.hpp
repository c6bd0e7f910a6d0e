// The live figures of one round derived from two probe reports: used memory, CPU percentage
// from jiffy deltas, network rates from counter deltas. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "monitor/probe_parser.hpp"
#include "monitor/records.hpp"

namespace zorva::monitor {

Snapshot derive_snapshot(std::int64_t vm_id, const std::optional<ProbeReport>& previous,
                         const ProbeReport& current);

}  // namespace zorva::monitor
