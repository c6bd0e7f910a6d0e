// The shape every session registry shares: an id counter that issues 1, 2, 3 ... (never reused
// within a run) and a map from id to value behind a mutex that stays poisoned once a holder has
// failed. Each lock is taken for one map step only. Any thread may call.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zorva {

template <class V>
class SessionRegistry {
  public:
    using Id = std::uint64_t;

    // Issues the id before locking, so it is used up even when the value is then dropped.
    Id insert(V value) {
        Id id = next_id_.fetch_add(1, std::memory_order_seq_cst) + 1;
        with_lock([&](auto& map) { map.insert_or_assign(id, std::move(value)); });
        return id;  // a poisoned lock drops `value` on return
    }

    // A copy of the value (a new share for shared pointers); none when unknown or poisoned.
    std::optional<V> get(Id id) {
        std::optional<V> out;
        with_lock([&](auto& map) {
            if (auto it = map.find(id); it != map.end()) out = it->second;
        });
        return out;
    }

    // Takes the entry out; none when unknown or poisoned (then the entry, if any, stays).
    std::optional<V> remove(Id id) {
        std::optional<V> out;
        with_lock([&](auto& map) {
            if (auto it = map.find(id); it != map.end()) {
                out = std::move(it->second);
                map.erase(it);
            }
        });
        return out;
    }

    // Runs fn(value&) under the lock when the id is known; false when unknown or poisoned.
    // fn must not wait on anything.
    template <class F>
    bool visit(Id id, F&& fn) {
        bool found = false;
        with_lock([&](auto& map) {
            if (auto it = map.find(id); it != map.end()) {
                found = true;
                fn(it->second);
            }
        });
        return found;
    }

    // The ids present now (none when poisoned), for closing them one by one.
    std::vector<Id> ids() {
        std::vector<Id> out;
        with_lock([&](auto& map) {
            out.reserve(map.size());
            for (const auto& [id, value] : map) out.push_back(id);
        });
        return out;
    }

    bool poisoned() const { return poisoned_.load(); }

  protected:
    // A step that throws while holding the lock poisons it for the rest of the run.
    template <class F>
    void with_lock(F&& step) {
        std::lock_guard lock(mutex_);
        if (poisoned_.load()) return;
        try {
            step(map_);
        } catch (...) {
            poisoned_.store(true);
            throw;
        }
    }

  private:
    std::atomic<Id> next_id_{0};
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    std::unordered_map<Id, V> map_;
};

}  // namespace zorva
