// The backup cycle, the job loop and the scheduler pass with a fake clock, a fake run and a fake
// retention over a store in memory: what is recorded, what the page is told, and what a stop
// leaves behind.
#include "dbops/backup_scheduler.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "db/dbops_catalogue.hpp"
#include "db/statement.hpp"
#include "store_fixture.hpp"

namespace zorva::dbops {
namespace {

using namespace std::chrono_literals;

// The tests call the cycle, the loop and the scheduler pass directly, and look at the outcome in
// the history rows, the emitted events, and the slots and tasks held by the state. A test hands
// its run and, where needed, its retention to make_app as lambdas; this must come before anything
// uses `app` or `state`. When a test needs to look at a moment in the middle, a Gate holds the
// worker thread inside the fake run, and the fake clock holds it inside a sleep. Both let go on a
// stop request as well, so a stopped task can end without being released by hand.
struct RecordingSink : EventSink {
    void emit(std::string_view name, std::string payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(name), std::move(payload));
    }
    // Empties the list as it hands it over, so a second call shows only what was sent since the
    // first.
    std::vector<std::pair<std::string, std::string>> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
};

// Records every sleep; sleeps return at once until `allowed` of them were asked for, later ones
// wait until stopped or allowed.
class FakeClock final : public WallClock {
  public:
    std::int64_t unix_now() override { return 1'800'000'000; }
    // Answers true when the wait ran out and false when a stop was requested, even if the sleep
    // was already allowed. With allow(2) the first and second calls return at once, while the
    // third is recorded and then blocks.
    bool sleep(std::stop_token stop, std::chrono::seconds d) override {
        std::unique_lock lock(mutex_);
        sleeps_.push_back(d.count());
        // Taken under the lock, so it stays this call's own number, counted from 1, however many
        // sleeps are added while it waits. The count runs over all threads that share the clock.
        auto n = sleeps_.size();
        cv_.notify_all();
        std::condition_variable_any cv;
        // A stop request wakes this wait by itself. That needs condition_variable_any, since a
        // plain condition_variable has no wait that takes a stop token; `cv_` serves only the
        // test's side.
        cv_any_.wait(lock, stop, [&] { return n <= allowed_; });
        return !stop.stop_requested();
    }
    void allow(std::size_t n) {
        std::lock_guard lock(mutex_);
        allowed_ = n;
        cv_any_.notify_all();
    }
    // Waits without a time limit, so a loop that never gets to its n-th sleep hangs the test
    // instead of failing it. The answer is a copy made under the lock.
    std::vector<std::int64_t> wait_for_sleeps(std::size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return sleeps_.size() >= n; });
        return sleeps_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable_any cv_any_;
    std::vector<std::int64_t> sleeps_;
    // Zero makes the very first sleep block: unless a test calls allow, a started loop stays in
    // its first wait.
    std::size_t allowed_ = 0;
};

// A gate a fake run or retention waits at until opened or stopped.
struct Gate {
    void arrive() {
        std::lock_guard lock(m);
        arrived = true;
        cv.notify_all();
    }
    void wait_arrived() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return arrived; });
    }
    bool wait_open(std::stop_token stop) {
        // Comes before the lock below because arrive() takes the same mutex, which is not
        // recursive.
        arrive();
        std::unique_lock lock(m);
        std::condition_variable_any any;
        cv_any.wait(lock, stop, [&] { return open; });
        return !stop.stop_requested();
    }
    void release() {
        std::lock_guard lock(m);
        open = true;
        cv_any.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    std::condition_variable_any cv_any;
    // Neither flag is ever set back, so a gate serves one meeting: wait_arrived returns at once if
    // the run came first, and after release later runs pass straight through.
    bool arrived = false, open = false;
};

