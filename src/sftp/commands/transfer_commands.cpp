/*
 * Copies a single file between the local machine and a session's remote host, reporting progress
 * on the way. Each command finds the session, works out the name to show and fills a
 * ProgressContext, with the size when it can be learned. It then restarts the clock and hands
 * run_single a lambda around the transfer engine; run_single supplies the progress callback and
 * the channel slot. During the run progress_due thins out the running byte counts, and
 * transfer_progress_at turns those let through into events.
 */
#include "sftp/commands/transfer_commands.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <limits>

#include "common/events.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "sftp/json_forms.hpp"
#include "sftp/listing.hpp"
#include "sftp/paths.hpp"
#include "sftp/transfer.hpp"

namespace zorva::sftp {

namespace {

using Clock = std::chrono::steady_clock;

// Lives in the command's stack frame for the whole transfer. It has no lock, and last_emitted
// changes with each event that is due, so the progress calls must come one at a time.
struct ProgressContext {
    EventSink& events;
    std::uint64_t session_id;
    Direction direction;
    std::string file_name;
    std::optional<std::uint64_t> total;
    Clock::time_point started = Clock::now();
    std::uint64_t last_emitted = 0;

    void emit(std::uint64_t transferred, bool done) const {
        auto p = transfer_progress_at(session_id, direction, file_name, transferred, total,
                                      Clock::now() - started, done);
        events.emit("sftp-progress", json_text(p));
    }
    // The returned function holds a pointer to this context, so the context must stay in place and
    // outlive every call.
    TransferProgressFn callback() {
        return [this](std::uint64_t running) {
            if (progress_due(running, last_emitted)) emit(running, false);
        };
    }
};

// Runs the engine with a fresh slot, returns the channel to the pool, then sends the final event.
template <class Run>
TextResult<void> run_single(SftpSessionEntry& entry, ProgressContext& progress, Run run) {
    ChannelSlot slot;
    auto result = run(progress.callback(), slot);
    // Done before the result is looked at, so a failed run hands its slot back too.
    checkin_transfer_channel(entry, std::move(slot));
    if (!result) return fail(std::move(result.error().message));
    // Bypasses progress_due, so a 10-byte file, far below one step, still gets its closing event.
    // A failed run has already left without one.
    progress.emit(*result, true);
    return {};
}

}  // namespace

TransferProgress transfer_progress_at(std::uint64_t session_id, Direction direction,
                                      std::string file_name, std::uint64_t transferred,
                                      std::optional<std::uint64_t> total,
                                      std::chrono::nanoseconds elapsed, bool done) {
    TransferProgress p;
    p.session_id = session_id;
    p.direction = direction;
    p.file_name = std::move(file_name);
    p.transferred = transferred;
    p.total = total;
    p.done = done;
    auto rate = rate_and_eta(transferred, total, elapsed);
    p.bytes_per_sec = rate.bytes_per_sec;
    p.eta_secs = rate.eta_secs;
    return p;
}

bool progress_due(std::uint64_t running, std::uint64_t& last_emitted) {
    // The first test also keeps the unsigned subtraction from wrapping. With a step of 1048576 and
    // the last event at 0, a count of 1000000 is held back and 1048576 goes out; if a retry then
    // reports 500000, that is below the last event, so it goes out at once and becomes the new
    // base.
    if (running >= last_emitted && running - last_emitted < PROGRESS_STEP) return false;
    last_emitted = running;
    return true;
}

std::optional<std::string> local_file_name(const std::string& local_path) {
    // /home/u/a.txt gives a.txt, while /home/u/ has an empty last component and gives nothing.
    std::string name = std::filesystem::path(local_path).filename().string();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
    return name;
}

TextResult<void> sftp_upload(EventSink& events, SftpSessions& sessions, std::uint64_t session_id,
                             std::string local_path, std::string remote_dir, std::stop_token stop) {
    auto entry = sessions.find(session_id);
    if (!entry) return fail(entry.error().text());
    auto name = local_file_name(local_path);
    if (!name) return fail(std::string("could not determine the local file name"));
    auto target = join_child_name(remote_dir, *name);
    if (!target) return fail(target.error().text());

    ProgressContext progress{events, session_id, Direction::Upload, *name, std::nullopt};
    std::optional<std::uint32_t> mtime;
    struct stat st {};
    // A failed stat is not an error here: total and mtime stay unset and the engine is still
    // called.
    if (::stat(local_path.c_str(), &st) == 0) {
        progress.total = static_cast<std::uint64_t>(st.st_size);
        // The time is passed on as an unsigned 32-bit count of seconds, so a date before 1970 or a
        // value above 4294967295 is left out rather than wrapped.
        if (st.st_mtime >= 0 && st.st_mtime <= std::numeric_limits<std::uint32_t>::max())
            mtime = static_cast<std::uint32_t>(st.st_mtime);
    }
    progress.started = Clock::now();
    return run_single(**entry, progress, [&](const TransferProgressFn& cb, ChannelSlot& slot) {
        return upload_file(**entry, local_path, *target, std::nullopt, mtime, cb, slot, stop);
    });
}

TextResult<void> sftp_download(EventSink& events, SftpSessions& sessions, std::uint64_t session_id,
                               std::string remote_path, std::string local_path,
                               std::stop_token stop) {
    auto entry = sessions.find(session_id);
    if (!entry) return fail(entry.error().text());
    // /var/log/a.txt gives a.txt, and a path without a slash is used whole. The name only labels
    // the events; the destination is local_path.
    auto slash = remote_path.rfind('/');
    std::string name = slash == std::string::npos ? remote_path : remote_path.substr(slash + 1);

    ProgressContext progress{events, session_id, Direction::Download, name, std::nullopt};
    std::optional<std::uint32_t> mtime;
    // A server may never answer: the session's cancel flag or the command's stop ends the wait.
    auto attrs = (*entry)->browser->stat(remote_path, {&(*entry)->cancel, stop});
    // Any other stat failure falls through with size and mtime unknown, and the engine is still
    // tried.
    if (!attrs && attrs.error().kind() == ClientErrorKind::Stopped)
        return fail(std::string(TRANSFER_CANCELLED));
    if (attrs) {
        // The server's open of a FIFO waits for a writer for good, and a device or socket has
        // no contents to copy: refused before opening, as the local side refuses them.
        if (const auto type = file_type(*attrs); type != 0 && type != MODE_REGULAR)
            return fail(fmt::format("{}: {}", remote_path, NOT_A_REGULAR_FILE));
        progress.total = attrs->size;
        mtime = attrs->mtime;
    }
    // Restarted because the stat above may have waited on the server; counting that wait would
    // lower the average rate.
    progress.started = Clock::now();
    return run_single(**entry, progress, [&](const TransferProgressFn& cb, ChannelSlot& slot) {
        return download_file(**entry, remote_path, local_path, mtime, cb, slot, stop);
    });
}

}  // namespace zorva::sftp
