// Interactive terminal sessions: the output batching rule, the pump that alone owns a session's
// connection and channel (one thread per session), and the opening of a session on a fresh
// connection. The pump talks to the page only through the EventSink; commands reach it only
// through SshSessions. Any thread may open a session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "ssh/connection.hpp"
#include "ssh/ssh_error.hpp"
#include "ssh/ssh_sessions.hpp"

namespace zorva {
class EventSink;
}

namespace zorva::ssh {

inline constexpr const char* TERMINAL_TYPE = "xterm-256color";
inline constexpr std::uint32_t TERMINAL_MIN_CELLS = 2;
inline constexpr std::size_t OUTPUT_FLUSH_AT = 32768;
inline constexpr std::chrono::milliseconds OUTPUT_TICK{8};
// Input is handed to the channel in pieces of this size, each once the one before went out, so
// the pump keeps reading output while a large paste waits for window space.
inline constexpr std::size_t TERMINAL_WRITE_PIECE = 262144;
// While the event sink holds this much undelivered output, the pump leaves further output in
// the channel, whose window then throttles the server.
inline constexpr std::size_t OUTPUT_BACKLOG_LIMIT = 8388608;

// Widths and heights below 2 cells become 2; there is no upper bound.
inline std::uint32_t terminal_cells(std::uint32_t n) {
    return n < TERMINAL_MIN_CELLS ? TERMINAL_MIN_CELLS : n;
}

// Coalesces remote output: everything pending goes out at each 8 ms tick, or at once when
// 32768 bytes or more wait. The tick is only consulted while output is pending, so the first
// output after a quiet spell finds its tick already due. Pure; the caller supplies the time.
class OutputBatcher {
  public:
    using Clock = std::chrono::steady_clock;

    explicit OutputBatcher(Clock::time_point start) : next_tick_(start) {}

    // Appends; answers the whole pending output when it reached OUTPUT_FLUSH_AT.
    std::optional<std::string> add(std::string_view bytes);
    bool pending() const { return !pending_.empty(); }
    Clock::time_point tick_due() const { return next_tick_; }
    // The tick due at tick_due() fired at `now`: answers the pending output. Missed ticks are
    // not made up: the next one falls within one period after `now`, never at once.
    std::string tick(Clock::time_point now);
    // Whatever is pending, for the last event of a session.
    std::string take() { return std::exchange(pending_, {}); }

  private:
    std::string pending_;
    Clock::time_point next_tick_;
};

// What a pump needs of its session's channel and connection. The pump is the only user.
class TerminalPort {
  public:
    enum class Read { Data, Nothing, Ended };

    virtual ~TerminalPort() = default;
    // Called (from any thread) whenever something may have arrived; must not block.
    virtual void set_notify(std::function<void()> fn) = 0;
    // Appends up to max waiting bytes of output (standard error included) without waiting.
    // Ended: the channel is closed (or the connection gone) and nothing is left.
    virtual Read read(std::string& out, std::size_t max) = 0;
    // Queues bytes for the server; false on failure. The pump only writes once drained() holds
    // and in pieces of TERMINAL_WRITE_PIECE, so this never waits for window space.
    virtual bool write(std::string bytes) = 0;
    // True when every written byte went out (or the channel is gone, so a write fails).
    virtual bool drained() = 0;
    virtual void resize(std::uint32_t cols, std::uint32_t rows) = 0;
    virtual std::optional<std::uint32_t> exit_status() const = 0;
    virtual void disconnect() = 0;
};

// The port of a real session.
std::unique_ptr<TerminalPort> make_channel_port(SshConnection conn, Channel channel);

// Everything one session's pump owns.
struct TerminalSession {
    std::uint64_t id = 0;
    std::shared_ptr<EventSink> events;
    std::unique_ptr<TerminalPort> port;
    TerminalReceiver input;
    std::shared_ptr<SshSessions> sessions;
};

// Runs the session to its end: output events, input, and the ending (last output, disconnect,
// registry entry removed, then "ssh-exit"). Blocks the calling thread until then; a stop ends
// the session the same way at once.
void run_terminal_pump(TerminalSession session, std::stop_token stop = {});

// Registers the session under a new id and starts its pump as a task of the registry
// (SshSessions::tasks()).
std::uint64_t start_terminal(std::unique_ptr<TerminalPort> port,
                             std::shared_ptr<SshSessions> sessions,
                             std::shared_ptr<EventSink> events);

// On an open connection: a session channel with a pseudo-terminal and the user's shell,
// registered and pumped. The pty and shell requests wait for the server's replies, so a refusal
// fails here. The connection belongs to the session from then on.
SshResult<std::uint64_t> open_terminal(SshConnection conn, std::uint32_t cols, std::uint32_t rows,
                                       std::shared_ptr<SshSessions> sessions,
                                       std::shared_ptr<EventSink> events);

// Event payloads, as JSON text.
std::string terminal_output_json(std::uint64_t id, std::string_view bytes);
std::string terminal_exit_json(std::uint64_t id, std::optional<std::uint32_t> exit_code);

}  // namespace zorva::ssh
