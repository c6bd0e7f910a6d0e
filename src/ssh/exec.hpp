// Remote commands on an open connection: capture of standard output (capped or truncating),
// commands fed from memory or from a local file, and output streamed into a local file. Each
// call opens its own channel on the caller's connection and leaves the connection open.
// Blocking: call from a runtime or blocking-pool thread, never the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "ssh/connection.hpp"
#include "ssh/ssh_error.hpp"

namespace zorva::ssh {

inline constexpr std::size_t EXEC_OUTPUT_LIMIT = 1048576;
inline constexpr std::size_t EXEC_STDERR_KEEP = 16384;
inline constexpr std::uint64_t EXEC_PROGRESS_STEP = 524288;
inline constexpr std::size_t EXEC_FILE_CHUNK = 65536;

inline constexpr const char* EXEC_CANCELLED_TEXT = "command was cancelled";
inline constexpr const char* EXEC_DEADLINE_TEXT = "command did not finish in time";
inline constexpr const char* EXEC_NO_STATUS_TEXT =
    "command ended without an exit status (connection lost)";

// How a caller stops a running command: a stop request or a passed deadline closes the
// command's channel at once and fails the call with EXEC_CANCELLED_TEXT or EXEC_DEADLINE_TEXT,
// also while the channel's open or the command's start still waits for the server.
struct ExecControl {
    std::stop_token stop;
    std::optional<Deadline> deadline;
    // Called on the calling thread once the command's channel is open. A failure before it
    // means nothing reached the machine, so a caller may run the command again elsewhere.
    std::function<void()> on_channel_open = nullptr;
};

// The failure of a call its control ended: EXEC_CANCELLED_TEXT once stopped, else
// EXEC_DEADLINE_TEXT (for callers that wait on a control's stop and deadline themselves).
SshError halted_error(const ExecControl& control);

// Bytes moved so far. Called from the call's own threads, one call at a time; must not block.
using ExecProgress = std::function<void(std::uint64_t bytes)>;

struct TruncatedOutput {
    std::string text;
    bool truncated = false;
};

// Standard output as text (invalid UTF-8 replaced). Standard error and the exit status are
// ignored; more than EXEC_OUTPUT_LIMIT bytes fail.
SshResult<std::string> exec_capture(SshConnection& conn, std::string_view command,
                                    const ExecControl& control = {});
// Like exec_capture, but output past the limit is dropped and flagged instead of failing.
SshResult<TruncatedOutput> exec_capture_truncating(SshConnection& conn, std::string_view command,
                                                   const ExecControl& control = {});
// Feeds `input` to the command (output is read meanwhile) and answers its standard output;
// a non-zero exit fails with the trimmed standard error or "command exited with status {s}".
SshResult<std::string> exec_with_stdin(SshConnection& conn, std::string_view command,
                                       std::string_view input, const ExecControl& control = {});
// Streams standard output into local_path (created or emptied) and answers the bytes written.
// progress gets the count every EXEC_PROGRESS_STEP bytes and once at the end.
SshResult<std::uint64_t> exec_to_file(SshConnection& conn, std::string_view command,
                                      std::optional<std::string_view> input,
                                      const std::string& local_path, const ExecProgress& progress,
                                      const ExecControl& control = {});
// Streams local_path (a regular file; anything else is refused before the command starts)
// into the command's standard input and answers the bytes sent.
SshResult<std::uint64_t> exec_from_file(SshConnection& conn, std::string_view command,
                                        const std::string& local_path, const ExecProgress& progress,
                                        const ExecControl& control = {});
// The same from an open descriptor, read from its current offset to its end.
SshResult<std::uint64_t> exec_from_fd(SshConnection& conn, std::string_view command, int fd,
                                      const ExecProgress& progress,
                                      const ExecControl& control = {});

}  // namespace zorva::ssh
