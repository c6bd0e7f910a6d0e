/*
 * Copies the files of a folder tree with several workers that share one queue and one progress
 * tracker. Each worker takes a job, joins its relative path to both roots, hands it to the engine
 * and books the outcome: a success in the tracker, a failure in the failure book. The tracker
 * turns byte notes from concurrent transfers into one total for the tree and sends events outside
 * its lock. The summary is read from the tracker and the failure book, so it is final only after
 * the workers have ended.
 */
#include "sftp/tree_transfer.hpp"

#include <exception>

#include "common/events.hpp"
#include "sftp/json_forms.hpp"
#include "sftp/parallel.hpp"
#include "sftp/paths.hpp"

namespace zorva::sftp {

TreeProgressTracker::TreeProgressTracker(EventSink& events, std::uint64_t session_id,
                                         Direction direction, std::string root_name,
                                         std::uint64_t files_total, std::uint64_t bytes_total,
                                         Now now)
    : events_(events),
      session_id_(session_id),
      direction_(direction),
      root_name_(std::move(root_name)),
      files_total_(files_total),
      bytes_total_(bytes_total),
      now_(std::move(now)),
      started_(now_()),
      // So that a note before any event is sent at once.
      last_emit_(started_ - TREE_PROGRESS_INTERVAL) {}

// The caller holds mutex_. Finished and running files are added up: 1000 bytes finished with 200
// and 300 in flight gives 1500. The fixed fields are left for emit to fill.
TreeProgress TreeProgressTracker::snapshot_locked() const {
    TreeProgress p;
    p.files_done = files_done_;
    p.bytes_done = finished_bytes_;
    for (const auto& [path, bytes] : in_flight_) p.bytes_done += bytes;
    p.current_file = current_file_;
    return p;
}

void TreeProgressTracker::emit(TreeProgress p, bool done) {
    p.session_id = session_id_;
    p.direction = direction_;
    p.root_name = root_name_;
    p.files_total = files_total_;
    p.bytes_total = bytes_total_;
    p.done = done;
    auto rate = rate_and_eta(p.bytes_done, bytes_total_, now_() - started_);
    p.bytes_per_sec = rate.bytes_per_sec;
    p.eta_secs = rate.eta_secs;
    events_.emit("sftp-tree-progress", json_text(p));
}

void TreeProgressTracker::note_file_bytes(const std::string& path, std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    // Replaces the earlier figure, so notes of 100 and then 250 count as 250, and the figure is
    // kept even when no event follows.
    in_flight_[path] = bytes;
    current_file_ = path;
    auto now = now_();
    if (now - last_emit_ < TREE_PROGRESS_INTERVAL) return;
    // Set before the lock is released, so another worker's note arriving meanwhile sees the new
    // time and stays quiet.
    last_emit_ = now;
    auto p = snapshot_locked();
    lock.unlock();
    emit(std::move(p), false);
}

void TreeProgressTracker::finish_file(const std::string& path, std::uint64_t bytes) {
    std::unique_lock lock(mutex_);
    // The in-flight figure goes under the same lock that adds the final size, so no snapshot
    // counts the file twice.
    in_flight_.erase(path);
    ++files_done_;
    finished_bytes_ += bytes;
    current_file_ = path;
    last_emit_ = now_();
    auto p = snapshot_locked();
    lock.unlock();
    emit(std::move(p), false);
}

void TreeProgressTracker::drop_file(const std::string& path) {
    std::lock_guard lock(mutex_);
    in_flight_.erase(path);
}

void TreeProgressTracker::emit_tree_state(bool done) {
    std::unique_lock lock(mutex_);
    last_emit_ = now_();
    auto p = snapshot_locked();
    lock.unlock();
    emit(std::move(p), done);
}

TreeProgressTracker::Finished TreeProgressTracker::finished() const {
    std::lock_guard lock(mutex_);
    return {files_done_, finished_bytes_};
}

namespace {

bool cancelled(const TreeTransferState& state) {
    return state.cancel.requested();
}

// One job: the paths, the engine, the booking. Every piece of the relative path must be a plain
// local name in both directions, so a tree copies the same way whichever side it comes from.
void transfer_one(TreeTransferState& state, const TreeFileJob& job, const TreeFileEngine& engine,
                  ChannelSlot& slot) {
    const std::string& rel = job.relative_path;
    TransferResult result;
    auto local = join_local_relative(state.local_root, rel);
    // A rejected path never reaches the engine; it becomes an error result and is booked below
    // like a failed transfer.
    if (!local) {
        result = std::unexpected(TransferError{SftpError(SftpError::InvalidPath{rel}).text()});
    } else {
        auto remote = join_remote_path(state.remote_root, rel);
        TransferProgressFn note = [&](std::uint64_t bytes) {
            state.tracker->note_file_bytes(rel, bytes);
        };
        result = engine(job, *local, remote, note, slot);
    }
    if (result) {
        state.tracker->finish_file(rel, *result);
        // The count is shared by all workers, so four failures, a success and four more failures
        // do not stop the tree.
        state.consecutive_failures.store(0);
        return;
    }
    state.tracker->drop_file(rel);
    if (cancelled(state)) return;  // the operator's stop, not the file's failure
    record_tree_failure(state, rel, std::move(result.error().message));
}

void tree_transfer_worker(TreeTransferState& state, const TreeFileEngine& engine) {
    ChannelSlot slot;
    while (auto job = next_tree_job(state)) {
        try {
            transfer_one(state, *job, engine, slot);
        } catch (const std::exception& e) {
            // The file is booked, so the summary never calls a tree with a file missing done.
            slot.reset();
            state.tracker->drop_file(job->relative_path);
            record_tree_failure(state, job->relative_path, e.what());
        } catch (...) {
            slot.reset();
            state.tracker->drop_file(job->relative_path);
            record_tree_failure(state, job->relative_path, "the transfer ended unexpectedly");
        }
    }
    if (slot && state.session) checkin_transfer_channel(*state.session, std::move(slot));
}

}  // namespace

// The engine holds a reference to the state, which must outlive it, and the session must be set
// before a call.
TreeFileEngine session_tree_engine(TreeTransferState& state) {
    return [&state](const TreeFileJob& job, const std::string& local, const std::string& remote,
                    const TransferProgressFn& on_progress, ChannelSlot& slot) {
        if (state.upload)
            return upload_file(*state.session, local, remote, job.permissions, job.modified,
                               on_progress, slot, state.cancel.stop);
        return download_file(*state.session, remote, local, job.modified, on_progress, slot,
                             state.cancel.stop, job.size);
    };
}

std::optional<TreeFileJob> next_tree_job(TreeTransferState& state) {
    // Jobs still queued at a stop are neither copied nor booked as failures. The failure stop only
    // keeps new jobs from starting; a running transfer sees just the cancel stop.
    if (state.stop.load() || cancelled(state)) return std::nullopt;
    std::lock_guard lock(state.queue_mutex);
    if (state.queue.empty()) return std::nullopt;
    auto job = std::move(state.queue.front());
    state.queue.pop_front();
    return job;
}

void record_tree_failure(TreeTransferState& state, const std::string& path, std::string reason) {
    state.failures.add(path, std::move(reason));
    // fetch_add returns the count before this failure, so the fifth in a row gives 4 + 1 and sets
    // the stop.
    if (state.consecutive_failures.fetch_add(1) + 1 >= STOP_AFTER_FAILURES) state.stop.store(true);
}

void run_tree_workers(TreeTransferState& state, std::size_t job_count,
                      const TreeFileEngine& engine) {
    // Two jobs start two workers and ten start four. They call the same engine object
    // concurrently.
    run_joined(std::min(job_count, MAX_TREE_WORKERS),
               [&](std::size_t) { tree_transfer_worker(state, engine); });
}

TransferSummary finish_tree_summary(TreeTransferState& state, std::uint64_t skipped,
                                    std::uint64_t skipped_special) {
    TransferSummary s;
    auto done = state.tracker->finished();
    s.files = done.files;
    s.bytes = done.bytes;
    s.skipped_symlinks = skipped;
    s.skipped_special = skipped_special;
    {
        std::lock_guard lock(state.failures.mutex);
        s.failures = state.failures.kept;
        s.failure_count = state.failures.count.load();
        // Tells of a cancel only; a tree ended by repeated failures shows it through the failures.
        s.cancelled = cancelled(state);
    }
    return s;
}

}  // namespace zorva::sftp
