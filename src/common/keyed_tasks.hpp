// Tasks kept one per key (a machine's sampler, a backup job's loop) beside unkeyed ones (the
// loop that tends them), all on one task group. Starting a key's task stops the one it replaces;
// a stop only asks, and the group joins each task once it has ended, so nothing here waits on a
// task's clean-up. Any thread may use it; its tasks have ended when it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <vector>

#include "common/task_group.hpp"

namespace zorva {

class KeyedTasks {
  public:
    using Key = std::int64_t;

    bool has(Key key);
    std::size_t size();
    // Stops the tasks whose key is not in keys; then starts make(i) for each keys[i] that has no
    // task (the first of two equal keys wins).
    void keep_only(const std::vector<Key>& keys,
                   const std::function<TaskGroup::Body(std::size_t)>& make);
    // Stops and forgets the key's task, if there is one.
    void stop(Key key);
    // Stops and forgets every keyed task; false when there was none.
    bool stop_all();
    // Starts a task under no key.
    void spawn(TaskGroup::Body body);
    // Stops every task, and any started later, and waits until they have ended.
    void shutdown();

  private:
    std::mutex mutex_;
    std::map<Key, std::stop_source> tasks_;
    // Last, so its tasks have ended before the map goes.
    TaskGroup group_;
};

}  // namespace zorva
