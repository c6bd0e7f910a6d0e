// The program's start-up: builds the application context, opens the window, runs the set-up step
// on the UI thread and then the event loop until the window closes. Every start-up failure ends
// the process with status 101 and a report on standard error. Call once, from main.
#pragma once

namespace zorva::shell {

[[noreturn]] void run(int argc, char** argv);

}  // namespace zorva::shell
