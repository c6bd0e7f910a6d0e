#include "dbops/kept_connections.hpp"

#include <algorithm>
#include <iterator>

namespace zorva::dbops {

struct KeptConnections::Entry {
    KeptKey key;
    ssh::SshConnection conn;
    std::size_t users = 0;
    Clock::time_point last_used;
    std::optional<ssh::SshError> ended;  // set when an end took it out of the map
    // Channels: commands holding one (being opened or open), those open, the most that were
    // open at once, the limit learned from a refusal, and how many of ours have closed.
    std::size_t in_flight = 0;
    std::size_t open = 0;
    std::size_t proven = 0;
    std::optional<std::size_t> limit;
    std::uint64_t closed = 0;
};

// A connect under way; calls for the same target and key wait for it.
struct KeptConnections::Attempt {
    KeptKey key;
    bool done = false;
    std::optional<ssh::SshError> error;
    // The failure was the connecting call's own stop, or an end: a waiter tries for itself.
    bool retry = false;
};

KeptConnections::KeptConnections(std::chrono::milliseconds idle_limit) : idle_limit_(idle_limit) {
    tasks_.spawn([this](std::stop_token stop) { closer(stop); });
}

KeptConnections::~KeptConnections() {
    tasks_.request_stop();
}

KeptConnections::Ticket KeptConnections::ticket() {
    std::lock_guard lock(mutex_);
    tickets_.insert(generation_);
    return Ticket(this, generation_);
}

KeptConnections::Ticket::~Ticket() {
    if (owner_) owner_->drop_ticket(generation_);
}

void KeptConnections::drop_ticket(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    tickets_.erase(tickets_.find(generation));
    while (!endings_.empty() &&
           (tickets_.empty() || endings_.front().generation <= *tickets_.begin()))
        endings_.pop_front();
}

std::optional<ssh::SshError> KeptConnections::ended_since(std::uint64_t generation,
                                                          const KeptKey& key) const {
    for (const auto& e : endings_)
        if (e.generation > generation &&
            (!e.credential_id || *e.credential_id == key.credential_id))
            return e.why;
    return std::nullopt;
}

KeptConnections::Lease::~Lease() {
    if (owner_ && entry_) owner_->release(entry_);
}

ssh::SshResult<KeptConnections::Lease> KeptConnections::acquire(const Ticket& ticket,
                                                                std::int64_t target_id,
                                                                const KeptKey& key,
                                                                const Connect& connect,
                                                                std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (auto why = ended_since(ticket.generation_, key))
            return std::unexpected(std::move(*why));
        if (auto it = entries_.find(target_id); it != entries_.end()) {
            auto& e = it->second;
            if (e->key == key && e->conn.is_open()) {
                ++e->users;
                return Lease(this, e, e->conn, true);
            }
            // Closed, or made for what the target no longer names; calls still on it keep
            // their own share until they end.
            retire(it);
            changed_.notify_all();
        }
        auto pending = attempts_.find(target_id);
        if (pending == attempts_.end() || !(pending->second->key == key)) break;
        // One connect per target: the calls of a burst wait for the one under way.
        auto attempt = pending->second;
        // An end meanwhile fails this call at once (above), whenever that connect ends.
        ++waiting_;
        const bool over = changed_.wait(lock, stop, [&] {
            return attempt->done || ended_since(ticket.generation_, key).has_value();
        });
        --waiting_;
        if (!over) return std::unexpected(ssh::SshError::Connect{ssh::CONNECT_CANCELLED_TEXT});
        if (attempt->error && !attempt->retry) return std::unexpected(*attempt->error);
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->key = key;
    attempts_[target_id] = attempt;
    lock.unlock();
    changed_.notify_all();
    // Lock held: the attempt is over, and later calls make their own.
    auto settle = [&] {
        if (auto it = attempts_.find(target_id); it != attempts_.end() && it->second == attempt)
            attempts_.erase(it);
        attempt->done = true;
    };

    ssh::SshResult<ssh::SshConnection> conn;
    try {
        conn = connect(tasks_);
    } catch (...) {
        // Nothing was made: the calls waiting for it try for themselves.
        lock.lock();
        settle();
        lock.unlock();
        changed_.notify_all();
        throw;
    }

    lock.lock();
    settle();
    if (conn) {
        ++made_;
        // An end while this connect was under way: what it made is closed, never kept.
        if (auto why = ended_since(ticket.generation_, key)) {
            closing_.push_back({std::move(*conn), true});
            woken_ = true;
            attempt->error = std::move(why);
            attempt->retry = true;
        }
    } else {
        attempt->error = conn.error();
        attempt->retry = stop.stop_requested();
    }
    if (attempt->error) {
        auto error = *attempt->error;
        lock.unlock();
        changed_.notify_all();
        return std::unexpected(std::move(error));
    }
    auto entry = std::make_shared<Entry>();
    entry->key = key;
    entry->conn = *conn;
    entry->users = 1;
    entry->last_used = Clock::now();
    // A connection kept meanwhile for what the target named before takes no more calls.
    if (auto it = entries_.find(target_id); it != entries_.end()) retire(it);
    entries_[target_id] = entry;
    lock.unlock();
    changed_.notify_all();
    return Lease(this, std::move(entry), std::move(*conn), false);
}

ssh::SshResult<std::string> KeptConnections::Lease::run(const ssh::ExecControl& control,
                                                        const Command& command) {
    return owner_->run_on(*entry_, conn_, control, command);
}

ssh::SshResult<std::string> KeptConnections::run_on(Entry& e, ssh::SshConnection& conn,
                                                    const ssh::ExecControl& control,
                                                    const Command& command) {
    // Refusals of this command in a row with none of ours closed in between, and how many of
    // ours had closed at the last one.
    int refusals = 0;
    std::uint64_t refused_at = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            auto ready = [&] {
                if (e.ended) return true;
                // Refused again at once: only a channel of ours closing can change the answer.
                if (refusals >= 2 && refused_at == e.closed && e.in_flight > 0) return false;
                return !e.limit || e.in_flight < *e.limit;
            };
            const bool got = control.deadline
                                 ? changed_.wait_until(lock, control.stop, *control.deadline, ready)
                                 : changed_.wait(lock, control.stop, ready);
            if (e.ended) return std::unexpected(*e.ended);
            if (!got) return std::unexpected(ssh::halted_error(control));
            ++e.in_flight;
        }
        bool opened = false;
        ssh::ExecControl mine = control;
        mine.on_channel_open = [&] {
            {
                std::lock_guard lock(mutex_);
                opened = true;
                ++e.open;
                e.proven = std::max(e.proven, e.open);
                // A refusal may have been taken in before this confirmation was counted: the
                // server allows at least as many as were open at once.
                if (e.limit) e.limit = std::max(*e.limit, e.proven);
            }
            if (control.on_channel_open) control.on_channel_open();
        };
        // Lock held: the command's channel is given back.
        auto give_back = [&] {
            --e.in_flight;
            if (opened) {
                --e.open;
                ++e.closed;
            }
        };
        ssh::SshResult<std::string> r;
        try {
            r = command(conn, mine);
        } catch (...) {
            {
                std::lock_guard lock(mutex_);
                give_back();
            }
            changed_.notify_all();
            throw;
        }

