#include "ssh/connection_actor.hpp"

#include <libssh/server.h>  // ssh_send_keepalive is declared here but serves clients too
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace zorva::ssh::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Channel request replies arrive without a callback, so poll again soon while one waits.
constexpr int REQUEST_POLL_MS = 2;
constexpr std::size_t WRITE_CHUNK = 32768;
// The receive window libssh 0.10 keeps a channel at by itself (it tops it up to this much once it
// has fallen below half).
constexpr std::size_t LIBSSH_WINDOW = 1280000;

int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* ud) {
    auto* st = static_cast<ChannelState*>(ud);
    int s = is_stderr ? 1 : 0;
    std::size_t take = 0;
    {
        std::lock_guard lock(st->mutex);
        auto& buf = st->in[s];
        if (st->in_pos[s] > 0 && st->in_pos[s] * 2 >= buf.size()) {
            buf.erase(0, st->in_pos[s]);
            st->in_pos[s] = 0;
        }
        std::size_t held = st->available(s);
        std::size_t room = held < st->read_limit ? st->read_limit - held : 0;
        take = std::min<std::size_t>(len, room);
        buf.append(static_cast<const char*>(data), take);
        st->backlog[s] = take < len;
    }
    st->taken_since_grant += take;
    if (take > 0) {
        st->actor->activity = true;
        st->signal();
    }
    return static_cast<int>(take);
}

void on_eof(ssh_session, ssh_channel, void* ud) {
    static_cast<ChannelState*>(ud)->actor->activity = true;
}

void on_close(ssh_session, ssh_channel, void* ud) {
    auto* st = static_cast<ChannelState*>(ud);
    st->remote_closed = true;
    st->actor->activity = true;
}

void on_exit_status(ssh_session, ssh_channel, int status, void* ud) {
    auto* st = static_cast<ChannelState*>(ud);
    {
        std::lock_guard lock(st->mutex);
        st->exit_status = status;
    }
    st->actor->activity = true;
    st->signal();
}

void on_exit_signal(ssh_session, ssh_channel, const char* signal, int core, const char* errmsg,
                    const char*, void* ud) {
    auto* st = static_cast<ChannelState*>(ud);
    {
        std::lock_guard lock(st->mutex);
        st->exit_signal = ExitSignal{signal ? signal : "", core != 0, errmsg ? errmsg : ""};
    }
    st->actor->activity = true;
    st->signal();
}

int on_window(ssh_session, ssh_channel, uint32_t, void* ud) {
    static_cast<ChannelState*>(ud)->actor->activity = true;
    return 0;
}

// A terminal size as the SSH library takes it: sizes past its int range are sent as its largest.
int pty_cells(std::uint32_t n) {
    return static_cast<int>(std::min<std::uint32_t>(n, std::numeric_limits<int>::max()));
}

int on_wake(socket_t, int, void* actor) {
    static_cast<Actor*>(actor)->waker.drain();
    return 0;
}

SshError closed_error() {
    return SshError::Protocol{"the channel is closed"};
}

}  // namespace

void ChannelState::signal() {
    cv.notify_all();
    std::lock_guard lock(notify_mutex);
    if (notify) notify();
}

bool Actor::post(std::function<void(Actor&)> fn) {
    {
        std::lock_guard lock(post_mutex);
        if (!accepting) return false;
        posted.push_back(std::move(fn));
    }
    wake();
    return true;
}

void Actor::wake() {
    waker.wake();
}

void Actor::request_stop() {
    stop_requested.store(true);
    wake();
}

void Actor::wait_finished(std::chrono::milliseconds limit) {
    if (on_io_thread()) return;
    std::unique_lock lock(done_mutex);
    done_cv.wait_for(lock, limit, [&] { return finished; });
}

std::string Actor::error_text() const {
    const char* e = session ? ssh_get_error(session) : nullptr;
    if (e == nullptr || *e == '\0') return "the connection was closed";
    return e;
}

