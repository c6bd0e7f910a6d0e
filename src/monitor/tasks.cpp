/*
 * Runs a body on its own thread and lets ended threads be collected later. The thread sets a
 * shared flag as its last step; retire requests the stop and parks the handle, and reap joins the
 * handles that report finished, or the whole list when asked.
 */
#include "monitor/tasks.hpp"

#include <exception>

namespace zorva::monitor {

TaskHandle::TaskHandle(std::function<void(std::stop_token)> body)
    : done_(std::make_shared<std::atomic<bool>>(false)) {
    thread_ = std::jthread([done = done_, body = std::move(body)](std::stop_token stop) {
        // An escaping exception would end the program; a task that fails just ends.
        try {
            body(stop);
        } catch (...) {
        }
        done->store(true);
    });
}

std::int64_t SystemClock::unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool SystemClock::sleep(std::stop_token stop, std::chrono::seconds d) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is constantly false, so a spurious wake-up goes back to waiting and just the
    // timeout or a stop ends it.
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
}

void TaskReaper::retire(TaskHandle task) {
    task.request_stop();
    std::lock_guard lock(mutex_);
    retired_.push_back(std::move(task));
}

void TaskReaper::reap(bool all) {
    std::vector<TaskHandle> ending;
    {
        std::lock_guard lock(mutex_);
        std::vector<TaskHandle> kept;
        for (auto& t : retired_) (all || t.finished() ? ending : kept).push_back(std::move(t));
        retired_ = std::move(kept);
    }
    // Joined after the lock is released; a body slow to stop would otherwise block retire.
    for (auto& t : ending) t.join();
}

}  // namespace zorva::monitor
