/*
 * Runs interactive terminal sessions, carrying bytes between an SSH channel and the page.
 * open_terminal obtains a shell channel and wraps it with its connection in a port; start_terminal
 * registers the session's input queue and spawns run_terminal_pump. The pump then loops over three
 * sources: channel output, which it gathers in an OutputBatcher, the batch's tick, and queued
 * input, which it writes in pieces. When none has work it sleeps on a Waker that the port, the
 * queue and the stop token can wake. Whatever ends the loop, one closing sequence follows,
 * finishing with the "ssh-exit" event.
 */
#include "ssh/terminal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <random>
#include <thread>
#include <utility>

#include "common/base64.hpp"
#include "common/error.hpp"
#include "common/events.hpp"
#include "common/waker.hpp"

namespace zorva::ssh {
namespace {

using Clock = OutputBatcher::Clock;

// While nothing is pending the pump sleeps until woken; this only bounds a missed wake-up.
constexpr auto IDLE_RECHECK = std::chrono::seconds(1);
// The channel does not announce that written bytes went out, so a waiting paste is polled.
constexpr auto DRAIN_POLL = std::chrono::milliseconds(2);

class ChannelPort final : public TerminalPort {
  public:
    ChannelPort(SshConnection conn, Channel ch) : conn_(std::move(conn)), ch_(std::move(ch)) {}
    // Drops the callback first, so the channel keeps no reference to the pump's waker once the
    // port is going.
    ~ChannelPort() override { ch_.set_notify({}); }

    void set_notify(std::function<void()> fn) override { ch_.set_notify(std::move(fn)); }

    // Tries standard output first and standard error only when that gave no data, so one call
    // appends from a single stream. A failure on one stream does not hide bytes waiting on the
    // other: Ended is answered only after both were tried.
    Read read(std::string& out, std::size_t max) override {
        const Deadline passed{};
        bool failed = false;
        for (Stream s : {Stream::Stdout, Stream::Stderr}) {
            auto r = ch_.read(s, out, max, passed);
            if (!r) {
                failed = true;
                continue;
            }
            if (*r == ReadStatus::Data) return Read::Data;
        }
        if (failed) return Read::Ended;
        // A closed channel may still hold bytes that arrived after the reads above. Nothing is
        // answered then, so the pump comes back for them instead of ending the session early.
        if (ch_.closed() && ch_.buffered(Stream::Stdout) == 0 && ch_.buffered(Stream::Stderr) == 0)
            return Read::Ended;
        return Read::Nothing;
    }

    bool write(std::string bytes) override {
        if (bytes.empty()) return true;
        return ch_.write(std::move(bytes)).has_value();
    }

    // Counting a closed channel as drained keeps the pump from polling for ever for bytes that can
    // no longer go out.
    bool drained() override { return ch_.flush(Deadline{}).has_value() || ch_.closed(); }

    void resize(std::uint32_t cols, std::uint32_t rows) override {
        (void)ch_.change_pty_size(cols, rows);  // a refused size change leaves the session running
    }

    // Stays empty while the channel has no status, which terminal_exit_json turns into a null
    // exitCode.
    std::optional<std::uint32_t> exit_status() const override {
        auto s = ch_.exit_status();
        if (!s) return std::nullopt;
        return static_cast<std::uint32_t>(*s);
    }

    void disconnect() override { conn_.disconnect(); }

