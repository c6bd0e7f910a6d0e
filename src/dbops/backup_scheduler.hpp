// Scheduled and manual backups: one loop task per enabled job while the vault is unlocked, and
// the cycle both the loops and `dbops_backup_now` run: claim the job's slot, record the start,
// run, record the end, apply retention, release, tell the page. A stopped run is recorded as
// interrupted by its guard and sends no `db-backup-done`.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"
#include "common/events.hpp"
#include "common/keyed_tasks.hpp"
#include "db/records.hpp"
#include "dbops/backup_run.hpp"

namespace zorva::vault {
class VaultState;
}

namespace zorva::dbops {

inline constexpr std::chrono::seconds BACKUP_TICK_EVERY{30};
inline constexpr std::uint64_t BACKUP_MIN_INTERVAL_SECS = 60;
inline constexpr std::uint64_t BACKUP_MAX_INTERVAL_SECS = 2592000;

class BackupState;

// What the scheduler, its loops and `dbops_backup_now` reach of the running program: the store,
// the vault, the page's events and the backups' own state (its clock among it). The command
// layer builds one from its handle; a copy is cheap and any thread may use it.
struct BackupContext {
    std::shared_ptr<db::Db> db;
    std::shared_ptr<vault::VaultState> vault;
    std::shared_ptr<EventSink> events;
    std::shared_ptr<BackupState> backup;
};

// The run and the retention of one cycle; tests put fakes in their place.
using BackupRunner = std::function<DbopsResult<BackupResult>(
    const BackupContext&, const db::BackupJobSpec&, std::stop_token)>;
using BackupPruner = std::function<void(const db::BackupJobSpec&, const std::string&)>;

class BackupState {
  public:
    // Defaults: the system clock, `run_backup` and `prune_backups`.
    explicit BackupState(std::shared_ptr<WallClock> clock = nullptr, BackupRunner run = {},
                         BackupPruner prune = {});
    ~BackupState();
    BackupState(const BackupState&) = delete;
    BackupState& operator=(const BackupState&) = delete;

    // The job's run slot: the only guard against two runs of one job.
    bool claim_slot(std::int64_t job_id);
    void release_slot(std::int64_t job_id);

    bool mark_started() { return started_.exchange(true); }
    // Stops the loop tasks of jobs not in job_ids and starts make(i) for each job_ids[i] that has
    // none.
    void keep_tasks(const std::vector<std::int64_t>& job_ids,
                    const std::function<TaskGroup::Body(std::size_t)>& make) {
        tasks_.keep_only(job_ids, make);
    }
    void stop_all_tasks() { tasks_.stop_all(); }
    std::size_t task_count() { return tasks_.size(); }
    void start_loop(TaskGroup::Body body);
    // Stops the loop and every task, and any started later, and waits for them to end (tests;
    // the program leaves it to the exit sequence, whose stop records runs under way).
    void shutdown();

    WallClock& clock() { return *clock_; }
    const BackupRunner& runner() const { return run_; }
    const BackupPruner& pruner() const { return prune_; }

  private:
    std::shared_ptr<WallClock> clock_;
    BackupRunner run_;
    BackupPruner prune_;
    std::atomic<bool> started_{false};
    std::mutex running_mutex_;
    std::set<std::int64_t> running_;
    // The loop tasks by job, and the scheduler's loop. Last, so its tasks have ended before the
    // set they use goes; no pass waits on a dump's clean-up.
    KeyedTasks tasks_;
};

// The interval a loop waits: 60 s to 30 days; a negative stored value reads as very large.
std::uint64_t clamp_backup_interval(std::int64_t interval_secs);
// The first wait of a job's loop task.
std::uint64_t first_backup_wait(std::int64_t job_id, std::int64_t interval_secs);

// One cycle; runs on the calling thread and returns when it is over (or stopped).
void run_backup_cycle(const BackupContext& app, const db::BackupJobSpec& spec,
                      std::stop_token stop);
void backup_job_loop(const BackupContext& app, db::BackupJobSpec spec, std::stop_token stop);
void backup_scheduler_tick(const BackupContext& app);
// The partial files that runs cut off with an earlier process left in the jobs' folders. A
// folder is cleaned only while the slots of every job whose files look alike there are held
// here, so no run of this process can be writing one; otherwise it waits for the next start.
void remove_stale_partials(const BackupContext& app);
// Starts the scheduler once (stale partial files removed, then a pass at once and every 30 s);
// later calls do nothing.
void start_backup_scheduler(const BackupContext& app);

// The command: reads the job (its only failure), runs one cycle (ended early by stop), answers
// null.
TextResult<void> dbops_backup_now(const BackupContext& app, std::int64_t job_id,
                                  std::stop_token stop = {});

}  // namespace zorva::dbops