        bool again = false;
        {
            std::lock_guard lock(mutex_);
            give_back();
            // Ended meanwhile: whatever the command answered may be cut short (a capture
            // reads a channel closed under it as the end of its output).
            if (e.ended) {
                r = std::unexpected(*e.ended);
            } else if (!r && !opened && r.error().is<ssh::SshError::ChannelRefused>()) {
                // The server holds at least as many of ours as are open now, and allowed as
                // many as were ever open at once. It may still count one just closed, so the
                // first refusal is tried again as soon as the limit lets it.
                e.limit = std::max({std::size_t{1}, e.proven, e.open});
                refusals = refusals > 0 && refused_at == e.closed ? refusals + 1 : 1;
                refused_at = e.closed;
                // Refused twice with nothing of ours open or closed in between: the server
                // refuses this connection a channel whatever we do.
                again = !(refusals >= 2 && e.in_flight == 0);
            }
        }
        changed_.notify_all();
        if (!again) return r;
    }
}

void KeptConnections::release(const std::shared_ptr<Entry>& entry) {
    {
        std::lock_guard lock(mutex_);
        --entry->users;
        entry->last_used = Clock::now();
        woken_ = true;
        // A retired connection's last call ended: it closes now.
        if (entry->users == 0)
            if (auto it = std::ranges::find(retired_, entry); it != retired_.end()) {
                close(*entry, false);
                retired_.erase(it);
            }
    }
    changed_.notify_all();
}

KeptConnections::Entries::iterator KeptConnections::retire(Entries::iterator it, bool end) {
    auto& e = it->second;
    // A connection in use stays reachable, so an end before its last call ends still ends it.
    if (e->users > 0 && !end)
        retired_.push_back(e);
    else
        close(*e, end);
    return entries_.erase(it);
}

void KeptConnections::close(Entry& entry, bool end) {
    closing_.push_back({std::move(entry.conn), end});
    woken_ = true;
}

void KeptConnections::retire_where(const std::function<bool(std::int64_t, const Entry&)>& pick) {
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();)
            it = pick(it->first, *it->second) ? retire(it) : std::next(it);
    }
    changed_.notify_all();
}

void KeptConnections::end_where(std::optional<std::int64_t> credential_id, ssh::SshError why) {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        // Calls that took their ticket before this end may still be connecting.
        if (!tickets_.empty()) endings_.push_back({generation_, credential_id, why});
        auto picked = [&](const Entry& e) {
            return !credential_id || e.key.credential_id == *credential_id;
        };
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (!picked(*it->second)) {
                ++it;
                continue;
            }
            it->second->ended = why;
            it = retire(it, true);
        }
        // Those retired earlier whose calls still run on them (the key of their making kept).
        std::erase_if(retired_, [&](const std::shared_ptr<Entry>& e) {
            if (!picked(*e)) return false;
            e->ended = why;
            close(*e, true);
            return true;
        });
    }
    changed_.notify_all();
}

void KeptConnections::end_all(ssh::SshError why) {
    end_where(std::nullopt, std::move(why));
}

void KeptConnections::end_credential(std::int64_t credential_id, ssh::SshError why) {
    end_where(credential_id, std::move(why));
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

std::size_t KeptConnections::kept() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::uint64_t KeptConnections::made() const {
    std::lock_guard lock(mutex_);
    return made_;
}

std::size_t KeptConnections::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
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
            // An ended connection goes now, leases or not: its calls fail as its channels do.
            // Any other closes when its last copy (the last lease's) is dropped.
            for (auto& c : doomed)
                if (c.end) c.conn.disconnect();
            doomed.clear();  // each last drop sends the disconnect and waits for the I/O thread
            lock.lock();
            continue;
        }
        if (stop.stop_requested()) return;
        changed_.wait_until(lock, stop, next, [this] { return woken_; });
        woken_ = false;
    }
}

}  // namespace zorva::dbops
