/*
 * Fans work out to threads that are joined before the call returns; run_indexed builds on
 * run_joined, its workers drawing indices from one shared counter.
 */
#include "sftp/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace zorva::sftp {

void run_joined(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 1) return body(0);  // no thread needed for one
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&body, i] { body(i); });
}  // joined here

void run_indexed(std::size_t count, std::size_t width,
                 const std::function<bool(std::size_t)>& body) {
    std::atomic<std::size_t> next{0};
    run_joined(std::min(width, count), [&](std::size_t) {
        for (;;) {
            // fetch_add hands each index out once; relaxed order suffices because the counter
            // guards no other data.
            std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count || !body(i)) return;
        }
    });
}

}  // namespace zorva::sftp
