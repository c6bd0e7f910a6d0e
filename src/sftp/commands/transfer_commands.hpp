// Command bodies that copy one file over a session: sftp_upload (a local file into a remote
// folder under its own name) and sftp_download (a remote file to a chosen local path), with the
// "sftp-progress" events. Both run as runtime tasks, end early on the session's cancel flag or
// the command's stop, and answer null or the engine's text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "common/error.hpp"
#include "sftp/records.hpp"
#include "sftp/session.hpp"

namespace zorva {
class EventSink;
}

namespace zorva::sftp {

// Progress events are sent at most once per PROGRESS_STEP bytes, plus the final one.
inline constexpr std::uint64_t PROGRESS_STEP = 1024 * 1024;

// The event for `transferred` bytes after `elapsed`: the rate is the average since the start
// (0 before 50 ms or with nothing moved), the estimate whole seconds when the total is known and
// not yet passed.
TransferProgress transfer_progress_at(std::uint64_t session_id, Direction direction,
                                      std::string file_name, std::uint64_t transferred,
                                      std::optional<std::uint64_t> total,
                                      std::chrono::nanoseconds elapsed, bool done);

// True when an event is due for the running count, which then becomes `last_emitted`: a step
// above the last event, or below it (an attempt that resumed lower).
bool progress_due(std::uint64_t running, std::uint64_t& last_emitted);

// The last component of a local path, or nothing when there is none or it is not UTF-8.
std::optional<std::string> local_file_name(const std::string& local_path);

TextResult<void> sftp_upload(EventSink& events, SftpSessions& sessions, std::uint64_t session_id,
                             std::string local_path, std::string remote_dir,
                             std::stop_token stop = {});
TextResult<void> sftp_download(EventSink& events, SftpSessions& sessions, std::uint64_t session_id,
                               std::string remote_path, std::string local_path,
                               std::stop_token stop = {});

}  // namespace zorva::sftp