void Actor::add_open(std::shared_ptr<ChannelState> st, OpenReply done) {
    if (stopping) {
        done->set(std::unexpected(SshError::Protocol{"the connection is closed"}));
        return;
    }
    st->actor = this;
    st->ch = ssh_channel_new(session);
    if (st->ch == nullptr) {
        done->set(std::unexpected(SshError::Protocol{error_text()}));
        return;
    }
    auto& cb = st->callbacks;
    std::memset(&cb, 0, sizeof cb);
    cb.userdata = st.get();
    cb.channel_data_function = on_data;
    cb.channel_eof_function = on_eof;
    cb.channel_close_function = on_close;
    cb.channel_exit_status_function = on_exit_status;
    cb.channel_exit_signal_function = on_exit_signal;
    cb.channel_write_wontblock_function = on_window;
    ssh_callbacks_init(&cb);
    ssh_set_channel_callbacks(st->ch, &cb);
    opens.push_back({std::move(st), std::move(done)});
    last_activity = Clock::now();
}

void Actor::add_request(const std::shared_ptr<ChannelState>& st, Request req) {
    bool gone;
    {
        std::lock_guard lock(st->mutex);
        gone = st->closed;
    }
    if (stopping || gone || st->ch == nullptr) {
        req.done->set(std::unexpected(closed_error()));
        return;
    }
    st->requests.push_back(std::move(req));
    last_activity = Clock::now();
}

bool Actor::step_opens() {
    bool waiting = false;
    for (auto it = opens.begin(); it != opens.end();) {
        auto& st = *it->state;
        if (!it->sent && it->done->left()) {
            // Its caller left before the open went out: nothing to ask the server for.
            ssh_remove_channel_callbacks(st.ch, &st.callbacks);
            ssh_channel_free(st.ch);
            st.ch = nullptr;
            it = opens.erase(it);
            continue;
        }
        it->sent = true;
        int rc = ssh_channel_open_session(st.ch);
        if (rc == SSH_AGAIN) {
            waiting = true;
            ++it;
            continue;
        }
        if (rc == SSH_OK) {
            channels.push_back(it->state);
            if (!it->done->set(it->state)) {
                // Confirmed after its caller left: nobody will use it, so it closes at once.
                std::lock_guard lock(st.mutex);
                st.close_requested = true;
            }
        } else {
            ssh_remove_channel_callbacks(st.ch, &st.callbacks);
            ssh_channel_free(st.ch);
            st.ch = nullptr;
            // A refusal leaves the connection up; anything else is the connection's failure.
            if (ssh_get_error_code(session) == SSH_REQUEST_DENIED)
                it->done->set(std::unexpected(SshError::ChannelRefused{error_text()}));
            else
                it->done->set(std::unexpected(SshError::Protocol{error_text()}));
        }
        activity = true;
        it = opens.erase(it);
    }
    return waiting;
}

void Actor::finish_channel(ChannelState& st, std::optional<SshError> failure) {
    for (auto& r : st.requests) r.done->set(std::unexpected(failure ? *failure : closed_error()));
    st.requests.clear();
    if (st.ch != nullptr) {
        ssh_remove_channel_callbacks(st.ch, &st.callbacks);
        ssh_channel_close(st.ch);
        ssh_channel_free(st.ch);
        st.ch = nullptr;
    }
    {
        std::lock_guard lock(st.mutex);
        st.closed = true;
        if (failure && !st.eof) st.failure = std::move(failure);
        st.pending.clear();
        st.unsent = 0;
    }
    st.sent_cv.notify_all();
    st.signal();
}

