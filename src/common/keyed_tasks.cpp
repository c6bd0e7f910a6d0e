/*
 * Maps each key to the stop source of a task whose thread the group owns, with one mutex round the
 * map. Removing a key only requests a stop, so its old task may still be finishing when a new one
 * starts. A body that returns by itself leaves its entry in place.
 */
#include "common/keyed_tasks.hpp"

#include <chrono>
#include <set>

namespace zorva {

bool KeyedTasks::has(Key key) {
    std::lock_guard lock(mutex_);
    return tasks_.contains(key);
}

std::size_t KeyedTasks::size() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void KeyedTasks::keep_only(const std::vector<Key>& keys,
                           const std::function<TaskGroup::Body(std::size_t)>& make) {
    const std::set<Key> wanted(keys.begin(), keys.end());
    std::lock_guard lock(mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (wanted.contains(it->first)) {
            ++it;
        } else {
            it->second.request_stop();
            it = tasks_.erase(it);
        }
    }
    // make runs with the mutex held, so it must not call back into this object. Keys {7, 7} call
    // make(0) only.
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (!tasks_.contains(keys[i])) tasks_.emplace(keys[i], group_.spawn(make(i)));
}

void KeyedTasks::stop(Key key) {
    std::lock_guard lock(mutex_);
    if (auto it = tasks_.find(key); it != tasks_.end()) {
        it->second.request_stop();
        tasks_.erase(it);
    }
}

bool KeyedTasks::stop_all() {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return false;
    for (auto& [key, task] : tasks_) task.request_stop();
    tasks_.clear();
    return true;
}

void KeyedTasks::spawn(TaskGroup::Body body) {
    group_.spawn(std::move(body));
}

void KeyedTasks::shutdown() {
    // A tending pass still running starts only stopped tasks.
    group_.request_stop();
    // Waits without the mutex, which a running task may need before it can end.
    while (!group_.wait_until(TaskGroup::Clock::now() + std::chrono::minutes(1))) {
    }
    std::lock_guard lock(mutex_);
    tasks_.clear();
}

}  // namespace zorva
