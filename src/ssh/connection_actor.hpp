// Inside of the connection actor: the per-channel state shared between the channel handles and
// the I/O thread, and the actor that owns one libssh session. Only connection*.cpp include this.
// Fields marked "I/O thread" are touched by the actor's thread alone; the rest under `mutex`.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/waker.hpp"
#include "ssh/connection.hpp"

namespace zorva::ssh::detail {

struct Actor;
struct ChannelState;

// The actor's answer to one waiting call. The caller may leave first (its stop or deadline, see
// WaitBound); set() then tells the actor that nobody took the answer, so it can undo what it did.
template <class T>
class Reply {
  public:
    // I/O thread. False when the caller had left: the answer goes unused.
    bool set(T value) {
        {
            std::lock_guard lock(mutex_);
            if (left_) return false;
            value_.emplace(std::move(value));
        }
        cv_.notify_all();
        return true;
    }
    // I/O thread: the caller left, so there is no point starting what it asked for.
    bool left() const {
        std::lock_guard lock(mutex_);
        return left_;
    }
    // The caller: the answer, or none once the bound's stop or deadline came first (an answer
    // already there is taken all the same).
    std::optional<T> wait(const WaitBound& bound) {
        // Declared before the lock, so it goes after it: a stop callback running on another
        // thread takes the lock, and the callback's end is waited for when it goes.
        std::optional<std::stop_callback<WakeOnStop>> on_stop;
        if (bound.stop.stop_possible()) on_stop.emplace(bound.stop, WakeOnStop{this});
        std::unique_lock lock(mutex_);
        auto ready = [&] { return value_.has_value() || bound.stop.stop_requested(); };
        if (bound.deadline)
            cv_.wait_until(lock, *bound.deadline, ready);
        else
            cv_.wait(lock, ready);
        if (value_) return std::move(value_);
        left_ = true;
        return std::nullopt;
    }

  private:
    struct WakeOnStop {
        Reply* reply;
        // Under the lock, so the wake-up cannot fall between the waiter's check and its wait.
        void operator()() const noexcept {
            std::lock_guard lock(reply->mutex_);
            reply->cv_.notify_all();
        }
    };
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<T> value_;
    bool left_ = false;
};

using RequestReply = std::shared_ptr<Reply<SshResult<void>>>;
using OpenReply = std::shared_ptr<Reply<SshResult<std::shared_ptr<ChannelState>>>>;

// One channel request waiting for the server's reply (subsystem, pty, shell, exec, resize), or
// for being sent (a signal, which has no reply).
struct Request {
    enum class Kind { Subsystem, Pty, Shell, Exec, Resize, Signal } kind;
    std::string text = {};  // subsystem name, terminal type, command or signal name
    std::uint32_t cols = 0, rows = 0;
    RequestReply done = {};
    bool sent = false;  // I/O thread: the request went to the server
};

struct ChannelState {
    explicit ChannelState(std::size_t read_limit) : read_limit(read_limit) {}

    mutable std::mutex mutex;
    std::condition_variable cv;  // readers: data, EOF, the close
    // Writers: room in `pending`, bytes gone out, the close. Apart from `cv`, so that bytes
    // going out never wake a reader waiting for an answer (a wake-up and a lock fight each).
    std::condition_variable sent_cv;
    // Incoming bytes per stream (0 stdout, 1 stderr); bytes before in_pos were taken already.
    std::string in[2];
    std::size_t in_pos[2] = {0, 0};
    bool backlog[2] = {false, false};  // libssh still holds bytes we had no room for
    bool eof = false;                  // remote EOF and everything of it moved into `in`
    bool closed = false;
    std::optional<SshError> failure;  // the connection ended under the channel
    std::optional<int> exit_status;
    std::optional<ExitSignal> exit_signal;
    // Outgoing bytes not yet taken by the I/O thread, and the count not yet sent at all.
    std::string pending;
    std::size_t unsent = 0;
    bool eof_requested = false;
    bool close_requested = false;
    const std::size_t read_limit;
    // The pump callback, called on the I/O thread; its own (recursive) lock so that replacing
    // it waits for a call in progress, and a callback may still close its channel.
    std::recursive_mutex notify_mutex;
    std::function<void()> notify;

