// Tasks with an owner and a stop. A TaskGroup runs each task on a thread of its own
// (std::jthread); the body receives a std::stop_token and is expected to end soon after a stop
// is requested (close its channel, end its remote command, leave its loop). The group's owner
// (the runtime for command bodies and connection threads, a registry for the pumps and loops of
// its sessions) stops and joins its tasks when it goes; nothing is ever detached.
//
// The program's one exit sequence (exit_process) asks every group of the process to stop, runs
// the registered exit steps, gives the tasks what is left of a short bound to end, and ends the
// process at the bound whatever they do.
//
// Any thread may use a group; a group may even be destroyed by one of its own tasks.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace zorva {

class TaskGroup {
  public:
    using Clock = std::chrono::steady_clock;
    using Body = std::move_only_function<void(std::stop_token)>;

    TaskGroup();
    // Asks every task to stop and waits until they have ended.
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts body on a thread of its own and answers a source that stops this task alone. After
    // request_stop() the body still runs, with its token already stopped, so a caller waiting
    // for its answer gets one. Throws std::system_error when no thread can be created.
    std::stop_source spawn(Body body);
    // Asks every running task, and every later one, to stop.
    void request_stop();
    // Waits until no task runs or until deadline; true when none runs.
    bool wait_until(Clock::time_point deadline);
    std::size_t running() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// The group for threads whose work has no narrower owner (a connection opened without one);
// it lives as long as the process.
TaskGroup& process_tasks();

// A bounded step of the exit sequence (a journal checkpoint, say). It gets the sequence's
// deadline and must not wait past it; the process ends at the deadline regardless.
using ExitStep = std::function<void(std::chrono::steady_clock::time_point deadline)>;
void add_exit_step(std::string name, ExitStep step);

inline constexpr std::chrono::milliseconds EXIT_BOUND{2000};

// Ends the process with status, within bound: every task group of the process is asked to
// stop, the exit steps run in the order they were added, the tasks get the rest of the bound to
// end, and standard output and error are flushed. A watchdog ends the process at the bound
// whatever a step or a task does. Callable from any thread, more than once (later calls wait).
[[noreturn]] void exit_process(int status, std::chrono::milliseconds bound = EXIT_BOUND);

}  // namespace zorva