class Scheduler : public ::testing::Test {
  protected:
    // Leaves the vault unlocked and one job on a target with an SSH credential; the scheduler
    // needs both before it starts a task.
    void SetUp() override {
        store.unlock();
        target = store.target("mysql", store.ssh_credential());
        job = db::backup_job_insert(*store.db, target, std::string("shop"), 3600, "/tmp/b", 3,
                                    std::nullopt)
                  ->id;
    }
    // Runs before the fixture's members are destroyed, so the tasks are ended while the store and
    // the sink still exist. `state` is null until make_app was called.
    void TearDown() override {
        if (state) state->shutdown();
    }
    void make_app(
        BackupRunner run, BackupPruner prune = [](auto&, auto&) {}) {
        state = std::make_shared<BackupState>(clock, std::move(run), std::move(prune));
        // The aliasing constructor with an empty owner gives a pointer that owns nothing: the
        // vault stays a part of `store` and is not deleted through it.
        auto vault = std::shared_ptr<vault::VaultState>(std::shared_ptr<void>(), &store.vault);
        app.emplace(BackupContext{store.db, vault, sink, state});
    }
    // A snapshot read at the time of the call; later changes to the job in the store do not reach
    // it.
    db::BackupJobSpec spec() { return *db::backup_job_spec(*store.db, job); }
    // The newest row comes first. With no row at all, at(0) throws and the test fails there.
    db::BackupRun last_run() { return db::backup_runs_for_job(*store.db, job, 1)->at(0); }
    // Makes the store fail on demand: statements that name the table fail while it is away, and
    // its rows are back once it is renamed again.
    void rename_table(const char* from, const char* to) {
        auto r = db::detail::DbAccess::locked(*store.db, [&](sqlite3* c) {
            return db::detail::execute_batch(
                c, (std::string("ALTER TABLE ") + from + " RENAME TO " + to).c_str());
        });
        // A fatal assertion leaves only this helper; the calling test is marked as failed but goes
        // on.
        ASSERT_TRUE(r) << r.error().text();
    }

    testing::MemoryStore store;
    std::int64_t target = 0, job = 0;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<BackupState> state;
    std::optional<BackupContext> app;
};

using Events = std::vector<std::pair<std::string, std::string>>;

TEST(BackupInterval, ClampAndFirstWait) {
    // A negative interval goes to the upper limit, not the lower one: -1 gives 2592000, while 0
    // and 30 are raised to 60.
    const std::pair<std::int64_t, std::uint64_t> clamps[] = {
        {30, 60}, {0, 60}, {60, 60}, {3600, 3600}, {5000000, 2592000}, {-1, 2592000}};
    for (auto [stored, secs] : clamps) EXPECT_EQ(clamp_backup_interval(stored), secs) << stored;
    // The first wait is the job's id modulo the interval: 7 % 3600 is 7, and 7200 % 3600 is 0,
    // which means no wait. Jobs with neighbouring ids therefore start a second apart.
    EXPECT_EQ(first_backup_wait(7, 3600), 7u);
    EXPECT_EQ(first_backup_wait(7200, 3600), 0u);
    EXPECT_EQ(first_backup_wait(61, 30), 1u);
}

TEST_F(Scheduler, CycleRecordsPrunesAndTells) {
    std::vector<std::string> pruned;
    // Captured by reference, so the one fake run can be switched between success and failure after
    // make_app has taken it.
    bool fail_next = false;
    make_app(
        [&](const BackupContext&, const db::BackupJobSpec&,
            std::stop_token) -> DbopsResult<BackupResult> {
            if (fail_next)
                return fail(DbopsError(DbopsError::BackupFileInvalid{"the backup file is empty"}));
            return BackupResult{"/tmp/b/mysql-shop-x.sql.gz", 1234};
        },
        [&](const db::BackupJobSpec&, const std::string& path) { pruned.push_back(path); });

    ASSERT_TRUE(dbops_backup_now(*app, job));
    auto ok = last_run();
    EXPECT_EQ(ok.status, "ok");
    EXPECT_EQ(ok.local_path, std::optional<std::string>("/tmp/b/mysql-shop-x.sql.gz"));
    EXPECT_EQ(ok.size_bytes, std::optional<std::int64_t>(1234));
    EXPECT_EQ(pruned, std::vector<std::string>{"/tmp/b/mysql-shop-x.sql.gz"});
    EXPECT_EQ(sink->take(),
              (Events{{"db-backup-done",
                       fmt::format(R"({{"jobId":{},"status":"ok","error":null}})", job)}}));

    fail_next = true;
    // The command succeeds although the backup fails: the outcome travels by the record and the
    // event, not by the return value.
    ASSERT_TRUE(dbops_backup_now(*app, job));
    // The run's own reason follows a fixed lead-in, and the same text must reach the history row,
    // the job and the event.
    const std::string text =
        "the backup file looks incomplete or corrupted: the backup file is empty";
    EXPECT_EQ(last_run().status, "error");
    EXPECT_EQ(last_run().error, std::optional<std::string>(text));
    EXPECT_EQ(db::backup_job_get(*store.db, job)->last_error, std::optional<std::string>(text));
    EXPECT_EQ(pruned.size(), 1u);  // no retention after a failure
    EXPECT_EQ(
        sink->take(),
        (Events{{"db-backup-done",
                 fmt::format(R"({{"jobId":{},"status":"error","error":"{}"}})", job, text)}}));

    // A paused job runs by hand; an unknown job is the command's only failure.
    ASSERT_TRUE(db::backup_job_update(*store.db, job, false, 3600, "/tmp/b", 3, std::nullopt));
    fail_next = false;
    ASSERT_TRUE(dbops_backup_now(*app, job));
    EXPECT_EQ(last_run().status, "ok");
    EXPECT_EQ(dbops_backup_now(*app, 999).error(), "not found: backup job 999");
}

