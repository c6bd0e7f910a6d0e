#include "ssh/exec.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include "common/error.hpp"
#include "common/files.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "common/waker.hpp"

namespace zorva::ssh {
namespace {

using Clock = std::chrono::steady_clock;

// Largest piece taken from the channel at a time, about one SSH data message.
constexpr std::size_t READ_PIECE = 32768;
// Safety net in case a wake-up is missed; normal wake-ups come from the channel's notify.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(250);

SshError connect_error(std::string text) {
    return SshError::Connect{std::move(text)};
}

std::string os_error(int err) {
    return std::strerror(err);
}

enum class Halt { None, Cancelled, Deadline };

Halt halt_of(const ExecControl& control) {
    if (control.stop.stop_requested()) return Halt::Cancelled;
    if (control.deadline && Clock::now() >= *control.deadline) return Halt::Deadline;
    return Halt::None;
}

// One running command: its channel, the wake-ups and the caller's stop and deadline. The
// channel is used by the reading thread and at most one feeding thread; only the reading
// thread closes it, after the feeder has finished.
class Run {
  public:
    Run(Channel ch, const ExecControl& control)
        : ch_(std::move(ch)), control_(control), waker_(std::make_shared<Waker>()) {
        ch_.set_notify([w = waker_] { w->wake(); });
        stop_cb_.emplace(control_.stop, StopFn{waker_});
    }
    ~Run() { stop_cb_.reset(); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    Channel& channel() { return ch_; }

    Halt halted() const { return halt_of(control_); }

    // Another thread met a failure that ends the call: the reading loop leaves.
    void give_up() {
        given_up_.store(true);
        waker_->wake();
    }
    bool given_up() const { return given_up_.load(); }

    // Until the channel reports something, a stop, or the safety-net interval.
    void wait() {
        auto until = Clock::now() + POLL_INTERVAL;
        if (control_.deadline && *control_.deadline < until) until = *control_.deadline;
        waker_->wait_until(until);
    }

    // What the command ended with; read before the channel is closed.
    struct Ending {
        std::optional<int> status;
        std::optional<ExitSignal> signal;
    };
    Ending close() {
        Ending e{ch_.exit_status(), ch_.exit_signal()};
        // A command left behind by a stop or a deadline would keep running on the machine (a
        // hung probe, one more each round) and outlive the program: closing the channel only
        // closes its pipes. OpenSSH since 7.9 sends the signal to the command's whole process
        // group; a server that ignores it is left with the closed pipes.
        if (halted_ && !e.status && !e.signal && !ch_.closed()) (void)ch_.send_signal("KILL");
        ch_.close();
        return e;
    }
    void mark_halted() { halted_ = true; }

  private:
    struct StopFn {
        std::shared_ptr<Waker> waker;
        void operator()() const noexcept { waker->wake(); }
    };
    Channel ch_;
    const ExecControl& control_;
    std::shared_ptr<Waker> waker_;
    std::atomic<bool> given_up_{false};
    bool halted_ = false;  // reading thread only
    std::optional<std::stop_callback<StopFn>> stop_cb_;
};

SshError halt_error(Halt h) {
    return connect_error(h == Halt::Deadline ? EXEC_DEADLINE_TEXT : EXEC_CANCELLED_TEXT);
}

SshResult<std::unique_ptr<Run>> start(SshConnection& conn, std::string_view command,
                                      const ExecControl& control) {
    // The open and the exec request wait for the server, which may never answer (a hung sshd
    // behind a live TCP peer): both leave at the stop or the deadline, and a failure that comes
    // with a halt is reported as the halt, as the read loop does.
    const WaitBound bound{control.stop, control.deadline};
    auto failed = [&](SshError e) {
        Halt h = halt_of(control);
        return fail(h == Halt::None ? std::move(e) : halt_error(h));
    };
    if (Halt h = halt_of(control); h != Halt::None) return fail(halt_error(h));
    auto ch = conn.open_session_channel(bound);
    if (!ch) return failed(std::move(ch.error()));
    if (control.on_channel_open) control.on_channel_open();
    // The exec request waits for the server's reply, so a refused command fails here.
    if (auto r = ch->request_exec(command, bound); !r) return failed(std::move(r.error()));
    return std::make_unique<Run>(std::move(*ch), control);
}

enum class LoopEnd { Finished, StoppedByReader, Halted };

// Reads both streams until the channel is done. on_out returning false leaves at once.
// until_eof: leave as soon as standard output ended; otherwise wait for the close, which is
// when the exit status is known.
template <class OnOut, class OnErr>
LoopEnd read_loop(Run& run, bool until_eof, OnOut&& on_out, OnErr&& on_err, Halt& halt) {
    std::string piece;
    const Deadline passed{};
    auto drain = [&](Stream s, auto&& sink, bool& ended, bool& lost) {
        for (;;) {
            piece.clear();
            auto r = run.channel().read(s, piece, READ_PIECE, passed);
            if (!r) {
                lost = true;  // the connection or channel failed: no more messages
                return true;
            }
            if (*r == ReadStatus::TimedOut) return true;
            if (*r == ReadStatus::End) {
                ended = true;
                return true;
            }
            if (!sink(piece)) return false;
        }
    };
    for (;;) {
        bool out_end = false, err_end = false, lost = false;
        if (!drain(Stream::Stdout, on_out, out_end, lost)) return LoopEnd::StoppedByReader;
        drain(Stream::Stderr, on_err, err_end, lost);
        if (halt = run.halted(); halt != Halt::None) {
            run.mark_halted();
            return LoopEnd::Halted;
        }
        if (run.given_up()) return LoopEnd::StoppedByReader;
        if (lost) return LoopEnd::Finished;
        if (until_eof && out_end) return LoopEnd::Finished;
        if (out_end && err_end && run.channel().closed()) return LoopEnd::Finished;
        run.wait();
    }
}

// Standard error kept whole, chunk by chunk, while less than EXEC_STDERR_KEEP is stored.
struct StderrKeeper {
    std::string kept;
    bool operator()(const std::string& piece) {
        if (kept.size() < EXEC_STDERR_KEEP) kept += piece;
        return true;
    }
    std::string trimmed() const { return std::string(trim(utf8_lossy(kept))); }
};

// The failure for a command that ended with a non-zero status, a signal or no status at all;
// none when it exited with 0.
std::optional<SshError> exit_failure(const Run::Ending& end, const std::string& stderr_trimmed,
                                     bool stderr_alone) {
    if (auto status = end.status) {
        if (*status == 0) return std::nullopt;
        auto s = static_cast<std::uint32_t>(*status);
        if (stderr_trimmed.empty())
            return connect_error(fmt::format("command exited with status {}", s));
        if (stderr_alone) return connect_error(stderr_trimmed);
        return connect_error(fmt::format("command exited with status {}: {}", s, stderr_trimmed));
    }
    // Without a status the command may have been cut off half-way: never report success.
    if (auto sig = end.signal)
        return connect_error(fmt::format("command was ended by signal SIG{}", sig->name));
    return connect_error(EXEC_NO_STATUS_TEXT);
}

// Feeds standard input from another thread so output keeps being read meanwhile (a command
// that answers a lot while fed would otherwise stall on a full window). The feeder never blocks
// inside Channel::write: after IN_FLIGHT queued bytes it waits, in short steps, for them to
// leave, so a stop is noticed within one step.
class Feeder {
  public:
    static constexpr std::size_t IN_FLIGHT = 1048576;

