// The transfer phase of a folder copy: TreeProgressTracker (the "sftp-tree-progress" events,
// at most one per TREE_PROGRESS_INTERVAL from byte notes, plus one per finished file and the
// start and end ones) and TreeTransferState with up to MAX_TREE_WORKERS workers that take files
// from one queue, each keeping one transfer channel across its files, and stop after
// STOP_AFTER_FAILURES failures in a row, when the session's cancel flag is set or the command
// is stopped. Any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "sftp/records.hpp"
#include "sftp/session.hpp"
#include "sftp/session_stop.hpp"
#include "sftp/transfer.hpp"
#include "sftp/tree_walk.hpp"

namespace zorva {
class EventSink;
}

namespace zorva::sftp {

inline constexpr std::size_t MAX_TREE_WORKERS = 4;
inline constexpr std::uint64_t STOP_AFTER_FAILURES = 5;
inline constexpr std::chrono::milliseconds TREE_PROGRESS_INTERVAL{120};

class TreeProgressTracker {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    TreeProgressTracker(EventSink& events, std::uint64_t session_id, Direction direction,
                        std::string root_name, std::uint64_t files_total, std::uint64_t bytes_total,
                        Now now = &Clock::now);

    // The file's bytes so far (not an increment); an event once the interval has passed.
    void note_file_bytes(const std::string& path, std::uint64_t bytes);
    // A file done: always an event.
    void finish_file(const std::string& path, std::uint64_t bytes);
    // A file failed: its bytes leave the count, no event.
    void drop_file(const std::string& path);
    // The start (done false) and end (done true) events.
    void emit_tree_state(bool done);

    struct Finished {
        std::uint64_t files = 0;
        std::uint64_t bytes = 0;
    };
    Finished finished() const;

  private:
    TreeProgress snapshot_locked() const;
    // Called without the lock held.
    void emit(TreeProgress p, bool done);

    EventSink& events_;
    const std::uint64_t session_id_;
    const Direction direction_;
    const std::string root_name_;
    const std::uint64_t files_total_;
    const std::uint64_t bytes_total_;
    const Now now_;
    const Clock::time_point started_;

    mutable std::mutex mutex_;
    std::string current_file_;
    Clock::time_point last_emit_;
    std::unordered_map<std::string, std::uint64_t> in_flight_;
    std::uint64_t files_done_ = 0;
    std::uint64_t finished_bytes_ = 0;
};

// Copies one file of the tree: the real engine in the state's direction, or a test's stand-in.
using TreeFileEngine = std::function<TransferResult(
    const TreeFileJob& job, const std::string& local_path, const std::string& remote_path,
    const TransferProgressFn& on_progress, ChannelSlot& slot)>;

struct TreeTransferState {
    bool upload = false;
    std::string local_root;
    std::string remote_root;
    SessionShare session;  // whose pool the workers' channels return to; none in tests
    std::shared_ptr<TreeProgressTracker> tracker;
    SessionStop cancel;  // the session's flag and the command's stop

    std::mutex queue_mutex;
    std::deque<TreeFileJob> queue;
    FailureBook failures;
    std::atomic<std::uint64_t> consecutive_failures{0};
    std::atomic<bool> stop{false};
};

// The real engine on the state's session: download_file or upload_file with the job's times.
TreeFileEngine session_tree_engine(TreeTransferState& state);

// Runs min(jobs, MAX_TREE_WORKERS) workers and returns when all have ended. A file whose
// transfer ends in an exception is booked as failed with its text, never lost.
void run_tree_workers(TreeTransferState& state, std::size_t job_count,
                      const TreeFileEngine& engine);
std::optional<TreeFileJob> next_tree_job(TreeTransferState& state);
void record_tree_failure(TreeTransferState& state, const std::string& path, std::string reason);
TransferSummary finish_tree_summary(TreeTransferState& state, std::uint64_t skipped,
                                    std::uint64_t skipped_special = 0);

}  // namespace zorva::sftp
