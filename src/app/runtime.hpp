// The asynchronous runtime: one thread pool with a worker per logical processor for background
// loops, pumps and timers, a separate small pool for blocking work (key derivation, folder
// walks), and the task group (common/task_group.hpp) whose threads run the task commands and
// the connections they open. Owned by whoever runs the application (the shell or the headless
// core) through a shared_ptr; any thread may call every member.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

#include "common/task_group.hpp"

namespace asio {
class thread_pool;
}

namespace zorva::app {

// Cancels a pending `Runtime::after` call; dropping it does not cancel.
class TimerHandle {
  public:
    TimerHandle() = default;
    void cancel();

  private:
    friend class Runtime;
    struct State;
    std::shared_ptr<State> state_;
};

class Runtime {
  public:
    // workers 0 = one per logical processor (at least one).
    explicit Runtime(std::size_t workers = 0, std::size_t blocking_threads = 4);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Asks the running tasks to stop and waits for them, then abandons queued pool work.
    ~Runtime();

    // Runs fn on a worker. fn must not throw; task edges catch their own failures.
    void spawn(std::function<void()> fn);
    // Runs fn on the blocking pool, never on a worker that timers need.
    void spawn_blocking(std::function<void()> fn);
    // Runs one task command on a thread of its own in tasks(): command bodies wait on the
    // network, and any number of them may run at once without holding the workers that timers
    // and pumps need. fn gets the task's stop token. Throws std::system_error when no thread can
    // be created.
    std::stop_source spawn_task(TaskGroup::Body fn);
    TaskGroup& tasks() { return *tasks_; }
    // Runs fn on a worker once delay has passed, unless cancelled first.
    TimerHandle after(std::chrono::steady_clock::duration delay, std::function<void()> fn);

    std::size_t worker_count() const { return workers_; }

    // For code that needs asio itself (sockets, strands); include asio only in .cpp files.
    asio::thread_pool& pool() { return *pool_; }
    asio::thread_pool& blocking_pool() { return *blocking_; }

    // Stops taking work and waits for what is queued; later spawns are dropped.
    void join();

  private:
    std::size_t workers_;
    std::unique_ptr<asio::thread_pool> pool_;
    std::unique_ptr<asio::thread_pool> blocking_;
    std::unique_ptr<TaskGroup> tasks_;
};

}  // namespace zorva::app