    template <class Body>
    Feeder(Run& run, Body body) : run_(run) {
        // Started in the body, once every member exists, whatever their order.
        thread_ = std::thread([this, body = std::move(body)]() mutable {
            try {
                error_ = body(*this);
            } catch (...) {
                error_ = connect_error(describe_exception(std::current_exception()));
            }
        });
    }
    ~Feeder() { stop_and_join(); }

    // Feeding thread. False when feeding must end: stopped, or failed (error in failure()).
    bool put(std::string bytes, std::optional<SshError>& error) {
        if (queued_ + bytes.size() > IN_FLIGHT && !drain(error)) return false;
        if (stopping_.load()) return false;
        queued_ += bytes.size();
        if (auto r = run_.channel().write(std::move(bytes)); !r) {
            error = std::move(r.error());
            return false;
        }
        return true;
    }
    bool finish(std::optional<SshError>& error) {
        if (stopping_.load()) return false;
        if (auto r = run_.channel().send_eof(); !r) {
            error = std::move(r.error());
            return false;
        }
        return true;
    }
    bool stopping() const { return stopping_.load(); }

    // Reading thread.
    std::optional<SshError> stop_and_join() {
        stopping_.store(true);
        if (thread_.joinable()) thread_.join();
        return std::move(error_);
    }
    std::optional<SshError> join() {
        if (thread_.joinable()) thread_.join();
        return std::move(error_);
    }

