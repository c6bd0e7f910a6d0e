// The engine probe: one fixed script lists running process names and listening TCP sockets on a
// machine, and `detect_engines` reads at most one record per engine from its output. Pure apart
// from the command, which runs one remote command on its own connection.
#pragma once

#include <string_view>
#include <vector>

#include "dbops/records.hpp"

namespace zorva::dbops {

inline constexpr std::string_view PROBE_SCRIPT =
    "LC_ALL=C; export LC_ALL\n"
    "echo '@@PROCS@@'; ps -eo comm 2>/dev/null | sort -u\n"
    "echo '@@PORTS@@'; { ss -H -tln 2>/dev/null || netstat -tln 2>/dev/null; }";

// Engines found by process first, then those found only by a listening default port, each in
// engine order; the port is always the engine's default.
std::vector<DetectedEngine> detect_engines(std::string_view output);

}  // namespace zorva::dbops