// One turn for one channel: requests, leftovers, writes, EOF and close. True while a request
// waits for its reply.
bool Actor::step_channel(ChannelState& st) {
    if (st.ch == nullptr) return false;

    while (!st.requests.empty()) {
        auto& r = st.requests.front();
        // Its caller left before it went out: never sent, so nothing to undo.
        if (!r.sent && r.done->left()) {
            st.requests.pop_front();
            continue;
        }
        r.sent = true;
        int rc = SSH_ERROR;
        switch (r.kind) {
            case Request::Kind::Subsystem:
                rc = ssh_channel_request_subsystem(st.ch, r.text.c_str());
                break;
            case Request::Kind::Pty:
                rc = ssh_channel_request_pty_size(st.ch, r.text.c_str(), pty_cells(r.cols),
                                                  pty_cells(r.rows));
                break;
            case Request::Kind::Shell:
                rc = ssh_channel_request_shell(st.ch);
                break;
            case Request::Kind::Exec:
                rc = ssh_channel_request_exec(st.ch, r.text.c_str());
                break;
            case Request::Kind::Resize:
                rc = ssh_channel_change_pty_size(st.ch, pty_cells(r.cols), pty_cells(r.rows));
                break;
            case Request::Kind::Signal:
                rc = ssh_channel_request_send_signal(st.ch, r.text.c_str());
                break;
        }
        if (rc == SSH_AGAIN) break;
        if (rc == SSH_OK) {
            if (!r.done->set({}) && r.kind == Request::Kind::Exec) {
                // The server started a command whose caller had left (its stop or deadline):
                // nobody reads or stops it, so it is ended as a halted command is (KILL, as
                // OpenSSH 7.9 and later deliver it to its process group) and its channel closes.
                ssh_channel_request_send_signal(st.ch, "KILL");
                std::lock_guard lock(st.mutex);
                st.close_requested = true;
            }
        } else {
            r.done->set(std::unexpected(SshError::Protocol{error_text()}));
        }
        st.requests.pop_front();
        activity = true;
    }

    // Bytes libssh still holds because our buffer was full, now that a reader made room.
    for (int s = 0; s < 2; ++s) {
        std::size_t room = 0;
        {
            std::lock_guard lock(st.mutex);
            if (!st.backlog[s]) continue;
            std::size_t held = st.available(s);
            room = held < st.read_limit ? st.read_limit - held : 0;
        }
        if (room == 0) continue;
        char buf[65536];
        int n = ssh_channel_read_nonblocking(st.ch, buf,
                                             static_cast<uint32_t>(std::min(room, sizeof buf)), s);
        if (n > 0) {
            {
                std::lock_guard lock(st.mutex);
                st.in[s].append(buf, static_cast<std::size_t>(n));
            }
            st.taken_since_grant += static_cast<std::size_t>(n);
            activity = true;
            st.signal();
        } else {
            std::lock_guard lock(st.mutex);
            st.backlog[s] = false;
        }
    }

    open_window(st);

    // Outgoing bytes, as far as the peer's window allows.
    if (st.sending_pos == st.sending.size()) {
        std::lock_guard lock(st.mutex);
        if (!st.pending.empty()) {
            st.sending.clear();
            st.sending.swap(st.pending);
            st.sending_pos = 0;
        }
    }
    bool wrote = false;
    while (st.sending_pos < st.sending.size()) {
        std::uint32_t window = ssh_channel_window_size(st.ch);
        if (window == 0) break;
        std::size_t n =
            std::min({st.sending.size() - st.sending_pos, std::size_t(window), WRITE_CHUNK});
        int rc =
            ssh_channel_write(st.ch, st.sending.data() + st.sending_pos, static_cast<uint32_t>(n));
        if (rc == SSH_ERROR) {
            finish_channel(st, SshError::Protocol{error_text()});
            return false;
        }
        if (rc <= 0) break;
        st.sending_pos += static_cast<std::size_t>(rc);
        wrote = true;
    }
    if (wrote) {
        activity = true;
        {
            std::lock_guard lock(st.mutex);
            st.unsent = st.pending.size() + (st.sending.size() - st.sending_pos);
        }
        st.sent_cv.notify_all();
    }
    bool drained = st.sending_pos == st.sending.size();
    bool want_eof, want_close;
    {
        std::lock_guard lock(st.mutex);
        drained = drained && st.pending.empty();
        want_eof = st.eof_requested;
        want_close = st.close_requested;
    }
    if (drained && want_eof && !st.eof_sent) {
        ssh_channel_send_eof(st.ch);
        st.eof_sent = true;
    }

    // EOF is final once libssh holds nothing more of the channel's data.
    bool eof_now = ssh_channel_is_eof(st.ch) != 0;
    if (eof_now) {
        bool changed;
        {
            std::lock_guard lock(st.mutex);
            changed = !st.eof && !st.backlog[0] && !st.backlog[1];
            if (changed) st.eof = true;
        }
        if (changed) st.signal();
    }
    bool backlogged;
    {
        std::lock_guard lock(st.mutex);
        backlogged = st.backlog[0] || st.backlog[1];
    }
    // An exec request on its way holds a close back until the server answered it: a command it
    // starts must be ended first (above), not left running behind closed pipes.
    bool exec_sent = !st.requests.empty() && st.requests.front().kind == Request::Kind::Exec &&
                     st.requests.front().sent;
    if ((want_close && drained && !exec_sent) || (ssh_channel_is_closed(st.ch) && !backlogged)) {
        finish_channel(st, std::nullopt);
        return false;
    }
    return !st.requests.empty();
}

