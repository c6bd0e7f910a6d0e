// SshConnection: one authenticated SSH connection, run by a connection actor (one I/O thread
// per connection that alone calls libssh for it), and Channel, a handle on one session channel.
// Handles may be used from any thread; their calls post to the actor and wait on its answer.
// The connection closes when the last SshConnection copy and the last Channel are dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/task_group.hpp"
#include "ssh/ssh_error.hpp"
#include "ssh/target.hpp"

namespace zorva {
class EventSink;
namespace db {
class Db;
}
}  // namespace zorva

namespace zorva::ssh {

inline constexpr std::chrono::seconds CONNECT_LIMIT{15};
// How soon a connection attempt notices its caller's stop.
inline constexpr std::chrono::milliseconds STOP_CHECK{50};
inline constexpr const char* CONNECT_CANCELLED_TEXT = "the connection attempt was stopped";
// Initial channel windows the callers ask for.
inline constexpr std::uint32_t WINDOW_INTERACTIVE = 2097152;
inline constexpr std::uint32_t WINDOW_SFTP = 8388608;

namespace detail {
struct Actor;
struct Access;
struct Holder;
struct ChannelState;
}  // namespace detail

enum class Stream { Stdout, Stderr };

enum class ReadStatus {
    Data,      // at least one byte was appended
    End,       // the stream is finished (EOF or channel closed) and nothing is left buffered
    TimedOut,  // nothing arrived before the deadline
};

struct ExitSignal {
    std::string name;  // without the "SIG" prefix, as the server sends it ("TERM")
    bool core_dumped = false;
    std::string message;
};

using Deadline = std::chrono::steady_clock::time_point;

// How long a call waiting for the server's answer may wait: until its caller's stop or the
// deadline (none of either: until the answer). A call that leaves early fails; what it had asked
// for is undone by the connection when the answer comes (see open_session_channel and
// request_exec). The connection itself stays open.
struct WaitBound {
    std::stop_token stop{};
    std::optional<Deadline> deadline{};
};
inline constexpr const char* WAIT_LEFT_TEXT = "stopped waiting for the server's answer";

// What a connection attempt needs besides the target: the store holding the trusted host keys,
// where the host-key mismatch event goes, and the time limit (tests shorten it). Shared
// pointers, because an attempt abandoned at its limit may still be finishing in the background.
struct ConnectContext {
    std::shared_ptr<db::Db> db;
    std::shared_ptr<EventSink> events;
    std::chrono::milliseconds limit = CONNECT_LIMIT;
    // Connection-level timers of the actor (tests shorten them).
    std::chrono::milliseconds keepalive_interval = std::chrono::seconds(30);
    std::chrono::milliseconds idle_limit = std::chrono::seconds(3600);
    // The caller's stop: the attempt gives up, and a connection it finishes after that closes.
    // A connection already answered is not closed by it.
    std::stop_token stop{};
    // Owner of the connection's thread (the attempt, then the connection's I/O loop); none:
    // process_tasks(). A stop of the group closes the connection.
    TaskGroup* tasks = nullptr;
};

// One session channel. Move-only; dropping it closes the channel. Calls are safe from any
// thread; requests (subsystem, pty, shell, exec, ...) wait for the server's reply.
class Channel {
  public:
    Channel() = default;
    Channel(Channel&&) noexcept = default;
    Channel& operator=(Channel&&) noexcept;
    ~Channel();

    explicit operator bool() const { return state_ != nullptr; }

    SshResult<void> request_subsystem(std::string_view name);
    SshResult<void> request_pty(std::string_view term, std::uint32_t cols, std::uint32_t rows);
    SshResult<void> request_shell();
    // A command whose caller left before the server's answer is never left running: once the
    // server accepts it, it is sent KILL and the channel closes.
    SshResult<void> request_exec(std::string_view command, const WaitBound& bound = {});
    SshResult<void> change_pty_size(std::uint32_t cols, std::uint32_t rows);
    // Asks the server to send the signal ("KILL", "TERM"...) to the running command; there is
    // no reply, and a server may ignore it (OpenSSH before 7.9 does).
    SshResult<void> send_signal(std::string_view name);

    // Queues the bytes for the server and returns once they are queued; blocks only while more
    // than WRITE_BUFFER_LIMIT bytes already wait for window space (flow control).
    static constexpr std::size_t WRITE_BUFFER_LIMIT = 4 * 1024 * 1024;
    SshResult<void> write(std::string bytes);
    // Waits until every queued byte went to the connection (or the channel ended).
    SshResult<void> flush(std::optional<Deadline> deadline = std::nullopt);
    // End of input, sent after every queued byte.
    SshResult<void> send_eof();
    // Closes the channel (after queued bytes went out) and returns without waiting.
    void close();
    // Asks for the same close but keeps this handle whole, so unlike close() it may run while
    // other threads are inside read, write or flush on this handle: they return as the channel
    // ends, and the handle is released when it goes.
    void request_close();

    // Moves up to max buffered bytes of the stream into out (appending). Waits until something
    // is there, the stream ends or the deadline passes (none: wait without limit). A connection
    // or channel failure is answered once the buffered bytes were taken.
    SshResult<ReadStatus> read(Stream stream, std::string& out,
                               std::size_t max = static_cast<std::size_t>(-1),
                               std::optional<Deadline> deadline = std::nullopt);
    // Bytes waiting to be read without blocking.
    std::size_t buffered(Stream stream) const;
    // True once the server sent EOF or the channel closed.
    bool at_eof() const;
    // True once the channel is closed (by either side or because the connection ended).
    bool closed() const;
    // Waits for the channel to close; false when the deadline passed first.
    bool wait_closed(std::optional<Deadline> deadline = std::nullopt);
    std::optional<int> exit_status() const;
    std::optional<ExitSignal> exit_signal() const;

    // Called on the connection's I/O thread whenever data, EOF, an exit status or the close
    // arrives for this channel. It must return quickly and must not wait on this channel
    // (calling read with an already-passed deadline is fine). Replaces an earlier callback.
    void set_notify(std::function<void()> fn);

  private:
    friend class SshConnection;
    friend struct detail::Access;
    std::shared_ptr<detail::Holder> holder_;
    std::shared_ptr<detail::ChannelState> state_;
};

// One open, authenticated connection. Copies share it.
class SshConnection {
  public:
    SshConnection() = default;

    explicit operator bool() const { return holder_ != nullptr; }

    // Opens a new session channel (waits for the server's confirmation, within the bound). A
    // channel confirmed after its caller left is closed.
    SshResult<Channel> open_session_channel(const WaitBound& bound = {});
    // Sends a disconnect message, closes every channel and waits until the I/O thread is done.
    void disconnect();
    // False once the connection ended (server gone, keepalive or inactivity limit, disconnect).
    bool is_open() const;

  private:
    friend struct detail::Access;
    std::shared_ptr<detail::Holder> holder_;
};

// Connects, checks the host key, authenticates; the whole attempt within ctx.limit, else
// SshError::Timeout ("timed out after 15s connecting to {host}:{port}").
SshResult<SshConnection> connect_with_timeout(const ConnectContext& ctx, std::string host,
                                              std::uint16_t port, std::string username,
                                              SshAuth auth, std::uint32_t initial_window);
SshResult<SshConnection> connect_with_timeout(const ConnectContext& ctx, SshTarget target,
                                              std::uint32_t initial_window);

}  // namespace zorva::ssh
