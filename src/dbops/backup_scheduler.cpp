/*
 * Runs backups on a timer and on demand. One scheduler loop compares the enabled jobs in the store
 * with the per-job loop tasks at each tick and starts or stops tasks to match; each job loop
 * alternates a wait with a cycle. The loops and the manual command meet in run_backup_cycle, where
 * the slot set in BackupState makes a second run of a busy job give up instead of queueing. The
 * end of a run is stored before retention and before the page is told.
 */
#include "dbops/backup_scheduler.hpp"

#include <algorithm>
#include <filesystem>

#include "common/json_form.hpp"
#include "db/dbops_catalogue.hpp"
#include "dbops/json_forms.hpp"
#include "vault/vault_state.hpp"

namespace zorva::dbops {
namespace fs = std::filesystem;

namespace {

// The vault is passed as a bare pointer: app holds the owning pointer for as long as this blocking
// call lasts.
DbopsResult<BackupResult> real_run(const BackupContext& app, const db::BackupJobSpec& spec,
                                   std::stop_token stop) {
    return run_backup({app.db, app.vault.get(), app.events}, spec, std::move(stop));
}

void send_done(const BackupContext& app, std::int64_t job_id, std::string status,
               std::optional<std::string> error) {
    app.events->emit("db-backup-done",
                     json_text(BackupDone{job_id, std::move(status), std::move(error)}));
}

// Releases the job's slot when the cycle ends, whichever way; a run that never got its end
// record (stopped mid-way) is recorded as interrupted.
class BackupRunGuard {
  public:
    BackupRunGuard(BackupState& state, db::Db& db, std::int64_t job_id, std::int64_t run_id)
        : state_(state), db_(db), job_id_(job_id), run_id_(run_id) {}
    ~BackupRunGuard() {
        state_.release_slot(job_id_);
        if (!finished_)
            (void)db::backup_run_finish(db_, run_id_, job_id_, "error", std::nullopt, std::nullopt,
                                        std::string(db::BACKUP_INTERRUPTED_TEXT));
    }
    // A copy would release the slot twice, the second time perhaps while a later run of the job
    // holds it.
    BackupRunGuard(const BackupRunGuard&) = delete;
    BackupRunGuard& operator=(const BackupRunGuard&) = delete;
    void set_finished() { finished_ = true; }