TEST_F(Scheduler, SecondClaimSkipsWithoutTrace) {
    Gate gate;
    make_app([&](const BackupContext&, const db::BackupJobSpec&,
                 std::stop_token stop) -> DbopsResult<BackupResult> {
        gate.wait_open(stop);
        return BackupResult{"/tmp/b/f", 1};
    });
    // The async policy is needed: a deferred call would start only at first.get(), and
    // wait_arrived would block for ever.
    auto first = std::async(std::launch::async, [&] { return dbops_backup_now(*app, job); });
    gate.wait_arrived();
    // The job is running: the second call answers at once and nothing new is recorded or sent.
    ASSERT_TRUE(dbops_backup_now(*app, job));
    // The one row belongs to the first call, whose start record is written before its run is
    // entered.
    EXPECT_EQ(db::backup_runs_for_job(*store.db, job, 10)->size(), 1u);
    EXPECT_TRUE(sink->take().empty());
    gate.release();
    ASSERT_TRUE(first.get());
    EXPECT_EQ(sink->take().size(), 1u);
    // claim_slot answers true only for a free slot, and takes it, so this check leaves the slot
    // claimed.
    EXPECT_TRUE(state->claim_slot(job));  // released after the run
}

// What a run answers when a stop cuts its command short. This text must not end up in the history;
// the interrupted text is recorded in its place.
DbopsResult<BackupResult> cancelled() {
    return fail(DbopsError(ssh::SshError(ssh::SshError::Connect{"command was cancelled"})));
}

// Calls the cycle directly because dbops_backup_now takes no stop token. The gate is never
// released: the stop alone ends the wait.
TEST_F(Scheduler, StopDuringTheRunRecordsInterruptedAndSendsNothing) {
    Gate gate;
    make_app([&](const BackupContext&, const db::BackupJobSpec&,
                 std::stop_token stop) -> DbopsResult<BackupResult> {
        gate.wait_open(stop);
        return cancelled();
    });
    std::stop_source stop;
    auto s = spec();
    auto running =
        std::async(std::launch::async, [&] { run_backup_cycle(*app, s, stop.get_token()); });
    gate.wait_arrived();
    EXPECT_EQ(last_run().status, "running");
    stop.request_stop();
    // Waits for the whole cycle, so the rows read below are final.
    running.get();
    auto r = last_run();
    EXPECT_EQ(r.status, "error");
    EXPECT_EQ(r.error, std::optional<std::string>(db::BACKUP_INTERRUPTED_TEXT));
    // Comparing with the constant alone would pass whatever it says; the length makes a change of
    // its wording show up here.
    EXPECT_EQ(std::string(db::BACKUP_INTERRUPTED_TEXT).size(), 124u);
    EXPECT_EQ(db::backup_job_get(*store.db, job)->last_status, std::optional<std::string>("error"));
    EXPECT_TRUE(sink->take().empty());
    EXPECT_TRUE(state->claim_slot(job));
}

TEST_F(Scheduler, StopDuringRetentionKeepsTheOkRecord) {
    // Retention runs to its end; a stop taken during it only ends the cycle quietly.
    std::stop_source stop;
    make_app(
        [&](const BackupContext&, const db::BackupJobSpec&,
            std::stop_token) -> DbopsResult<BackupResult> {
            return BackupResult{"/tmp/b/f", 9};
        },
        [&](const db::BackupJobSpec&, const std::string&) { stop.request_stop(); });
    run_backup_cycle(*app, spec(), stop.get_token());
    EXPECT_EQ(last_run().status, "ok");
    EXPECT_EQ(last_run().error, std::nullopt);
    EXPECT_EQ(db::backup_runs_for_job(*store.db, job, 10)->size(), 1u);
    EXPECT_TRUE(sink->take().empty());
    EXPECT_TRUE(state->claim_slot(job));
}

