// Start-up timing for the start-up benchmark (bench/startup): with ZORVA_STARTUP_TRACE set, each
// phase of start-up is written to standard error as "startup <phase> <ms>", the milliseconds
// since the program began. Main thread only.
#pragma once

#include <string_view>

namespace zorva::shell {

// Starts the clock; tracing is on when ZORVA_STARTUP_TRACE is set and not "0".
void startup_trace_begin();
bool startup_trace_on();
// Loads an empty page instead of the application's (ZORVA_STARTUP_TRACE=empty): the web
// engine's own start-up floor, in the same window.
bool startup_trace_empty_page();
void startup_mark(std::string_view phase);

}  // namespace zorva::shell