// libssh keeps a channel's receive window near LIBSSH_WINDOW whatever room our buffer has, which
// caps one channel at that many bytes per round trip (about 32 MB/s at 40 ms). A read that asks
// for more than the window and the bytes libssh holds makes libssh grant the difference, so one
// is made without waiting, right after the open and then whenever an eighth of the buffer has
// been taken in: the window follows the free room of the buffer, as the caller's initial window
// asked. Never while libssh holds bytes we had no room for, so a slow reader still closes it.
void Actor::open_window(ChannelState& st) {
    if (st.read_limit <= LIBSSH_WINDOW) return;
    if (st.window_granted && st.taken_since_grant < st.read_limit / 8) return;
    std::size_t room;
    {
        std::lock_guard lock(st.mutex);
        if (st.backlog[0] || st.backlog[1]) return;
        std::size_t held = st.available(0);
        room = held < st.read_limit ? st.read_limit - held : 0;
    }
    if (room <= LIBSSH_WINDOW) return;  // libssh gives as much by itself
    // A read on a closed channel would leave an error text on the session.
    if (ssh_channel_is_open(st.ch) == 0 || ssh_channel_is_eof(st.ch) != 0) return;
    // The read may also hand over bytes that arrive during its poll and find the buffer full.
    if (!st.grant_scratch) st.grant_scratch = std::make_unique_for_overwrite<char[]>(st.read_limit);
    int n = ssh_channel_read_timeout(st.ch, st.grant_scratch.get(), static_cast<uint32_t>(room), 0,
                                     0);  // 0 ms: one look at the socket, no wait
    st.window_granted = true;
    st.taken_since_grant = 0;
    if (n > 0) {
        {
            std::lock_guard lock(st.mutex);
            st.in[0].append(st.grant_scratch.get(), static_cast<std::size_t>(n));
        }
        activity = true;
        st.signal();
    }
}

void Actor::run_posted() {
    std::vector<std::function<void(Actor&)>> tasks;
    {
        std::lock_guard lock(post_mutex);
        tasks.swap(posted);
    }
    for (auto& t : tasks) t(*this);
}

