// The handles: each call posts to the connection's actor and waits for its answer.
#include "ssh/connection.hpp"

#include "ssh/connection_actor.hpp"

namespace zorva::ssh {

using detail::ChannelState;
using detail::Request;

namespace {

SshError connection_closed() {
    return SshError::Protocol{"the connection is closed"};
}
SshError channel_closed() {
    return SshError::Protocol{"the channel is closed"};
}
// A call that waits for the actor, made from the actor's own thread (a notify callback), would
// wait forever.
SshError on_own_thread() {
    return SshError::Protocol{"a channel request cannot wait on the connection's own thread"};
}

// The wait's bound ran out before the actor answered, so this says nothing about whether the
// request took effect.
SshError left_early() {
    return SshError::Protocol{WAIT_LEFT_TEXT};
}

// Hands the request to the actor's thread and blocks until it is answered or the bound ends the
// wait. Failures come from three places: a refused post means the connection is gone, a missing
// answer means the wait was left early, and anything else is the actor's own result.
SshResult<void> run_request(const std::shared_ptr<detail::Holder>& holder,
                            const std::shared_ptr<ChannelState>& st, Request req,
                            const WaitBound& bound = {}) {
    if (!holder || !st) return std::unexpected(channel_closed());
    if (holder->actor->on_io_thread()) return std::unexpected(on_own_thread());
    // Shared with the request, so an answer that comes after the caller has left still has
    // somewhere to go.
    auto done = std::make_shared<detail::Reply<SshResult<void>>>();
    req.done = done;
    if (!holder->actor->post([st, req = std::move(req)](detail::Actor& a) mutable {
            a.add_request(st, std::move(req));
        }))
        return std::unexpected(connection_closed());
    auto answer = done->wait(bound);
    if (!answer) return std::unexpected(left_early());
    return std::move(*answer);
}

}  // namespace

// The channel held so far is closed first, otherwise its state would be dropped without a close
// request. The self check matters because close() empties both members.
Channel& Channel::operator=(Channel&& o) noexcept {
    if (this != &o) {
        close();
        holder_ = std::move(o.holder_);
        state_ = std::move(o.state_);
    }
    return *this;
}

Channel::~Channel() {
    close();
}

SshResult<void> Channel::request_subsystem(std::string_view name) {
    return run_request(holder_, state_, Request{Request::Kind::Subsystem, std::string(name)});
}

SshResult<void> Channel::request_pty(std::string_view term, std::uint32_t cols,
                                     std::uint32_t rows) {
    return run_request(holder_, state_, Request{Request::Kind::Pty, std::string(term), cols, rows});
}

SshResult<void> Channel::request_shell() {
    return run_request(holder_, state_, Request{Request::Kind::Shell});
}

// Of the calls built on run_request, this one alone lets its caller bound the wait.
SshResult<void> Channel::request_exec(std::string_view command, const WaitBound& bound) {
    return run_request(holder_, state_, Request{Request::Kind::Exec, std::string(command)}, bound);
}

SshResult<void> Channel::change_pty_size(std::uint32_t cols, std::uint32_t rows) {
    return run_request(holder_, state_, Request{Request::Kind::Resize, {}, cols, rows});
}

SshResult<void> Channel::send_signal(std::string_view name) {
    return run_request(holder_, state_, Request{Request::Kind::Signal, std::string(name)});
}

// Queues the bytes and returns without waiting for them to be sent; flush() does that. It blocks
// only while the queue is full. Empty input succeeds before the closed check, so it reports no
// error on a closed channel.
SshResult<void> Channel::write(std::string bytes) {
    if (!state_) return std::unexpected(channel_closed());
    if (bytes.empty()) return {};
    auto& st = *state_;
    {
        std::unique_lock lock(st.mutex);
        // The limit is tested before appending, so a write is never split: with the queue one byte
        // below the limit, 1000 more bytes are taken whole and leave it 999 above.
        st.sent_cv.wait(lock, [&] { return st.closed || st.pending.size() < WRITE_BUFFER_LIMIT; });
        if (st.closed || st.eof_requested || st.close_requested) {
            if (st.failure) return std::unexpected(*st.failure);
            return std::unexpected(channel_closed());
        }
        // Raised under the same lock as pending and on both paths below, so flush() cannot see
        // zero while these bytes are queued.
        st.unsent += bytes.size();
        // Bytes already pending mean a wake-up is on its way or the loop waits for window and
        // takes them with the earlier ones: a burst of small packets costs the loop one wake-up.
        if (!st.pending.empty()) {
            st.pending.append(bytes);
            return {};
        }
        st.pending = std::move(bytes);
    }
    holder_->actor->wake();
    return {};
}

// Waits until nothing is unsent or the channel is closed; without a deadline there is no other way
// out.
SshResult<void> Channel::flush(std::optional<Deadline> deadline) {
    if (!state_) return std::unexpected(channel_closed());
    auto& st = *state_;
    std::unique_lock lock(st.mutex);
    auto done = [&] { return st.closed || st.unsent == 0; };
    if (deadline)
        st.sent_cv.wait_until(lock, *deadline, done);
    else
        st.sent_cv.wait(lock, done);
    // Checked first, so a channel that closed after taking everything still counts as flushed.
    // Past the next two checks only an expired deadline is left.
    if (st.unsent == 0) return {};
    if (st.failure) return std::unexpected(*st.failure);
    if (st.closed) return std::unexpected(channel_closed());
    return std::unexpected(SshError::Protocol{"timed out waiting for the peer to take data"});
}

// Sets a flag for the actor and does not wait for it. From then on write() refuses more bytes,
// while those already pending stay queued.
SshResult<void> Channel::send_eof() {
    if (!state_) return std::unexpected(channel_closed());
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) {
            if (state_->failure) return std::unexpected(*state_->failure);
            return std::unexpected(channel_closed());
        }
        state_->eof_requested = true;
    }
    holder_->actor->wake();
    return {};
}

