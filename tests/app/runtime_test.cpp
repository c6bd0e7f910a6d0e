// The runtime: timers fire on a worker unless cancelled, and blocking work runs apart from the
// workers.
#include "app/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace zorva::app {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, TimersFireUnlessCancelledAndBlockingWorkHasItsOwnThreads) {
    Runtime rt(2, 1);
    EXPECT_EQ(rt.worker_count(), 2u);
    EXPECT_GE(Runtime().worker_count(), 1u);

    std::atomic<bool> cancelled_ran{false};
    auto cancelled = rt.after(50ms, [&] { cancelled_ran = true; });
    cancelled.cancel();
    std::promise<void> fired;
    rt.after(10ms, [&] { fired.set_value(); });
    EXPECT_EQ(fired.get_future().wait_for(60s), std::future_status::ready);

    // Both workers stay busy while the blocking pool still answers.
    std::promise<void> release;
    auto gate = release.get_future().share();
    for (int i = 0; i < 2; ++i) rt.spawn([gate] { gate.wait(); });
    std::promise<void> blocking_done;
    rt.spawn_blocking([&] { blocking_done.set_value(); });
    EXPECT_EQ(blocking_done.get_future().wait_for(60s), std::future_status::ready);
    release.set_value();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(cancelled_ran.load());
}

}  // namespace
}  // namespace zorva::app