void Actor::run() {
    // The connecting code set it before the connection was handed out; written again, it would
    // race with callers that check it.
    if (!on_io_thread()) io_thread.store(std::this_thread::get_id());
    event = ssh_event_new();
    std::optional<SshError> why;
    if (event == nullptr || !waker.valid() || ssh_event_add_session(event, session) != SSH_OK ||
        ssh_event_add_fd(event, waker.fd(), POLLIN, on_wake, this) != SSH_OK) {
        why = SshError::Protocol{"could not set up the connection's event loop"};
    }
    last_activity = Clock::now();
    next_keepalive = last_activity + keepalive_interval;
    // Set open by the connecting code before the connection was handed out.
    if (why) open.store(false);

    int timeout_ms = 0;
    while (!why && !stop_requested.load()) {
        // Callbacks run inside the poll and mark what moved, so the mark is reset before it.
        activity = false;
        if (ssh_event_dopoll(event, timeout_ms) == SSH_ERROR && !ssh_is_connected(session)) {
            why = SshError::Protocol{error_text()};
            break;
        }
        run_posted();
        bool waiting = step_opens();
        for (std::size_t i = 0; i < channels.size();) {
            auto st = channels[i];
            waiting = step_channel(*st) || waiting;
            if (st->ch == nullptr)
                channels.erase(channels.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        }
        if (!ssh_is_connected(session)) {
            why = SshError::Protocol{error_text()};
            break;
        }

        auto now = Clock::now();
        if (activity) last_activity = now;
        if (now - last_activity >= idle_limit) {
            why = SshError::Protocol{"the connection was closed after being idle too long"};
            break;
        }
        if (now >= next_keepalive) {
            // A reply to the previous request is collected by the first call, which then
            // leaves the way free for the second to send a new one.
            ssh_send_keepalive(session);
            ssh_send_keepalive(session);
            next_keepalive = now + keepalive_interval;
        }
        if (activity) {
            timeout_ms = 0;
        } else {
            auto until = std::min(next_keepalive, last_activity + idle_limit) - now;
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until).count() + 1;
            timeout_ms = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
            if (waiting) timeout_ms = std::min(timeout_ms, REQUEST_POLL_MS);
        }
    }
    shut_down(std::move(why));
}

void Actor::shut_down(std::optional<SshError> why) {
    open.store(false);
    SshError failure = why ? *why : SshError::Protocol{"the connection is closed"};
    // Requests posted until now are answered; later posts are refused.
    {
        std::lock_guard lock(post_mutex);
        accepting = false;
    }
    stopping = true;
    run_posted();
    for (auto& o : opens) {
        if (o.state->ch) {
            ssh_remove_channel_callbacks(o.state->ch, &o.state->callbacks);
            ssh_channel_free(o.state->ch);
            o.state->ch = nullptr;
        }
        o.done->set(std::unexpected(failure));
    }
    opens.clear();
    // Channels go before the disconnect, which frees whatever libssh still lists.
    for (auto& st : channels) {
        if (st->ch) {
            ssh_remove_channel_callbacks(st->ch, &st->callbacks);
            ssh_channel_free(st->ch);
            st->ch = nullptr;
        }
    }
    if (event) {
        ssh_event_remove_fd(event, waker.fd());
        ssh_event_remove_session(event, session);
        ssh_event_free(event);
        event = nullptr;
    }
    for (auto& st : channels) finish_channel(*st, failure);
    channels.clear();
    release_session();
    {
        std::lock_guard lock(done_mutex);
        finished = true;
    }
    done_cv.notify_all();
}

void Actor::remember_socket() {
    struct stat st {};
    if (sock >= 0 && ::fstat(sock, &st) == 0) {
        sock_dev = st.st_dev;
        sock_ino = st.st_ino;
    }
}

void Actor::release_session() {
    // Once ssh_connect has run, libssh owns the socket: it closes it itself on a socket error
    // (after which the number may at once be another thread's) and in ssh_free. Only a
    // disconnect of a socket it still holds lets go of it without closing, and a socket it never
    // got is ours from the start. So we never touch a number libssh may have closed.
    bool ours = !sock_handed;
    if (session) {
        if (ssh_is_connected(session)) {
            ours = sock >= 0 && ssh_get_fd(session) == sock;
            // The server is told of the end (reason 11, by application) before the socket
            // closes. libssh writes only once told the socket can take it, which it otherwise
            // learns from a poll that no longer runs here: the message would stay in its buffer.
            // It replaces an empty description with its own "Bye Bye".
            ssh_session_set_disconnect_message(session, "");
            ssh_set_fd_towrite(session);
            ssh_disconnect(session);
        }
        ssh_free(session);
        session = nullptr;
    }
    // The inode check guards the number once more.
    struct stat st {};
    if (sock >= 0 && ours && ::fstat(sock, &st) == 0 && st.st_dev == sock_dev &&
        st.st_ino == sock_ino)
        ::close(sock);
    sock = -1;
}

Holder::~Holder() {
    if (!actor) return;
    actor->request_stop();
    actor->wait_finished(std::chrono::seconds(5));
}

}  // namespace zorva::ssh::detail
