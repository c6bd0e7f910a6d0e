// Bounded fan-out for the folder commands: a few threads of the command's own, all joined
// before the call returns, so nothing outlives the command that started it. Any thread.
#pragma once

#include <cstddef>
#include <functional>

namespace zorva::sftp {

// Runs body(worker) for worker 0 .. count-1, each on a thread of its own, and returns when all
// have ended. Bodies must not throw.
void run_joined(std::size_t count, const std::function<void(std::size_t)>& body);

// Runs body(i) for every i below count on at most `width` threads, the indices taken in
// ascending order, so never more than `width` are in progress at once. A body that answers false
// ends its thread (the others finish what they hold). Returns when every thread has ended.
void run_indexed(std::size_t count, std::size_t width,
                 const std::function<bool(std::size_t)>& body);

}  // namespace zorva::sftp