// Unlike close(), this keeps the handle attached, so the caller can still read the rest,
// wait_closed() and ask for the exit status.
void Channel::request_close() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->close_requested = true;
    }
    holder_->actor->wake();
}

// Does not wait for the channel to end. A second call, such as the destructor's after an explicit
// close, finds no state and does nothing.
void Channel::close() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->close_requested = true;
    }
    {
        std::lock_guard lock(state_->notify_mutex);
        // The actor may still share the state, so the callback and whatever it captured are let go
        // here.
        state_->notify = nullptr;
    }
    // Has to come before the resets, which give up the way to the actor.
    holder_->actor->wake();
    state_.reset();
    holder_.reset();
}

// Appends to out and returns as soon as there is something, without waiting for max bytes. Ten
// buffered bytes read with a max of 4 come as 4, 4 and 2; the last read empties the buffer and
// puts its position back to 0.
SshResult<ReadStatus> Channel::read(Stream stream, std::string& out, std::size_t max,
                                    std::optional<Deadline> deadline) {
    if (!state_) return std::unexpected(channel_closed());
    auto& st = *state_;
    int s = stream == Stream::Stdout ? 0 : 1;
    bool wake = false;
    {
        std::unique_lock lock(st.mutex);
        for (;;) {
            std::size_t avail = st.available(s);
            if (avail > 0 && max > 0) {
                std::size_t take = std::min(avail, max);
                out.append(st.in[s], st.in_pos[s], take);
                st.in_pos[s] += take;
                if (st.in_pos[s] == st.in[s].size()) {
                    st.in[s].clear();
                    st.in_pos[s] = 0;
                }
                // Noted under the lock and acted on after it is released: the loop is woken only
                // if this stream has a backlog.
                wake = st.backlog[s];
                break;
            }
            // Reached only when no data is left to hand out, so buffered bytes come before the end
            // or a failure. A received end of file wins over a failure, and a close without a
            // failure also reads as End.
            if (st.eof) return ReadStatus::End;
            if (st.failure) return std::unexpected(*st.failure);
            if (st.closed) return ReadStatus::End;
            if (deadline) {
                // If data, the end or a close arrived just as the wait expired, the loop goes
                // round again to deliver it instead of reporting a timeout. The deadline is
                // absolute, so early wake-ups do not extend it.
                if (st.cv.wait_until(lock, *deadline) == std::cv_status::timeout &&
                    st.available(s) == 0 && !st.eof && !st.closed)
                    return ReadStatus::TimedOut;
            } else {
                st.cv.wait(lock);
            }
        }
    }
    if (wake) holder_->actor->wake();
    return ReadStatus::Data;
}

std::size_t Channel::buffered(Stream stream) const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->available(stream == Stream::Stdout ? 0 : 1);
}

// True does not mean the buffers are drained: read() still hands out what is left.
bool Channel::at_eof() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->eof || state_->closed;
}

bool Channel::closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->closed;
}

// Only waits and does not ask for the close. False means the deadline passed first; an empty
// handle counts as closed.
bool Channel::wait_closed(std::optional<Deadline> deadline) {
    if (!state_) return true;
    auto& st = *state_;
    std::unique_lock lock(st.mutex);
    if (deadline) return st.cv.wait_until(lock, *deadline, [&] { return st.closed; });
    st.cv.wait(lock, [&] { return st.closed; });
    return true;
}

// Empty until a status is recorded, and again after close(), which drops the state; read it before
// closing.
std::optional<int> Channel::exit_status() const {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return state_->exit_status;
}

std::optional<ExitSignal> Channel::exit_signal() const {
    if (!state_) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    return state_->exit_signal;
}

void Channel::set_notify(std::function<void()> fn) {
    if (!state_) return;
    std::lock_guard lock(state_->notify_mutex);
    state_->notify = std::move(fn);
}

// The state is created here with the connection's read limit and handed to the actor to open. An
// expired wait and a refused open are separate failures, hence the two checks on the answer.
SshResult<Channel> SshConnection::open_session_channel(const WaitBound& bound) {
    if (!holder_) return std::unexpected(connection_closed());
    auto& actor = holder_->actor;
    if (actor->on_io_thread()) return std::unexpected(on_own_thread());
    auto st = std::make_shared<ChannelState>(actor->read_limit);
    auto done = std::make_shared<detail::Reply<SshResult<std::shared_ptr<ChannelState>>>>();
    if (!actor->post([st, done](detail::Actor& a) { a.add_open(st, done); }))
        return std::unexpected(connection_closed());
    auto opened = done->wait(bound);
    if (!opened) return std::unexpected(left_early());
    if (!*opened) return std::unexpected(opened->error());
    // The channel gets its own share of the holder, so it stays usable after this SshConnection
    // object is gone.
    return detail::Access::make_channel(holder_, std::move(**opened));
}

// Waits at most 5 seconds for the loop to finish and returns either way. The holder is kept, so
// is_open() can still be asked.
void SshConnection::disconnect() {
    if (!holder_) return;
    holder_->actor->request_stop();
    holder_->actor->wait_finished(std::chrono::seconds(5));
}

bool SshConnection::is_open() const {
    return holder_ && holder_->actor->open.load();
}

}  // namespace zorva::ssh