    // I/O thread
    ssh_channel ch = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    Actor* actor = nullptr;
    std::deque<Request> requests;
    std::string sending;
    std::size_t sending_pos = 0;
    bool eof_sent = false;
    bool remote_closed = false;
    // Receive-window upkeep (see Actor::open_window): bytes taken in since the last grant, whether
    // a grant was made, and where a read that grants puts bytes libssh had kept.
    std::size_t taken_since_grant = 0;
    bool window_granted = false;
    std::unique_ptr<char[]> grant_scratch;

    std::size_t available(int s) const { return in[s].size() - in_pos[s]; }
    // Wakes readers and the pump callback; called without `mutex` held.
    void signal();
};

struct Actor : std::enable_shared_from_this<Actor> {
    // Set up by the connecting code before the loop starts; I/O thread afterwards.
    ssh_session session = nullptr;
    int sock = -1;
    // Set once ssh_connect has run: from then on libssh owns `sock` (see release_session).
    bool sock_handed = false;
    dev_t sock_dev = 0;
    ino_t sock_ino = 0;
    ssh_event event = nullptr;
    Waker waker;  // wakes the loop for posted work and stops
    std::size_t read_limit = 0;
    std::chrono::milliseconds keepalive_interval{30000};
    std::chrono::milliseconds idle_limit{3600000};
    // The thread running this actor, cleared when that thread's body ends: a later thread may
    // be given the same id, and must not pass for the actor's own.
    std::atomic<std::thread::id> io_thread{};
    bool on_io_thread() const { return io_thread.load() == std::this_thread::get_id(); }

    std::atomic<bool> stop_requested{false};
    // True from when the connection is handed out until it ends.
    std::atomic<bool> open{false};

    std::mutex post_mutex;
    std::vector<std::function<void(Actor&)>> posted;
    bool accepting = true;  // under post_mutex

    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool finished = false;

    // I/O thread
    bool stopping = false;
    std::vector<std::shared_ptr<ChannelState>> channels;
    struct PendingOpen {
        std::shared_ptr<ChannelState> state;
        OpenReply done;
        bool sent = false;
    };
    std::vector<PendingOpen> opens;
    std::chrono::steady_clock::time_point last_activity;
    std::chrono::steady_clock::time_point next_keepalive;
    bool activity = false;  // something moved during this turn of the loop

    // Any thread. False when the actor no longer takes work.
    bool post(std::function<void(Actor&)> fn);
    void wake();
    void request_stop();
    // Waits until the I/O thread is done (bounded); no-op when called on the I/O thread.
    void wait_finished(std::chrono::milliseconds limit);

    // I/O thread: runs the connection until it ends or a stop is requested.
    void run();

    // I/O thread helpers.
    void add_open(std::shared_ptr<ChannelState> st, OpenReply done);
    void add_request(const std::shared_ptr<ChannelState>& st, Request req);
    std::string error_text() const;
    // Notes which socket `sock` is, so that release_session closes only that one.
    void remember_socket();
    // Disconnects and frees the session and closes the socket; I/O thread (or the attempt).
    void release_session();

  private:
    bool step_opens();
    bool step_channel(ChannelState& st);
    void open_window(ChannelState& st);
    void finish_channel(ChannelState& st, std::optional<SshError> failure);
    void run_posted();
    void shut_down(std::optional<SshError> why);
};

// What every SshConnection copy and Channel share: dropping the last one stops the actor.
struct Holder {
    std::shared_ptr<Actor> actor;
    ~Holder();
};

struct Access {
    static SshConnection make_connection(std::shared_ptr<Holder> h) {
        SshConnection c;
        c.holder_ = std::move(h);
        return c;
    }
    // Tests look at the actor's state through it.
    static const std::shared_ptr<Holder>& holder_of(const SshConnection& c) { return c.holder_; }
    static Channel make_channel(std::shared_ptr<Holder> h, std::shared_ptr<ChannelState> st) {
        Channel c;
        c.holder_ = std::move(h);
        c.state_ = std::move(st);
        return c;
    }
};

}  // namespace zorva::ssh::detail