TEST_F(Scheduler, StoreFailuresAtStartAndEnd) {
    std::vector<std::string> pruned;
    make_app(
        [&](const BackupContext&, const db::BackupJobSpec&,
            std::stop_token) -> DbopsResult<BackupResult> {
            // Done inside the run, after the start record and before the end record, so that only
            // the second write fails.
            rename_table("db_backup_history", "h_away");
            return BackupResult{"/tmp/b/f", 9};
        },
        [&](const db::BackupJobSpec&, const std::string& p) { pruned.push_back(p); });
    // A start record that cannot be written: the page hears why, the slot is free again.
    auto gone = spec();
    gone.job_id = 999;
    // An empty stop token can never report a stop. No job 999 exists, so the cycle ends at the
    // start record, before the run that would move the table away.
    run_backup_cycle(*app, gone, {});
    auto events = sink->take();
    ASSERT_EQ(events.size(), 1u);
    // Only the beginning is compared, as the database's own message follows it.
    EXPECT_TRUE(events[0].second.starts_with(
        R"({"jobId":999,"status":"error","error":"could not start backup: database error: )"))
        << events[0].second;
    EXPECT_TRUE(state->claim_slot(999));

    // An end record that fails: retention and the "ok" event still happen; the row stays running.
    run_backup_cycle(*app, spec(), {});
    // The table needs its name back before last_run can read the row.
    rename_table("h_away", "db_backup_history");
    EXPECT_EQ(pruned.size(), 1u);
    EXPECT_EQ(sink->take(),
              (Events{{"db-backup-done",
                       fmt::format(R"({{"jobId":{},"status":"ok","error":null}})", job)}}));
    EXPECT_EQ(last_run().status, "running");
}

TEST_F(Scheduler, LoopWaitsThenRunsAtTheHeldInterval) {
    // Atomic because the loop's thread counts while the test's thread reads.
    std::atomic<int> runs{0};
    make_app([&](const BackupContext&, const db::BackupJobSpec&,
                 std::stop_token) -> DbopsResult<BackupResult> {
        ++runs;
        return BackupResult{"/tmp/b/f", 1};
    });
    // The interval changes before the loop's first run: the wait after that run still uses the
    // interval the loop started with; the reload then brings the new one.
    auto held = spec();
    ASSERT_TRUE(db::backup_job_update(*store.db, job, true, 7200, "/tmp/b", 3, std::nullopt));
    clock->allow(2);
    std::jthread task([this, held](std::stop_token stop) { backup_job_loop(*app, held, stop); });
    // The third sleep is not allowed, so once it is recorded the loop stands still with both runs
    // behind it.
    auto sleeps = clock->wait_for_sleeps(3);
    // In order: the first wait, a run, 3600 from the held spec, a run, then 7200 from the reloaded
    // one.
    EXPECT_EQ(sleeps, (std::vector<std::int64_t>{job % 3600, 3600, 7200}));
    EXPECT_EQ(runs.load(), 2);
    // Only a stop ends the third sleep. The thread is joined at the end of the body, before
    // `runs`, which its run counts in, goes away.
    task.request_stop();
}

// The clock allows no sleep, so started tasks stay in their first wait and task_count shows only
// what each pass started or stopped.
TEST_F(Scheduler, PassesFollowTheVaultAndTheJobs) {
    make_app([&](const BackupContext&, const db::BackupJobSpec&,
                 std::stop_token) -> DbopsResult<BackupResult> {
        return BackupResult{"/tmp/b/f", 1};
    });
    auto second =
        db::backup_job_insert(*store.db, target, std::nullopt, 60, "/tmp/b", 1, std::nullopt)->id;
    auto no_cred_target = store.target("postgres", std::nullopt);
    ASSERT_TRUE(db::backup_job_insert(*store.db, no_cred_target, std::nullopt, 60, "/tmp/b", 1,
                                      std::nullopt));
    store.lock();
    backup_scheduler_tick(*app);
    EXPECT_EQ(state->task_count(), 0u);
    store.unlock();
    backup_scheduler_tick(*app);
    EXPECT_EQ(state->task_count(), 2u);  // the job without an SSH credential never starts
    // A second pass over unchanged jobs must not start a second task for either.
    backup_scheduler_tick(*app);
    EXPECT_EQ(state->task_count(), 2u);

    // A store failure listing the jobs leaves the tasks alone.
    rename_table("db_backup_jobs", "j_away");
    // A failed listing must not be taken for an empty one, which would end both tasks.
    backup_scheduler_tick(*app);
    EXPECT_EQ(state->task_count(), 2u);
    rename_table("j_away", "db_backup_jobs");

    ASSERT_TRUE(db::backup_job_update(*store.db, second, false, 60, "/tmp/b", 1, std::nullopt));
    backup_scheduler_tick(*app);
    EXPECT_EQ(state->task_count(), 1u);
    store.lock();
    backup_scheduler_tick(*app);
    EXPECT_EQ(state->task_count(), 0u);
}

TEST_F(Scheduler, PausedDuringTheRunIsRecordedAsInterrupted) {
    Gate gate;
    make_app([&](const BackupContext&, const db::BackupJobSpec&,
                 std::stop_token stop) -> DbopsResult<BackupResult> {
        gate.wait_open(stop);
        return cancelled();
    });
    clock->allow(1);  // the first wait passes, the run starts
    backup_scheduler_tick(*app);
    // The run must be under way before the job is paused; otherwise the stop would hit the wait
    // before it, and there would be no run to record.
    gate.wait_arrived();
    ASSERT_TRUE(db::backup_job_update(*store.db, job, false, 3600, "/tmp/b", 3, std::nullopt));
    // This pass finds the job disabled and stops its task; the stop token then wakes the run at
    // the gate.
    backup_scheduler_tick(*app);
    // Left to TearDown this would come too late: `gate` belongs to this body, and the task may
    // still be waiting in it.
    state->shutdown();  // waits for the stopped task to end
    EXPECT_EQ(last_run().error, std::optional<std::string>(db::BACKUP_INTERRUPTED_TEXT));
    EXPECT_TRUE(sink->take().empty());
}

TEST_F(Scheduler, StalePartialFilesGoUnlessARunCouldBeWritingThem) {
    // kill -9 during a backup left its .partial in the job's folder for ever. Two jobs write
    // names of one form into one folder here: while either runs, neither's files are touched.
    namespace fs = std::filesystem;
    auto dir = fs::temp_directory_path() / fmt::format("zorva-partials-{}", ::getpid());
    fs::create_directories(dir);
    // The same folder spelled differently, with "/." at the end, so comparing the two jobs' paths
    // as plain text would not show that they share it.
    auto twin = db::backup_job_insert(*store.db, target, std::string("shop"), 3600,
                                      (dir / ".").string(), 3, std::nullopt)
                    ->id;
    ASSERT_TRUE(db::backup_job_update(*store.db, job, false, 3600, dir.string(), 3, std::nullopt));
    const auto partial = dir / "mysql-shop-20250101T000000Z.sql.gz.partial";
    const auto finished = dir / "mysql-shop-20250101T000000Z.sql.gz";
    std::ofstream(partial) << "x";
    std::ofstream(finished) << "x";
    make_app([](auto&, auto&, auto) -> DbopsResult<BackupResult> { return BackupResult{}; });

    // A claimed slot is what marks a job as running, so this stands in for a backup of the twin
    // under way.
    ASSERT_TRUE(state->claim_slot(twin));
    remove_stale_partials(*app);
    EXPECT_TRUE(fs::exists(partial));
    state->release_slot(twin);
    EXPECT_TRUE(state->claim_slot(job));  // the clean-up gave back the slots it took
    // Must be given back, or the next clean-up would take the job for a running one and leave the
    // file.
    state->release_slot(job);

    remove_stale_partials(*app);  // the disabled job's folder is cleaned as well
    EXPECT_FALSE(fs::exists(partial));
    // The two names differ only in the ".partial" ending, so this shows that a finished backup is
    // kept.
    EXPECT_TRUE(fs::exists(finished));
    EXPECT_TRUE(state->claim_slot(twin));
    state->release_slot(twin);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zorva::dbops
