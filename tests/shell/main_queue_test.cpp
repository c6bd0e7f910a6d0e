/*
 * Posts work to one MainQueue from four threads and from the test's own thread, then iterates the
 * GMainContext by hand until all of it has run. The callbacks write to plain vectors without a
 * lock, which works only because the queue runs them on the one thread that iterates the context.
 */
#include "shell/main_queue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using zorva::shell::MainQueue;

// Work posted from many threads runs on the context's thread, each poster's items in order, and
// an item posted while the queue drains runs after everything posted before it.
TEST(MainQueue, RunsPostedWorkInOrderOnTheMainContext) {
    GMainContext* ctx = g_main_context_new();
    MainQueue queue(ctx);
    const auto main_id = std::this_thread::get_id();
    constexpr int THREADS = 4, PER_THREAD = 2000;
    std::vector<std::vector<int>> seen(THREADS);
    std::vector<int> order;
    bool wrong_thread = false;

    std::vector<std::thread> posters;
    for (int t = 0; t < THREADS; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < PER_THREAD; ++i)
                queue.post([&, t, i] {
                    wrong_thread |= std::this_thread::get_id() != main_id;
                    seen[t].push_back(i);
                });
        });
    queue.post([&] {
        order.push_back(1);
        // Posted while 1 runs, by which time 2 is already queued, so the expected order is 1, 2,
        // 3.
        queue.post([&] { order.push_back(3); });
    });
    queue.post([&] { order.push_back(2); });

    int total = 0;
    for (auto& p : posters) p.join();
    // TRUE blocks until a source is ready, so the counts are checked before each iteration.
    while (total < THREADS * PER_THREAD || order.size() < 3) {
        g_main_context_iteration(ctx, TRUE);
        total = 0;
        for (auto& s : seen) total += static_cast<int>(s.size());
    }
    EXPECT_FALSE(wrong_thread);
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(PER_THREAD));
        for (int i = 0; i < PER_THREAD; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    g_main_context_unref(ctx);
}