  private:
    bool drain(std::optional<SshError>& error) {
        while (!stopping_.load()) {
            auto r = run_.channel().flush(Clock::now() + std::chrono::milliseconds(50));
            if (r) {
                queued_ = 0;
                return true;
            }
            if (run_.channel().closed()) {
                error = std::move(r.error());
                return false;
            }
        }
        return false;
    }

    Run& run_;
    std::atomic<bool> stopping_{false};
    std::size_t queued_ = 0;
    std::optional<SshError> error_;
    std::thread thread_;
};

std::optional<SshError> feed_bytes(Feeder& f, std::string_view input) {
    std::optional<SshError> error;
    for (std::size_t at = 0; at < input.size(); at += EXEC_FILE_CHUNK)
        if (!f.put(std::string(input.substr(at, EXEC_FILE_CHUNK)), error)) return error;
    f.finish(error);
    return error;
}

SshResult<TruncatedOutput> capture(SshConnection& conn, std::string_view command,
                                   const ExecControl& control, bool truncate) {
    auto run = start(conn, command, control);
    if (!run) return fail(std::move(run.error()));
    std::string held;
    bool too_long = false;
    Halt halt = Halt::None;
    auto on_out = [&](const std::string& piece) {
        if (held.size() + piece.size() > EXEC_OUTPUT_LIMIT) {
            too_long = true;
            return false;
        }
        held += piece;
        return true;
    };
    auto end = read_loop(
        **run, true, on_out, [](const std::string&) { return true; }, halt);
    (*run)->close();
    if (end == LoopEnd::Halted) return fail(halt_error(halt));
    if (too_long && !truncate)
        return fail(
            connect_error(fmt::format("command output exceeded {} bytes", EXEC_OUTPUT_LIMIT)));
    return TruncatedOutput{utf8_lossy(held), too_long};
}

}  // namespace

SshError halted_error(const ExecControl& control) {
    return halt_error(control.stop.stop_requested() ? Halt::Cancelled : Halt::Deadline);
}

SshResult<std::string> exec_capture(SshConnection& conn, std::string_view command,
                                    const ExecControl& control) {
    auto r = capture(conn, command, control, false);
    if (!r) return fail(std::move(r.error()));
    return std::move(r->text);
}

SshResult<TruncatedOutput> exec_capture_truncating(SshConnection& conn, std::string_view command,
                                                   const ExecControl& control) {
    return capture(conn, command, control, true);
}

SshResult<std::string> exec_with_stdin(SshConnection& conn, std::string_view command,
                                       std::string_view input, const ExecControl& control) {
    auto started = start(conn, command, control);
    if (!started) return fail(std::move(started.error()));
    Run& run = **started;
    std::string held;
    bool too_long = false;
    StderrKeeper err;
    Halt halt = Halt::None;
    Feeder feeder(run, [input](Feeder& f) { return feed_bytes(f, input); });
    auto on_out = [&](const std::string& piece) {
        if (held.size() + piece.size() > EXEC_OUTPUT_LIMIT) {
            too_long = true;
            return false;
        }
        held += piece;
        return true;
    };
    auto end = read_loop(run, false, on_out, err, halt);
    // A failed write means the channel or the connection ended; what the command ended with
    // (status, signal or nothing) is the better account of it.
    (void)(end == LoopEnd::Finished ? feeder.join() : feeder.stop_and_join());
    auto ending = run.close();

    if (end == LoopEnd::Halted) return fail(halt_error(halt));
    if (too_long)
        return fail(
            connect_error(fmt::format("command output exceeded {} bytes", EXEC_OUTPUT_LIMIT)));
    if (auto f = exit_failure(ending, err.trimmed(), true)) return fail(std::move(*f));
    return utf8_lossy(held);
}

SshResult<std::uint64_t> exec_to_file(SshConnection& conn, std::string_view command,
                                      std::optional<std::string_view> input,
                                      const std::string& local_path, const ExecProgress& progress,
                                      const ExecControl& control) {
    auto started = start(conn, command, control);
    if (!started) return fail(std::move(started.error()));
    Run& run = **started;
    UniqueFd file(::open(local_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0)
        return fail(
            connect_error(fmt::format("could not create {}: {}", local_path, os_error(errno))));

    std::uint64_t written = 0, reported = 0;
    int write_errno = 0;
    StderrKeeper err;
    Halt halt = Halt::None;
    Feeder feeder(run,
                  [input](Feeder& f) { return feed_bytes(f, input.value_or(std::string_view{})); });
    auto on_out = [&](const std::string& piece) {
        if ((write_errno = write_all(file.get(), piece)) != 0) return false;
        written += piece.size();
        if (written - reported >= EXEC_PROGRESS_STEP) {
            reported = written;
            if (progress) progress(written);
        }
        return true;
    };
    auto end = read_loop(run, false, on_out, err, halt);
    (void)(end == LoopEnd::Finished ? feeder.join() : feeder.stop_and_join());
    auto ending = run.close();

    if (end == LoopEnd::Halted) return fail(halt_error(halt));
    if (write_errno != 0) return fail(connect_error(os_error(write_errno)));
    if (int e = file.close_now(); e != 0) return fail(connect_error(os_error(e)));
    if (progress) progress(written);
    if (auto f = exit_failure(ending, err.trimmed(), false)) return fail(std::move(*f));
    return written;
}

SshResult<std::uint64_t> exec_from_file(SshConnection& conn, std::string_view command,
                                        const std::string& local_path, const ExecProgress& progress,
                                        const ExecControl& control) {
    auto file = open_regular_file(local_path);
    if (!file) return fail(connect_error(std::move(file.error())));
    return exec_from_fd(conn, command, file->get(), progress, control);
}

SshResult<std::uint64_t> exec_from_fd(SshConnection& conn, std::string_view command, int fd,
                                      const ExecProgress& progress, const ExecControl& control) {
    auto started = start(conn, command, control);
    if (!started) return fail(std::move(started.error()));
    Run& run = **started;

    std::atomic<std::uint64_t> sent{0};
    bool read_failed = false;  // written by the feeder, read after it joined
    StderrKeeper err;
    Halt halt = Halt::None;
    Feeder feeder(run, [&](Feeder& f) -> std::optional<SshError> {
        std::string buffer(EXEC_FILE_CHUNK, '\0');
        std::uint64_t reported = 0;
        std::optional<SshError> error;
        for (;;) {
            if (f.stopping()) return std::nullopt;
            ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                int e = errno;
                read_failed = true;
                run.give_up();  // the command still waits for input; stop reading its output
                return connect_error(os_error(e));
            }
            if (n == 0) break;
            if (!f.put(buffer.substr(0, static_cast<std::size_t>(n)), error)) return error;
            std::uint64_t now = sent += static_cast<std::uint64_t>(n);
            if (now - reported >= EXEC_PROGRESS_STEP) {
                reported = now;
                if (progress) progress(now);
            }
        }
        f.finish(error);
        return error;
    });
    // The command's standard output is read and dropped.
    auto end = read_loop(
        run, false, [](const std::string&) { return true; }, err, halt);
    auto feed_error = end == LoopEnd::Finished ? feeder.join() : feeder.stop_and_join();
    auto ending = run.close();

    if (end == LoopEnd::Halted) return fail(halt_error(halt));
    if (progress) progress(sent.load());
    // A local read failure is ours, not the command's: it comes first.
    if (read_failed) return fail(std::move(*feed_error));
    if (auto f = exit_failure(ending, err.trimmed(), false)) return fail(std::move(*f));
    return sent.load();
}

}  // namespace zorva::ssh
