// The browse commands' kept connections: one SSH connection per database target, shared by that
// target's browse calls (each call runs on channels of its own, so calls may overlap) and closed
// after a while without use, when the target is deleted, when the vault locks and at exit.
// Owner: one KeptConnections for the application (a shared state). The connections' I/O threads
// and the closing thread belong to its task group; any thread may call it; no lock of it is held
// while a connection is made or closed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/task_group.hpp"
#include "ssh/connection.hpp"

namespace zorva::dbops {

inline constexpr std::chrono::seconds KEPT_IDLE_LIMIT{60};

// What a kept connection was made for. A target whose machine, address, port, user or SSH
// credential changed since gets a new connection.
struct KeptKey {
    std::int64_t vm_id = 0;
    std::int64_t credential_id = 0;
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    bool operator==(const KeptKey&) const = default;
};

class KeptConnections {
    struct Entry;

  public:
    using Clock = std::chrono::steady_clock;
    // Makes a new connection whose I/O thread belongs to the given group.
    using Connect = std::function<ssh::SshResult<ssh::SshConnection>(TaskGroup& owner)>;

    // The idle limit is shortened by tests.
    explicit KeptConnections(std::chrono::milliseconds idle_limit = KEPT_IDLE_LIMIT);
    // Closes every kept connection and joins its threads.
    ~KeptConnections();
    KeptConnections(const KeptConnections&) = delete;
    KeptConnections& operator=(const KeptConnections&) = delete;

    // A connection lent to one call: the kept one stays in use (never closed for idleness)
    // until every lease on it is gone. Leases must end before their KeptConnections.
    class Lease {
      public:
        Lease(Lease&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              entry_(std::move(other.entry_)),
              conn_(std::move(other.conn_)),
              reused_(other.reused_) {}
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        ssh::SshConnection& connection() { return conn_; }
        // True when the connection was kept from an earlier call rather than made for this one.
        bool reused() const { return reused_; }

      private:
        friend class KeptConnections;
        Lease(KeptConnections* owner, std::shared_ptr<Entry> entry, ssh::SshConnection conn,
              bool reused)
            : owner_(owner), entry_(std::move(entry)), conn_(std::move(conn)), reused_(reused) {}
        KeptConnections* owner_;
        std::shared_ptr<Entry> entry_;
        ssh::SshConnection conn_;
        bool reused_;
    };

    // The target's kept connection when it is open and made for the same key; otherwise a new
    // one from connect (no lock held meanwhile), which is kept in its place. A failed connect
    // answers its error and keeps nothing.
    ssh::SshResult<Lease> acquire(std::int64_t target_id, const KeptKey& key,
                                  const Connect& connect);
    // The lease's connection turned out closed: it is no longer kept, so the next acquire makes
    // a new one.
    void discard(const Lease& lease);
    // Closes the target's kept connection (a call still running on it ends normally, and the
    // connection closes when it does).
    void close_target(std::int64_t target_id);
    // Closes the kept connections of every target on the machine (deleted with its targets).
    void close_vm(std::int64_t vm_id);
    void close_all();

    // For tests and benchmarks: connections kept now, and connections made in all.
    std::size_t kept() const;
    std::uint64_t made() const;

  private:
    using Entries = std::map<std::int64_t, std::shared_ptr<Entry>>;
    // Hands the entry's connection to the closing thread and answers the next entry. Called
    // with the lock held.
    Entries::iterator retire(Entries::iterator it);
    // Retires every entry `pick` names (target id and entry) and wakes the closing thread.
    void retire_where(const std::function<bool(std::int64_t, const Entry&)>& pick);
    void release(const std::shared_ptr<Entry>& entry);
    void closer(std::stop_token stop);

    std::chrono::milliseconds idle_limit_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    Entries entries_;
    // Connections taken out of the map, dropped by the closing thread.
    std::vector<ssh::SshConnection> closing_;
    bool woken_ = false;
    std::uint64_t made_ = 0;
    // Last, so it is stopped and joined before the members its tasks use go.
    TaskGroup tasks_;
};

}  // namespace zorva::dbops