  private:
    BackupState& state_;
    db::Db& db_;
    std::int64_t job_id_;
    std::int64_t run_id_;
    bool finished_ = false;
};

}  // namespace

BackupState::BackupState(std::shared_ptr<WallClock> clock, BackupRunner run, BackupPruner prune)
    : clock_(clock ? std::move(clock) : std::make_shared<SystemWallClock>()),
      run_(run ? std::move(run) : BackupRunner(&real_run)),
      prune_(prune ? std::move(prune) : BackupPruner(&prune_backups)) {}

BackupState::~BackupState() {
    shutdown();
}

bool BackupState::claim_slot(std::int64_t job_id) {
    std::lock_guard lock(running_mutex_);
    // insert reports false for an id already in the set, so a second claim fails at once and does
    // not wait.
    return running_.insert(job_id).second;
}

void BackupState::release_slot(std::int64_t job_id) {
    std::lock_guard lock(running_mutex_);
    running_.erase(job_id);
}

void BackupState::start_loop(TaskGroup::Body body) {
    tasks_.spawn(std::move(body));
}

void BackupState::shutdown() {
    tasks_.shutdown();
}

std::uint64_t clamp_backup_interval(std::int64_t interval_secs) {
    // The cast comes before the clamp: -1 turns into 2^64-1 and ends at 2592000, while 0 ends at
    // 60 and 3600 stays as it is.
    return std::clamp(static_cast<std::uint64_t>(interval_secs), BACKUP_MIN_INTERVAL_SECS,
                      BACKUP_MAX_INTERVAL_SECS);
}

std::uint64_t first_backup_wait(std::int64_t job_id, std::int64_t interval_secs) {
    // Spreads jobs started in the same tick: with an interval of 3600, job 7 waits 7 s and job
    // 3605 waits 5 s. The clamp keeps the divisor at 60 or more, so a stored 0 cannot divide by
    // zero.
    return static_cast<std::uint64_t>(job_id) % clamp_backup_interval(interval_secs);
}

void run_backup_cycle(const BackupContext& app, const db::BackupJobSpec& spec,
                      std::stop_token stop) {
    BackupState& state = *app.backup;
    db::Db& db = *app.db;
    // A busy job leaves no record and sends no event.
    if (!state.claim_slot(spec.job_id)) return;
    auto run_id = db::backup_run_start(db, spec.job_id);
    if (!run_id) {
        // The guard does not exist yet, so the slot has to be given back by hand.
        state.release_slot(spec.job_id);
        send_done(app, spec.job_id, "error", "could not start backup: " + run_id.error().text());
        return;
    }
    BackupRunGuard guard(state, db, spec.job_id, *run_id);
    auto result = state.runner()(app, spec, stop);
    // A run cut off by a stop is the guard's to record, and the page hears nothing of it.
    if (!result && stop.stop_requested()) return;
    if (result)
        (void)db::backup_run_finish(db, *run_id, spec.job_id, "ok", result->path,
                                    static_cast<std::int64_t>(result->bytes), std::nullopt);
    else
        (void)db::backup_run_finish(db, *run_id, spec.job_id, "error", std::nullopt, std::nullopt,
                                    result.error().text());
    // From here the guard only releases the slot; a stop during retention leaves the "ok" record
    // standing.
    guard.set_finished();
    if (result) {
        state.pruner()(spec, result->path);
        if (stop.stop_requested()) return;
    }
    if (result)
        send_done(app, spec.job_id, "ok", std::nullopt);
    else
        send_done(app, spec.job_id, "error", result.error().text());
}

void backup_job_loop(const BackupContext& app, db::BackupJobSpec spec, std::stop_token stop) {
    BackupState& state = *app.backup;
    auto first = first_backup_wait(spec.job_id, spec.interval_secs);
    if (!state.clock().sleep(stop, std::chrono::seconds(first))) return;
    for (;;) {
        run_backup_cycle(app, spec, stop);
        // The wait after a run uses the interval the run had; a change shows after it.
        auto interval = clamp_backup_interval(spec.interval_secs);
        if (stop.stop_requested() || !state.clock().sleep(stop, std::chrono::seconds(interval)))
            return;
        // A failed read keeps the last known spec, and the loop goes on with it.
        if (auto fresh = db::backup_job_spec(*app.db, spec.job_id)) spec = std::move(*fresh);
    }
}

void backup_scheduler_tick(const BackupContext& app) {
    BackupState& state = *app.backup;
    auto unlocked = app.vault->is_unlocked();
    // A vault state that cannot be read counts as locked.
    if (!unlocked || !*unlocked) {
        state.stop_all_tasks();
        return;
    }
    auto specs = db::backup_job_specs_enabled(*app.db);
    // Running loops are left alone when the list cannot be read; going on with an empty list would
    // stop them all.
    if (!specs) return;
    std::vector<std::int64_t> ids;
    for (const auto& s : *specs) ids.push_back(s.job_id);
    // ids and *specs share one order, so i finds the right spec. The ids were copied out
    // beforehand, so moving a spec away does not disturb them.
    state.keep_tasks(ids, [&](std::size_t i) -> TaskGroup::Body {
        return [app, spec = std::move((*specs)[i])](std::stop_token stop) {
            backup_job_loop(app, spec, stop);
        };
    });
}

void remove_stale_partials(const BackupContext& app) {
    BackupState& state = *app.backup;
    // Disabled jobs count too, since dbops_backup_now runs a job without looking at whether it is
    // enabled.
    auto specs = db::backup_job_specs_all(*app.db);
    if (!specs) return;
    // Jobs whose partial files look alike: the same folder, engine and database part.
    std::map<std::string, std::vector<const db::BackupJobSpec*>> alike;
    for (const auto& s : *specs) {
        std::error_code ec;
        // Two spellings of one folder, such as "/srv/b" and "/srv/x/../b", must give one key, or a
        // run in the other group could lose its partial file.
        auto folder = fs::weakly_canonical(s.local_dest_dir, ec);
        auto key = (ec ? fs::path(s.local_dest_dir) : folder).string();
        // A zero byte cannot occur in a path, so it keeps the key's fields from running together.
        key += '\0' + s.engine + '\0' + backup_database_part(s.database_name);
        alike[key].push_back(&s);
    }
    for (const auto& [key, jobs] : alike) {
        std::vector<std::int64_t> held;
        for (const auto* j : jobs)
            if (state.claim_slot(j->job_id)) held.push_back(j->job_id);
        // A run under way holds its slot and its partial file: that folder waits for the next
        // start.
        if (held.size() == jobs.size()) remove_job_partials(*jobs.front());
        // Gives back just the slots claimed here, also when the group was incomplete; a slot held
        // by a run stays with it.
        for (auto id : held) state.release_slot(id);
    }
}

void start_backup_scheduler(const BackupContext& app) {
    BackupState& state = *app.backup;
    // The exchange lets exactly one caller through, even when two arrive together.
    if (state.mark_started()) return;
    state.start_loop([app](std::stop_token stop) {
        WallClock& clock = app.backup->clock();
        // Comes before the first tick, so no job loop is competing for the slots yet; a manual run
        // still can be.
        remove_stale_partials(app);
        do {
            backup_scheduler_tick(app);
        } while (clock.sleep(stop, BACKUP_TICK_EVERY));
    });
}

TextResult<void> dbops_backup_now(const BackupContext& app, std::int64_t job_id,
                                  std::stop_token stop) {
    auto spec = db::backup_job_spec(*app.db, job_id);
    if (!spec) return fail(spec.error().text());
    // A failed run does not show in the answer: it reaches the caller through the run record and
    // the event.
    run_backup_cycle(app, *spec, std::move(stop));
    return {};
}

}  // namespace zorva::dbops
