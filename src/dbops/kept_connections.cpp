#include "dbops/kept_connections.hpp"

#include <algorithm>
#include <iterator>

namespace zorva::dbops {

struct KeptConnections::Entry {
    KeptKey key;
    ssh::SshConnection conn;
    std::size_t users = 0;
    Clock::time_point last_used;
};

KeptConnections::KeptConnections(std::chrono::milliseconds idle_limit) : idle_limit_(idle_limit) {
    tasks_.spawn([this](std::stop_token stop) { closer(stop); });
}

KeptConnections::~KeptConnections() {
    tasks_.request_stop();
}

KeptConnections::Lease::~Lease() {
    if (owner_ && entry_) owner_->release(entry_);
}

ssh::SshResult<KeptConnections::Lease> KeptConnections::acquire(std::int64_t target_id,
                                                                const KeptKey& key,
                                                                const Connect& connect) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = entries_.find(target_id); it != entries_.end()) {
            auto& e = it->second;
            if (e->key == key && e->conn.is_open()) {
                ++e->users;
                return Lease(this, e, e->conn, true);
            }
            // Closed, or made for what the target no longer names; calls still on it keep
            // their own share until they end.
            retire(it);
        }
    }
    changed_.notify_all();
    auto conn = connect(tasks_);
    if (!conn) return std::unexpected(std::move(conn.error()));
    auto entry = std::make_shared<Entry>(Entry{key, *conn, 1, Clock::now()});
    {
        std::lock_guard lock(mutex_);
        ++made_;
        // A call that overlapped this one may have kept a connection meanwhile: the newer one
        // takes its place, and the older one closes once its calls end.
        if (auto it = entries_.find(target_id); it != entries_.end()) retire(it);
        entries_[target_id] = entry;
    }
    changed_.notify_all();
    return Lease(this, std::move(entry), std::move(*conn), false);
}

void KeptConnections::release(const std::shared_ptr<Entry>& entry) {
    {
        std::lock_guard lock(mutex_);
        --entry->users;
        entry->last_used = Clock::now();
        woken_ = true;
    }
    changed_.notify_all();
}

KeptConnections::Entries::iterator KeptConnections::retire(Entries::iterator it) {
    closing_.push_back(std::move(it->second->conn));
    woken_ = true;
    return entries_.erase(it);
}

void KeptConnections::retire_where(const std::function<bool(std::int64_t, const Entry&)>& pick) {
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();)
            it = pick(it->first, *it->second) ? retire(it) : std::next(it);
    }
    changed_.notify_all();
}

void KeptConnections::discard(const Lease& lease) {
    retire_where([&](std::int64_t, const Entry& e) { return &e == lease.entry_.get(); });
}

void KeptConnections::close_target(std::int64_t target_id) {
    retire_where([&](std::int64_t id, const Entry&) { return id == target_id; });
}

void KeptConnections::close_vm(std::int64_t vm_id) {
    retire_where([&](std::int64_t, const Entry& e) { return e.key.vm_id == vm_id; });
}

void KeptConnections::close_all() {
    retire_where([](std::int64_t, const Entry&) { return true; });
}

std::size_t KeptConnections::kept() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::uint64_t KeptConnections::made() const {
    std::lock_guard lock(mutex_);
    return made_;
}

// The one thread that closes kept connections, so a close asked for on the UI thread never
// waits there for the disconnect.
void KeptConnections::closer(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto now = Clock::now();
        auto next = now + idle_limit_;
        for (auto it = entries_.begin(); it != entries_.end();) {
            auto& e = *it->second;
            if (e.users == 0 && (now - e.last_used >= idle_limit_ || !e.conn.is_open())) {
                it = retire(it);
                continue;
            }
            if (e.users == 0) next = std::min(next, e.last_used + idle_limit_);
            ++it;
        }
        if (stop.stop_requested())
            for (auto it = entries_.begin(); it != entries_.end();) it = retire(it);
        if (!closing_.empty()) {
            auto doomed = std::move(closing_);
            closing_.clear();
            lock.unlock();
            doomed.clear();  // each drop sends the disconnect and waits for the I/O thread
            lock.lock();
            continue;
        }
        if (stop.stop_requested()) return;
        changed_.wait_until(lock, stop, next, [this] { return woken_; });
        woken_ = false;
    }
}

}  // namespace zorva::dbops
