#include "app/runtime.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <thread>

namespace zorva::app {

struct TimerHandle::State {
    explicit State(asio::thread_pool& pool)
        : strand(asio::make_strand(pool.get_executor())), timer(strand) {}
    // Every touch of the timer goes through the strand: timers are not thread-safe.
    asio::strand<asio::thread_pool::executor_type> strand;
    asio::steady_timer timer;
    std::atomic<bool> cancelled{false};
};

void TimerHandle::cancel() {
    if (!state_) return;
    state_->cancelled = true;
    auto state = state_;
    asio::post(state->strand, [state] { state->timer.cancel(); });
}

namespace {
std::size_t worker_count_for(std::size_t requested) {
    if (requested > 0) return requested;
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}
}  // namespace

Runtime::Runtime(std::size_t workers, std::size_t blocking_threads)
    : workers_(worker_count_for(workers)),
      pool_(std::make_unique<asio::thread_pool>(workers_)),
      blocking_(std::make_unique<asio::thread_pool>(blocking_threads == 0 ? 1 : blocking_threads)),
      tasks_(std::make_unique<TaskGroup>()) {}

Runtime::~Runtime() {
    // Tasks first, while the pools they may wait on still run.
    tasks_.reset();
    // Background loops never run out of work, so the end of the run abandons what is queued.
    pool_->stop();
    blocking_->stop();
    pool_->join();
    blocking_->join();
}

void Runtime::spawn(std::function<void()> fn) {
    asio::post(*pool_, std::move(fn));
}

void Runtime::spawn_blocking(std::function<void()> fn) {
    asio::post(*blocking_, std::move(fn));
}

std::stop_source Runtime::spawn_task(TaskGroup::Body fn) {
    return tasks_->spawn(std::move(fn));
}

TimerHandle Runtime::after(std::chrono::steady_clock::duration delay, std::function<void()> fn) {
    TimerHandle handle;
    handle.state_ = std::make_shared<TimerHandle::State>(*pool_);
    auto state = handle.state_;
    asio::post(state->strand, [state, delay, fn = std::move(fn)]() mutable {
        state->timer.expires_after(delay);
        state->timer.async_wait([state, fn = std::move(fn)](const std::error_code& ec) {
            if (!ec && !state->cancelled) fn();
        });
    });
    return handle;
}

void Runtime::join() {
    pool_->join();
    blocking_->join();
}

}  // namespace zorva::app