  private:
    // Declared before ch_, so the channel is destroyed first, while its connection still exists.
    SshConnection conn_;
    Channel ch_;
};

// Sending an event can fail; the pump goes on without it.
void emit_quietly(EventSink& sink, std::string_view name, std::string payload) {
    try {
        sink.emit(name, std::move(payload));
    } catch (...) {
    }
}

}  // namespace

// The size is checked after appending, so the answer can exceed the threshold: 32767 pending bytes
// plus a read of 32768 go out as one text of 65535. The tick time is left alone.
std::optional<std::string> OutputBatcher::add(std::string_view bytes) {
    pending_.append(bytes);
    if (pending_.size() >= OUTPUT_FLUSH_AT) return take();
    return std::nullopt;
}

// Keeps ticks on their 8 ms grid. With a tick due at 100 ms that fires at 120, next_tick_ first
// becomes 108; missed is 12 / 8 + 1 = 2, so it ends at 124. The + 1 puts it strictly after now
// even when now falls exactly on the grid.
std::string OutputBatcher::tick(Clock::time_point now) {
    next_tick_ += OUTPUT_TICK;
    if (next_tick_ <= now) {
        auto missed = (now - next_tick_) / OUTPUT_TICK + 1;
        next_tick_ += missed * OUTPUT_TICK;
    }
    return take();
}

std::unique_ptr<TerminalPort> make_channel_port(SshConnection conn, Channel channel) {
    return std::make_unique<ChannelPort>(std::move(conn), std::move(channel));
}

// Base64 needs no JSON escaping and lets a batch end in the middle of a multi-byte character.
std::string terminal_output_json(std::uint64_t id, std::string_view bytes) {
    return fmt::format(R"({{"sessionId":{},"data":"{}"}})", id, base64_encode(bytes));
}

std::string terminal_exit_json(std::uint64_t id, std::optional<std::uint32_t> exit_code) {
    // The raw string needs its j delimiter because the message contains a parenthesis followed by
    // a quote, which would end a plain raw string.
    if (exit_code)
        return fmt::format(
            R"j({{"sessionId":{},"exitCode":{},"message":"session closed (exit code {})"}})j", id,
            *exit_code, *exit_code);
    return fmt::format(R"({{"sessionId":{},"exitCode":null,"message":"session closed"}})", id);
}

void run_terminal_pump(TerminalSession s, std::stop_token stop) {
    // Shared because a callback can outlive its registration: TerminalSender::send copies the wake
    // function under the lock and calls it afterwards, possibly when the pump has already
    // finished.
    auto waker = std::make_shared<Waker>();
    std::stop_callback on_stop(stop, [waker] { waker->wake(); });
    s.port->set_notify([waker] { waker->wake(); });
    s.input.set_wake([waker] { waker->wake(); });

    OutputBatcher batch(Clock::now());
    std::minstd_rand rng(std::random_device{}());
    std::string piece;
    auto send_output = [&](const std::string& bytes) {
        if (!bytes.empty())
            emit_quietly(*s.events, "ssh-output", terminal_output_json(s.id, bytes));
    };

    // Input being written: one piece at a time, each once the previous one went out.
    std::string outbox;
    std::size_t outbox_pos = 0;
    bool in_flight = false;  // a piece was handed over and may not have gone out yet
    // Hands over the next piece and answers false if the write failed. A paste of 600000 bytes
    // goes out as 262144, 262144 and 75712. After the last piece the outbox is empty but in_flight
    // stays set, so the next message waits until the port has drained.
    auto write_piece = [&] {
        in_flight = true;
        if (outbox.empty()) return s.port->write({});  // an empty write is still a write
        std::size_t n = std::min(TERMINAL_WRITE_PIECE, outbox.size() - outbox_pos);
        bool ok = s.port->write(outbox.substr(outbox_pos, n));
        outbox_pos += n;
        if (outbox_pos == outbox.size()) {
            outbox.clear();
            outbox_pos = 0;
        }
        return ok;
    };

    enum Source { ChannelSource, TickSource, InputSource };
    std::array<Source, 3> order{ChannelSource, TickSource, InputSource};
    bool ending = false;
    try {
        while (!ending) {
            if (stop.stop_requested()) break;
            // A fresh random order each round, so no source can starve the others.
            std::shuffle(order.begin(), order.end(), rng);
            // At most one source is served per round; then the stop request is checked again and
            // the order redrawn.
            bool handled = false;
            bool backlogged = false;
            for (Source src : order) {
                if (src == ChannelSource) {
                    // Only reading pauses here. Ticks and input are still served, so a keystroke
                    // gets through to a program that floods the page. The end of the channel is
                    // also noticed only once the backlog has shrunk.
                    if (s.events->backlog_bytes() >= OUTPUT_BACKLOG_LIMIT) {
                        backlogged = true;  // the page lags: leave output in the channel
                        continue;
                    }
                    piece.clear();
                    auto r = s.port->read(piece, OUTPUT_FLUSH_AT);
                    if (r == TerminalPort::Read::Data) {
                        if (auto full = batch.add(piece)) send_output(*full);
                        handled = true;
                    } else if (r == TerminalPort::Read::Ended) {
                        ending = handled = true;
                    }
                } else if (src == TickSource) {
                    auto now = Clock::now();
                    if (batch.pending() && now >= batch.tick_due()) {
                        send_output(batch.tick(now));
                        handled = true;
                    }
                } else if (in_flight && !s.port->drained()) {
                    // The last piece has not gone out yet: no input is taken until it has.
                } else if (outbox_pos < outbox.size()) {
                    handled = true;
                    if (!write_piece()) ending = true;
                } else {
                    // Reached only with an empty outbox and everything written gone out, so
                    // messages take effect in queue order: a resize queued behind a paste waits
                    // for the whole paste.
                    in_flight = false;
                    std::optional<TerminalInput> msg;
                    auto st = s.input.try_take(msg);
                    if (st == TerminalReceiver::Status::Closed) {
                        ending = handled = true;
                    } else if (st == TerminalReceiver::Status::Message) {
                        handled = true;
                        if (auto* d = std::get_if<TerminalInput::Data>(&msg->value)) {
                            outbox = std::move(d->bytes);
                            outbox_pos = 0;
                            if (!write_piece()) ending = true;
                        } else if (auto* r = std::get_if<TerminalInput::Resize>(&msg->value)) {
                            s.port->resize(r->cols, r->rows);
                        } else {
                            ending = true;
                        }
                    }
                }
                if (handled) break;
            }
            if (!handled) {
                // The nearest deadline wins: with a tick due in 5 ms and a piece in flight, the
                // sleep lasts at most 2 ms.
                auto until = batch.pending() ? batch.tick_due() : Clock::now() + IDLE_RECHECK;
                if (in_flight) until = std::min(until, Clock::now() + DRAIN_POLL);
                // The sink does not announce that it caught up either.
                if (backlogged) until = std::min(until, Clock::now() + OUTPUT_TICK);
                waker->wait_until(until);
            }
        }
    } catch (...) {
        // Anything unexpected ends the session the normal way rather than the process.
    }

    // From here on sends fail with "session is no longer running" until the entry is gone.
    s.input.close();
    s.port->set_notify({});
    // Output still waiting for its tick must go out now, ahead of "ssh-exit".
    send_output(batch.take());
    try {
        s.port->disconnect();
    } catch (...) {
    }
    // Removed before the event is sent, so a page reacting to "ssh-exit" finds the id already
    // gone. A failed disconnect must not prevent this, hence the catch above.
    s.sessions->remove(s.id);
    emit_quietly(*s.events, "ssh-exit", terminal_exit_json(s.id, s.port->exit_status()));
}

std::uint64_t start_terminal(std::unique_ptr<TerminalPort> port,
                             std::shared_ptr<SshSessions> sessions,
                             std::shared_ptr<EventSink> events) {
    auto [sender, receiver] = make_terminal_queue();
    // Registered before the pump starts, so the pump's final removal finds its own entry.
    std::uint64_t id = sessions->insert(std::move(sender));
    TerminalSession session{id, std::move(events), std::move(port), std::move(receiver),
                            std::move(sessions)};
    // Fetched through session because the sessions parameter has been moved from, and before the
    // spawn because the lambda's capture empties session in turn.
    auto& pumps = session.sessions->tasks();
    pumps.spawn([s = std::move(session)](std::stop_token stop) mutable {
        run_terminal_pump(std::move(s), std::move(stop));
    });
    return id;
}

// Each early return destroys the channel and then conn, and nothing has been registered yet. The
// pty is requested before the shell so that the shell starts on it; a requested size of 0 by 24
// becomes 2 by 24.
SshResult<std::uint64_t> open_terminal(SshConnection conn, std::uint32_t cols, std::uint32_t rows,
                                       std::shared_ptr<SshSessions> sessions,
                                       std::shared_ptr<EventSink> events) {
    auto ch = conn.open_session_channel();
    if (!ch) return fail(std::move(ch.error()));
    if (auto r = ch->request_pty(TERMINAL_TYPE, terminal_cells(cols), terminal_cells(rows)); !r)
        return fail(std::move(r.error()));
    if (auto r = ch->request_shell(); !r) return fail(std::move(r.error()));
    return start_terminal(make_channel_port(std::move(conn), std::move(*ch)), std::move(sessions),
                          std::move(events));
}

}  // namespace zorva::ssh
