// The threads of the monitor: the scheduler loop and one sampler per machine. Each is a
// std::jthread owned by MonitorState and stopped through its stop token; nothing is detached.
// Kept in this one place so the monitor can move onto the application's shared task mechanism.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace zorva::monitor {

// A running task. Dropping the handle without `retire` stops and joins it.
class TaskHandle {
  public:
    TaskHandle() = default;
    explicit TaskHandle(std::function<void(std::stop_token)> body);

    void request_stop() { thread_.request_stop(); }
    bool finished() const { return done_ && done_->load(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    explicit operator bool() const { return thread_.joinable(); }

  private:
    std::shared_ptr<std::atomic<bool>> done_;
    std::jthread thread_;
};

// Time as the monitor sees it: wall-clock seconds for the full-probe pacing and stoppable
// sleeps. Tests put a fake in its place.
class MonitorClock {
  public:
    virtual ~MonitorClock() = default;
    virtual std::int64_t unix_now() = 0;
    // Waits d or until stop is requested; false when stopped.
    virtual bool sleep(std::stop_token stop, std::chrono::seconds d) = 0;
};

class SystemClock final : public MonitorClock {
  public:
    std::int64_t unix_now() override;
    bool sleep(std::stop_token stop, std::chrono::seconds d) override;
};

// Stopped tasks wait here until they have ended, so a stop never blocks its caller (the UI
// thread, or the loop while a sampler finishes a connect).
class TaskReaper {
  public:
    void retire(TaskHandle task);
    // Joins the retired tasks that have ended; with `all`, waits for every one.
    void reap(bool all);

  private:
    std::mutex mutex_;
    std::vector<TaskHandle> retired_;
};

}  // namespace zorva::monitor
