// The browse commands' kept connections: one SSH connection per database target, shared by that
// target's browse calls (each command runs on a channel of its own, so calls may overlap, within
// the number of channels the server allows on one connection) and closed after a while without
// use, when the target or its machine is deleted, at exit, and at once, calls in use included,
// when the vault locks or the SSH credential it was made with is deleted.
// Owner: one KeptConnections for the application (a shared state). The connections' I/O threads
// and the closing thread belong to its task group; any thread may call it; no lock of it is held
// while a connection is made or closed or a command runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "common/task_group.hpp"
#include "ssh/connection.hpp"
#include "ssh/exec.hpp"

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
    struct Attempt;

  public:
    using Clock = std::chrono::steady_clock;
    // Makes a new connection whose I/O thread belongs to the given group.
    using Connect = std::function<ssh::SshResult<ssh::SshConnection>(TaskGroup& owner)>;
    // One remote command on the given connection, run under the given control.
    using Command =
        std::function<ssh::SshResult<std::string>(ssh::SshConnection&, const ssh::ExecControl&)>;

    // The idle limit is shortened by tests.
    explicit KeptConnections(std::chrono::milliseconds idle_limit = KEPT_IDLE_LIMIT);
    // Closes every kept connection and joins its threads.
    ~KeptConnections();
    KeptConnections(const KeptConnections&) = delete;
    KeptConnections& operator=(const KeptConnections&) = delete;

    // Taken by a call before it reads the secret its connection is made with, and held while
    // it may connect: an end (end_all, end_credential) after the ticket was taken fails the
    // call's acquire, and a connection it made meanwhile is closed, never kept. Tickets must
    // end before their KeptConnections.
    class Ticket {
      public:
        Ticket(Ticket&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), generation_(other.generation_) {}
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();

      private:
        friend class KeptConnections;
        Ticket(KeptConnections* owner, std::uint64_t generation)
            : owner_(owner), generation_(generation) {}
        KeptConnections* owner_;
        std::uint64_t generation_;
    };
    Ticket ticket();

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
        // Runs one command on a channel of the connection, within what the server allows: it
        // waits (until control's stop or deadline) while the connection's channels are all in
        // use, and a channel the server refused is asked for again once one of ours has closed,
        // the limit learned from the refusal. A connection ended before or while the command
        // runs fails it with the end's error.
        ssh::SshResult<std::string> run(const ssh::ExecControl& control, const Command& command);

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

    // The target's kept connection when it is open and made for the same key; else the one
    // another call is making for it (waited for until `stop`; its failure is this call's too);
    // else a new one from connect (no lock held meanwhile), which is kept in its place. A
    // failed connect answers its error and keeps nothing.
    ssh::SshResult<Lease> acquire(const Ticket& ticket, std::int64_t target_id, const KeptKey& key,
                                  const Connect& connect, std::stop_token stop = {});
    // The lease's connection turned out closed: it is no longer kept, so the next acquire makes
    // a new one.
    void discard(const Lease& lease);
    // Closes the target's kept connection (a call still running on it ends normally, and the
    // connection closes when it does).
    void close_target(std::int64_t target_id);
    // Closes the kept connections of every target on the machine (deleted with its targets).
    void close_vm(std::int64_t vm_id);
    // Ends every kept connection now, those in use too, and those closed or replaced earlier
    // that calls still use (the vault locked): their calls, and those with an older ticket,
    // fail with `why`.
    void end_all(ssh::SshError why);
    // The same for the connections made with one SSH credential (deleted).
    void end_credential(std::int64_t credential_id, ssh::SshError why);

    // For tests and benchmarks: connections kept now, connections made in all, and calls
    // waiting for the connect another call has under way.
    std::size_t kept() const;
    std::uint64_t made() const;
    std::size_t waiting() const;

  private:
    using Entries = std::map<std::int64_t, std::shared_ptr<Entry>>;
    // A connection taken out of the map; an ended one is disconnected even while leased.
    struct Closing {
        ssh::SshConnection conn;
        bool end = false;
    };
    // An end that calls holding older tickets must still meet.
    struct Ending {
        std::uint64_t generation = 0;
        std::optional<std::int64_t> credential_id;  // none: every connection
        ssh::SshError why;
    };

    // Takes the entry out of the map and answers the next one. Its connection goes to the
    // closing thread (to disconnect even while leased, with `end`), or, while calls still use
    // it and this is no end, to the retired ones until the last of them ends. Lock held.
    Entries::iterator retire(Entries::iterator it, bool end = false);
    // Hands the entry's connection to the closing thread. Lock held.
    void close(Entry& entry, bool end);
    // Retires every entry `pick` names (target id and entry) and wakes the closing thread.
    void retire_where(const std::function<bool(std::int64_t, const Entry&)>& pick);
    void end_where(std::optional<std::int64_t> credential_id, ssh::SshError why);
    // The end a call with this ticket meets for this key, if any. Lock held.
    std::optional<ssh::SshError> ended_since(std::uint64_t generation, const KeptKey& key) const;
    void drop_ticket(std::uint64_t generation);
    void release(const std::shared_ptr<Entry>& entry);
    ssh::SshResult<std::string> run_on(Entry& entry, ssh::SshConnection& conn,
                                       const ssh::ExecControl& control, const Command& command);
    void closer(std::stop_token stop);

    std::chrono::milliseconds idle_limit_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    Entries entries_;
    // Connects under way, one per target.
    std::map<std::int64_t, std::shared_ptr<Attempt>> attempts_;
    // Taken out of the map while calls still used them; each goes when its last call ends, or
    // at an end that names it.
    std::vector<std::shared_ptr<Entry>> retired_;
    std::uint64_t generation_ = 0;  // counts the ends
    std::multiset<std::uint64_t> tickets_;
    std::deque<Ending> endings_;  // only while an older ticket is held
    // Connections taken out of the map, dropped by the closing thread.
    std::vector<Closing> closing_;
    bool woken_ = false;
    std::uint64_t made_ = 0;
    std::size_t waiting_ = 0;
    // Last, so it is stopped and joined before the members its tasks use go.
    TaskGroup tasks_;
};

}  // namespace zorva::dbops
