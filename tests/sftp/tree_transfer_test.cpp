// Folder transfers: the local-name rule, level-by-level folder creation, the progress throttle and
// the workers' stop and failure rules as tables over stand-ins, then real trees both ways through
// OpenSSH's sftp-server (one process per channel).
#include "sftp/tree_transfer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include "common/events.hpp"
#include "common/json.hpp"
#include "sftp/commands/browse_commands.hpp"
#include "sftp/commands/tree_commands.hpp"
#include "sftp/paths.hpp"
#include "sftp/protocol/fd_stream.hpp"
#include "sftp/tree_walk.hpp"

namespace zorva::sftp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for the page's event channel. Every event must carry the tree progress name. It is
// parsed back to Json so tests compare fields rather than text.
class RecordingSink : public EventSink {
  public:
    void emit(std::string_view name, std::string payload) override {
        EXPECT_EQ(name, "sftp-tree-progress");
        auto event = Json::parse(payload);
        // The hook runs before the lock is taken and before the event is stored. A hook may
        // therefore call taken() without deadlocking on the non-recursive mutex, but it won't find
        // its own event there yet.
        if (on_event) on_event(event);
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::function<void(const Json&)> on_event;  // runs on the sending thread
    // Returns a copy made under the lock, so the caller can walk it while workers are still
    // sending.
    std::vector<Json> taken() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<Json> events;
};

// Fills in the path alone and leaves the other fields at their defaults, for tests where only the
// name matters.
TreeFileJob named(std::string relative_path) {
    TreeFileJob job;
    job.relative_path = std::move(relative_path);
    return job;
}

TEST(TreeRulesTest, LocalNamesAndFolderNames) {
    for (std::string_view good : {"a", "a b", "..a", "a.", "é"})
        EXPECT_TRUE(is_local_name(good)) << good;
    // The views are spelled out because the last one needs its length of 3: built from the bare
    // literal it would end at the NUL and pass as the good name "a".
    for (std::string_view bad :
         {std::string_view(""), std::string_view("."), std::string_view(".."),
          std::string_view("a/b"), std::string_view("a\\b"), std::string_view("c:"),
          std::string_view("a\0b", 3)})
        EXPECT_FALSE(is_local_name(bad)) << bad;
    EXPECT_EQ(join_local_relative("/l/root", "a/b/c.txt"), "/l/root/a/b/c.txt");
    EXPECT_EQ(join_local_relative("/l/root/", "f"), "/l/root/f");
    // The rule applies to every part between slashes, and an empty part is refused too. That is
    // why a leading, trailing or doubled slash gives nullopt, just as ".." or a colon does.
    for (const char* bad : {"a//b", "a/../b", "a\\..\\b", "x/c:y", "/a", "a/"})
        EXPECT_EQ(join_local_relative("/l", bad), std::nullopt) << bad;

    EXPECT_EQ(local_folder_name("/work/site/"), "site");
    EXPECT_EQ(local_folder_name("/work/site///"), "site");
    EXPECT_EQ(local_folder_name("site"), "site");
    // The last entry ends in the byte 0xff, which never occurs in UTF-8, so a name that is not
    // valid text counts as no name at all.
    for (const char* none : {"", "/", "///", ".", "/work/..", "/work/.", "/x/\xff"})
        EXPECT_EQ(local_folder_name(none), std::nullopt) << none;
}

// Folders are made level by level, at most 8 at once, and the first failure in start order of
// the first failing level wins; no deeper level starts.
TEST(TreeRulesTest, RemoteFoldersLevelByLevel) {
    std::vector<std::string> dirs;
    for (int i = 0; i < 20; ++i) dirs.push_back(fmt::format("d{}", i));
    dirs.push_back("d0/inner");
    dirs.push_back("d0/inner/deep");
    std::mutex mutex;
    std::vector<std::string> made;
    int in_flight = 0, most = 0;
    // Stands in for making one folder. It counts the calls that are inside it at the same moment
    // and keeps the highest count in most.
    auto ensure = [&](const std::string& path) -> SftpResult<void> {
        {
            std::lock_guard lock(mutex);
            most = std::max(most, ++in_flight);
        }
        // The first eight of the wide level wait for each other, so the bound is reached.
        auto give_up = std::chrono::steady_clock::now() + 30s;
        // The root "/r/" does not match the prefix and passes straight through, as it runs alone
        // and would wait in vain. most never falls, so once eight calls have met, later ones,
        // "/r/d0/inner" included, leave at once. If fewer than eight ever run together, the
        // deadline ends the wait and the check on most fails instead of the test hanging.
        while (path.starts_with("/r/d") && std::chrono::steady_clock::now() < give_up) {
            // Taken anew on each pass, so that other calls can get in between and raise most.
            std::lock_guard lock(mutex);
            if (most >= 8) break;
        }
        std::lock_guard lock(mutex);
        --in_flight;
        made.push_back(path);
        return {};
    };
    EXPECT_TRUE(create_remote_tree(ensure, "/r/", dirs));
    // The root, the 20 wide folders, "d0/inner" and "d0/inner/deep" make 1 + 20 + 1 + 1 = 23
    // calls.
    ASSERT_EQ(made.size(), 23u);
    EXPECT_EQ(made[0], "/r/");
    EXPECT_EQ(most, 8) << "a level runs eight folders side by side, never more";
    // A path that was never made gets made.size() as its position. The ordering checks below then
    // fail for a missing folder, and the failure case further down uses the same value to show
    // that a folder was not made.
    auto pos = [&](const std::string& p) {
        return std::find(made.begin(), made.end(), p) - made.begin();
    };
    for (int i = 0; i < 20; ++i) EXPECT_LT(pos(fmt::format("/r/d{}", i)), pos("/r/d0/inner"));
    EXPECT_LT(pos("/r/d0/inner"), pos("/r/d0/inner/deep"));

    // d3 and d7 fail, d7 first in time: d3's text, the whole level still runs, nothing deeper.
    made.clear();
    auto failing = [&](const std::string& path) -> SftpResult<void> {
        // Sleeps before taking the lock, so d7 can record its failure while d3 is still waiting.
        // Both are among the first eight of the level and so run side by side.
        if (path == "/r/d3") std::this_thread::sleep_for(20ms);
        std::lock_guard lock(mutex);
        made.push_back(path);
        if (path == "/r/d3" || path == "/r/d7")
            return std::unexpected(SftpError::FolderNotMade{path});
        return {};
    };
    EXPECT_EQ(create_remote_tree(failing, "/r", dirs).error().text(),
              "could not create directory /r/d3");
    EXPECT_EQ(made.size(), 21u) << "the root and all 20 of the failing level";
    // The position equals the size, which means "not found": the level below the failing one was
    // never begun.
    EXPECT_EQ(pos("/r/d0/inner"), static_cast<long>(made.size()));

    // A failure on the root itself ends the call with that error unchanged, before any of dirs is
    // tried.
    EXPECT_EQ(create_remote_tree(
                  [](const std::string& p) -> SftpResult<void> {
                      return std::unexpected(SftpError::InvalidPath{p});
                  },
                  "/r", dirs)
                  .error()
                  .text(),
              "invalid path: /r");
}

// (operation, milliseconds after the start) -> whether an event goes out, and what it says.
TEST(TreeRulesTest, ProgressThrottleAndSnapshots) {
    // The clock is the local variable now, read through the lambda given to the tracker. Time
    // moves only when the test sets it, so the limits can be checked to the millisecond without
    // sleeping.
    auto start = std::chrono::steady_clock::time_point(100s);
    auto now = start;
    RecordingSink sink;
    TreeProgressTracker tracker(sink, 9, Direction::Download, "data", 3, 3000, [&] { return now; });
    struct Step {
        const char* op;  // note, finish, drop, state
        const char* path;
        std::uint64_t bytes;
        int at_ms;
        bool sent;
        std::uint64_t files_done, bytes_done;
        const char* current;
    };
    // The bytes of a note are the file's total so far, not an increment: "a" at 200 and "b" at 50
    // give 250, and "b" at 60 then gives 260. finish replaces the noted value with the final one,
    // 1000 + 60 = 1060. The interval is 120 ms: 129 is 119 ms after the event at 10 and is held
    // back, 130 goes out. Rows must stay in time order, since each builds on the state left by
    // those above.
    const Step steps[] = {
        {"note", "a", 100, 0, true, 0, 100, "a"},     // before any event: at once
        {"state", "", 0, 10, true, 0, 100, "a"},      // the start event resets the clock
        {"note", "a", 200, 100, false, 0, 200, "a"},  // 90 ms after it
        {"note", "b", 50, 129, false, 0, 250, "b"},
        {"note", "b", 60, 130, true, 0, 260, "b"},       // 120 ms after the start event
        {"finish", "a", 1000, 140, true, 1, 1060, "a"},  // a finished file is never held back
        {"note", "b", 70, 200, false, 1, 1070, "b"},
        {"drop", "b", 0, 210, false, 1, 1000, "b"},  // the failed file's bytes leave the count
        {"note", "c", 0, 300, true, 1, 1000, "c"},
        {"finish", "c", 2000, 301, true, 2, 3000, "c"},
        {"state", "", 0, 302, true, 2, 3000, "c"},
    };
    // Number of events seen before the current step, so the difference below is what this step
    // alone sent.
    std::size_t seen = 0;
    for (const auto& s : steps) {
        now = start + std::chrono::milliseconds(s.at_ms);
        std::string op = s.op;
        if (op == "note") tracker.note_file_bytes(s.path, s.bytes);
        if (op == "finish") tracker.finish_file(s.path, s.bytes);
        if (op == "drop") tracker.drop_file(s.path);
        // Only the last row passes true and marks the transfer as done; the state row near the top
        // passes false. The index is tied to the table, so adding or removing a row means changing
        // it.
        if (op == "state") tracker.emit_tree_state(&s == &steps[10]);
        auto events = sink.taken();
        ASSERT_EQ(events.size() - seen, s.sent ? 1u : 0u) << op << " at " << s.at_ms;
        seen = events.size();
        // A held-back step has no event to compare. Its effect shows in the next one sent: the
        // drop at 210 appears as 1000 bytes in the event at 300.
        if (!s.sent) continue;
        const auto& e = events.back();
        EXPECT_EQ(e["filesDone"], s.files_done) << op << " at " << s.at_ms;
        EXPECT_EQ(e["bytesDone"], s.bytes_done) << op << " at " << s.at_ms;
        EXPECT_EQ(e["currentFile"], s.current) << op << " at " << s.at_ms;
        EXPECT_EQ(e["sessionId"], 9);
        EXPECT_EQ(e["direction"], "download");
        EXPECT_EQ(e["rootName"], "data");
        EXPECT_EQ(e["filesTotal"], 3);
        EXPECT_EQ(e["bytesTotal"], 3000);
    }
    auto last = sink.taken().back();
    EXPECT_EQ(last["done"], true);
    // The rate covers the whole time since the tracker was built, not since the start event at 10
    // ms: 3000 bytes in 302 ms is 9933 per second after integer division.
    EXPECT_EQ(last["bytesPerSec"], 3000 * 1000 / 302);
    EXPECT_EQ(last["etaSecs"], 0) << "nothing left at the end";
    EXPECT_EQ(tracker.finished().files, 2u);
    EXPECT_EQ(tracker.finished().bytes, 3000u);

    // Nothing moved: no rate, no estimate, however late.
    RecordingSink empty_sink;
    // Set back before the second tracker is built, because it takes its starting time from this
    // clock.
    now = start;
    TreeProgressTracker empty(empty_sink, 1, Direction::Upload, "e", 1, 0, [&] { return now; });
    now = start + 5s;
    // A finished file is reported even when it holds no bytes. With a rate of 0 no time can be
    // estimated, so etaSecs is null rather than 0.
    empty.finish_file("z", 0);
    auto e = empty_sink.taken().back();
    EXPECT_EQ(e["bytesPerSec"], 0);
    EXPECT_TRUE(e["etaSecs"].is_null());
}

// The workers over a stand-in engine: no SFTP, just outcomes per file.
class TreeWorkersTest : public ::testing::Test {
  protected:
    void prepare(std::size_t files) {
        state.local_root = "/l";
        state.remote_root = "/r";
        // Both totals are the file count, as these tests treat each file as one byte.
        state.tracker =
            std::make_shared<TreeProgressTracker>(sink, 1, Direction::Upload, "t", files, files);
        // Holds a pointer to the fixture's flag, so a test can set cancel from inside the engine
        // while workers are running.
        state.cancel = SessionStop{&cancel, {}};
        for (std::size_t i = 0; i < files; ++i)
            state.queue.push_back(TreeFileJob{fmt::format("f{:02}", i), std::nullopt, 7, 1});
        jobs = files;
    }
    TransferSummary run(const TreeFileEngine& engine) {
        // Has to return only after the workers are done: the summary is taken from the state right
        // after it, and the tests then read their captured locals without a lock.
        run_tree_workers(state, jobs, engine);
        return finish_tree_summary(state, 3);
    }
    RecordingSink sink;
    // Declared before state, which points at it, and so destroyed after it.
    std::atomic<bool> cancel{false};
    TreeTransferState state;
    std::size_t jobs = 0;
};

// ok and failed both return a TransferResult, so an engine lambda can mix them in one conditional
// or in several returns without the deduced types clashing.
TransferResult ok(std::uint64_t n) {
    return n;
}
TransferResult failed(std::string why) {
    return std::unexpected(TransferError{std::move(why)});
}

TEST_F(TreeWorkersTest, TwoFilesTwoWorkersAndThePaths) {
    prepare(2);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<std::pair<std::string, std::string>> paths;
    std::atomic<int> waiting{0};
    auto summary =
        run([&](const TreeFileJob& job, const std::string& local, const std::string& remote,
                const TransferProgressFn& progress, ChannelSlot&) {
            {
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
                paths.emplace_back(local, remote);
                EXPECT_EQ(job.modified, 7u);
            }
            // Both files are in progress at once, or this never ends.
            ++waiting;
            while (waiting.load() < 2) std::this_thread::yield();
            // Progress of 1 followed by a result of 1 must count once. The summary expects 2 bytes
            // for two files, where adding both up would give 4.
            progress(1);
            return ok(1);
        });
    EXPECT_EQ(threads.size(), 2u);
    EXPECT_EQ(summary.files, 2u);
    EXPECT_EQ(summary.bytes, 2u);
    // The 3 is the number run() hands to finish_tree_summary, passed through untouched.
    EXPECT_EQ(summary.skipped_symlinks, 3u);
    EXPECT_EQ(summary.failure_count, 0u);
    EXPECT_FALSE(summary.cancelled);
    // Two threads append in no fixed order, so the pairs are sorted before the first is compared.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths[0], std::make_pair(std::string("/l/f00"), std::string("/r/f00")));
}

TEST_F(TreeWorkersTest, FiveFailuresInARowStop) {
    prepare(25);
    std::atomic<int> started{0};
    auto summary = run([&](const TreeFileJob& job, auto&&...) {
        ++started;
        return failed("no room: " + job.relative_path);
    });
    // The fifth failure in a row stops the queue, but up to three other workers may each have a
    // file in hand by then, which still fails and is booked: 5 + 3 = 8. The exact number depends
    // on timing, hence a range, and 25 files are more than enough to show that the rest were left.
    EXPECT_GE(summary.failure_count, 5u);
    EXPECT_LE(summary.failure_count, 8u);
    EXPECT_EQ(summary.failures.size(), summary.failure_count) << "all of them kept";
    EXPECT_EQ(summary.failure_count, static_cast<std::uint64_t>(started.load()));
    EXPECT_EQ(summary.files, 0u);
    EXPECT_EQ(summary.failures[0].reason, "no room: " + summary.failures[0].path);
}

TEST_F(TreeWorkersTest, AlternatingFailuresNeverStop) {
    prepare(60);
    // One worker's worth of order: every even file fails, every odd one succeeds, in queue order.
    std::mutex order;
    auto summary = run([&](const TreeFileJob& job, auto&&...) {
        std::lock_guard lock(order);  // so "alternating" holds across the workers too
        // Takes the index back out of the name: "f08" gives "08", read as decimal 8.
        int n = std::stoi(job.relative_path.substr(1));
        return n % 2 == 0 ? failed("odd one out") : ok(1);
    });
    // All 30 failures are counted, but the list keeps only 20 of them. The two numbers agree only
    // up to that limit, as in the test above.
    EXPECT_EQ(summary.failure_count, 30u);
    EXPECT_EQ(summary.failures.size(), 20u);
    EXPECT_EQ(summary.files, 30u);
}

TEST_F(TreeWorkersTest, CancelAndAbnormalEnds) {
    // Cancelled mid-way: the file in hand fails with the cancel text and is not booked.
    prepare(40);
    std::atomic<int> calls{0};
    auto summary = run([&](const TreeFileJob&, auto&&...) {
        // Exactly one call sees 10 and sets the flag. Calls that look at cancel later than that
        // end as cancelled too.
        if (++calls == 10) {
            cancel = true;
            return TransferResult(
                std::unexpected(TransferError{"Transfer cancelled", 0, false, true}));
        }
        return cancel ? TransferResult(
                            std::unexpected(TransferError{"Transfer cancelled", 0, false, true}))
                      : ok(1);
    });
    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(summary.failure_count, 0u);
    // Nine calls began before the tenth, and up to three of them may still be in hand and see the
    // flag, so at least 9 - 3 = 6 succeed.
    EXPECT_GE(summary.files, 6u);
    EXPECT_LT(summary.files + 0, 40u);
    EXPECT_LE(calls.load(), 10 + 3) << "no job is taken after the flag is seen";

    // Set before the start: no job is taken at all.
    TreeWorkersTest::state.queue.clear();
    // A separate state with its own queue and tracker, sharing only the cancel flag, which is
    // still set from the part above.
    TreeTransferState fresh;
    fresh.local_root = "/l";
    fresh.remote_root = "/r";
    fresh.tracker = std::make_shared<TreeProgressTracker>(sink, 1, Direction::Upload, "t", 5, 5);
    fresh.cancel = SessionStop{&cancel, {}};
    for (int i = 0; i < 5; ++i) fresh.queue.push_back(named(fmt::format("g{}", i)));
    int taken = 0;
    run_tree_workers(fresh, 5, [&](auto&&...) {
        ++taken;
        return ok(1);
    });
    EXPECT_EQ(taken, 0);
    // An untouched queue still reports as cancelled, so the caller can tell it from a tree that
    // had nothing to copy.
    EXPECT_TRUE(finish_tree_summary(fresh, 0).cancelled);
}

TEST_F(TreeWorkersTest, ThrowingEngineAndBadNamesAreBookedFailures) {
    // Sets up the roots and the tracker with an empty queue. The jobs are added by hand below, so
    // the job count has to be set again afterwards.
    prepare(0);
    for (const char* rel : {"ok1", "boom", "sub/a\\b", "c:d", "ok2", "sub/../x"})
        state.queue.push_back(named(rel));
    jobs = state.queue.size();
    std::atomic<int> engine_calls{0};
    auto summary = run([&](const TreeFileJob& job, auto&&...) -> TransferResult {
        ++engine_calls;
        // The exception must stay inside the worker, as one leaving a thread would end the
        // program. Its what() text becomes the reason for that file and the remaining files go on.
        if (job.relative_path == "boom") throw std::runtime_error("worker fell over");
        return ok(5);
    });
    EXPECT_EQ(summary.files, 2u);
    // "ok1", "boom" and "ok2" reach the engine. The other three names are refused when the local
    // path is built, and each is booked with its full relative path in the reason.
    EXPECT_EQ(engine_calls.load(), 3) << "refused names never reach the engine";
    // One throw and three refusals. Four in total can't reach five in a row in any order, so the
    // stop rule never cuts this run short.
    ASSERT_EQ(summary.failure_count, 4u);
    std::set<std::pair<std::string, std::string>> got;
    for (auto& f : summary.failures) got.emplace(f.path, f.reason);
    EXPECT_TRUE(got.count({"boom", "worker fell over"}));
    EXPECT_TRUE(got.count({"sub/a\\b", "invalid path: sub/a\\b"}));
    EXPECT_TRUE(got.count({"c:d", "invalid path: c:d"}));
    EXPECT_TRUE(got.count({"sub/../x", "invalid path: sub/../x"}));
}

// Real trees through sftp-server: "remote" is a folder of this machine.
constexpr const char* SFTP_SERVER = "/usr/lib/openssh/sftp-server";

void write_file(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
}
// A file that can't be opened reads as an empty string, so a missing file shows up as different
// content and not as an error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Every file and folder below root (links listed as "->"), with each file's bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // The key is relative to root, so trees in different places can be compared with ==.
        // Folders get a trailing slash, which keeps a folder from matching a file of the same
        // name.
        auto rel = it->path().lexically_relative(root).string();
        // Must be asked first: is_directory and file_size follow links, so a link to a folder
        // would otherwise be listed as a folder.
        if (it->is_symlink())
            out[rel] = "->";
        else if (it->is_directory())
            out[rel + "/"] = "";
        else
            out[rel] = fmt::format("{} bytes, hash {}", fs::file_size(it->path()),
                                   std::hash<std::string>{}(read_file(it->path())));
    }
    return out;
}

// Each test gets a fresh folder with "local" and "remote" in it and a registered session whose
// channels talk to sftp-server processes. Both sides are on this machine, so results are checked
// directly on disk.
class TreeServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from here with dir still empty, which TearDown checks before removing
        // anything.
        if (!fs::exists(SFTP_SERVER)) GTEST_SKIP() << SFTP_SERVER << " is not installed";
        // The process id and the test's name keep parallel runs out of each other's folders.
        dir = fs::temp_directory_path() /
              fmt::format("zorva-tree-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "local");
        fs::create_directories(dir / "remote");
        StreamOpener opener = []() -> SftpResult<std::unique_ptr<ByteStream>> {
            auto s = spawn_process_stream({SFTP_SERVER, "-d", "/"});
            if (!s) return std::unexpected(SftpError::Start{s.error()});
            return std::unique_ptr<ByteStream>(std::move(*s));
        };
        auto started = start_session({}, opener);
        ASSERT_TRUE(started) << started.error().text();
        id = register_session(sessions, std::move(*started)).session_id;
        // The tests reach into the live session through this share, to set its cancel flag and to
        // look at its idle channels.
        entry = *sessions.find(id);
    }
    void TearDown() override {
        entry.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }
    // A tree with nested and empty folders, a file of several requests, an empty file, and a
    // link to a folder and one to a file, which are left out.
    void make_tree(const fs::path& root) {
        fs::create_directories(root / "a" / "b" / "c");
        fs::create_directories(root / "empty");
        fs::create_directories(root / "a" / "also-empty");
        std::string big(3 * 261120 + 17, '\0');
        // The pattern repeats every 251 bytes and 261120 leaves a remainder of 80 by 251, so a
        // block of that size written in the wrong place changes the content and its hash.
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
        write_file(root / "big.bin", big);
        write_file(root / "zero", "");
        for (int i = 0; i < 12; ++i)
            write_file(root / "a" / "b" / fmt::format("f{}", i), fmt::format("file {}", i));
        write_file(root / "a" / "b" / "c" / "deep.txt", "deep");
        fs::create_directory_symlink(root / "a", root / "link-to-dir");
        fs::create_symlink(root / "zero", root / "a" / "link-to-file");
        // Ten days back, so a copy that merely got the current time can't pass the time check. It
        // comes after the write, which would reset it.
        fs::last_write_time(root / "a" / "b" / "c" / "deep.txt",
                            fs::file_time_type::clock::now() - 24h * 10);
    }
    fs::path dir;
    SftpSessions sessions;
    std::uint64_t id = 0;
    SessionShare entry;
    RecordingSink sink;
};

TEST_F(TreeServerTest, TreeUpAndDownAgain) {
    const auto source = dir / "local" / "site";
    make_tree(source);
    auto up = sftp_upload_dir(sink, sessions, id, source.string() + "/", (dir / "remote").string());
    ASSERT_TRUE(up) << up.error();
    EXPECT_EQ(up->files, 15u);
    // f0 to f9 hold 6 bytes each and f10 and f11 hold 7, "deep" adds 4 and the empty file nothing:
    // 783377 + 60 + 14 + 4 = 783455.
    EXPECT_EQ(up->bytes, 3 * 261120 + 17 + 10 * 6 + 2 * 7 + 4);
    for (auto& f : up->failures) ADD_FAILURE() << f.path << ": " << f.reason;
    EXPECT_EQ(up->skipped_symlinks, 2u);
    EXPECT_EQ(up->failure_count, 0u);
    EXPECT_FALSE(up->cancelled);
    auto want = tree_of(source);
    std::erase_if(want, [](auto& kv) { return kv.second == "->"; });
    EXPECT_EQ(tree_of(dir / "remote" / "site"), want) << "links are left out, all else is equal";
    // Compares whole seconds only. If stat fails the zeroed struct gives 0, which differs from the
    // source's time.
    auto mtime = [](const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mtime;
    };
    EXPECT_EQ(mtime(dir / "remote" / "site" / "a" / "b" / "c" / "deep.txt"),
              mtime(source / "a" / "b" / "c" / "deep.txt"));

    auto events = sink.taken();
    // A lower bound, since byte progress within a file can add more events. Finished files are
    // never held back, so their 15 are certain.
    ASSERT_GE(events.size(), 2u + 15u) << "start, one per file, end";
    EXPECT_EQ(events.front()["filesDone"], 0);
    EXPECT_EQ(events.front()["done"], false);
    EXPECT_EQ(events.back()["done"], true);
    EXPECT_EQ(events.back()["filesDone"], 15);
    EXPECT_EQ(events.back()["rootName"], "site");
    EXPECT_EQ(events.back()["direction"], "upload");
    EXPECT_LE(entry->idle_channels.size(), 4u);

    // Down again, named by the remote folder with its trailing slashes dropped.
    fs::create_directories(dir / "back");
    auto down = sftp_download_dir(sink, sessions, id, (dir / "remote" / "site").string() + "///",
                                  (dir / "back").string());
    ASSERT_TRUE(down) << down.error();
    EXPECT_EQ(down->files, 15u);
    EXPECT_EQ(down->failure_count, 0u);
    EXPECT_EQ(tree_of(dir / "back" / "site"), want);
    EXPECT_EQ(mtime(dir / "back" / "site" / "a" / "b" / "c" / "deep.txt"),
              mtime(source / "a" / "b" / "c" / "deep.txt"));

    // A remote tree with links of its own: counted, not copied.
    fs::create_directory_symlink(dir / "remote" / "site" / "a", dir / "remote" / "site" / "rl");
    fs::remove_all(dir / "back");
    fs::create_directories(dir / "back");
    down = sftp_download_dir(sink, sessions, id, (dir / "remote" / "site").string(),
                             (dir / "back").string());
    ASSERT_TRUE(down) << down.error();
    EXPECT_EQ(down->skipped_symlinks, 1u);
    // symlink_status looks at the entry itself, so even a link pointing nowhere would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "back" / "site" / "rl")));

    // Onto an existing remote copy: merged, files replaced.
    write_file(source / "zero", "now with bytes");
    up = sftp_upload_dir(sink, sessions, id, source.string(), (dir / "remote").string());
    ASSERT_TRUE(up) << up.error();
    EXPECT_EQ(read_file(dir / "remote" / "site" / "zero"), "now with bytes");
}

TEST_F(TreeServerTest, PreparationFailures) {
    const auto source = dir / "local" / "site";
    make_tree(source);
    struct Case {
        std::function<TextResult<TransferSummary>()> run;
        std::string want;
    };
    // Serves two cases: the upload can't make its folder where this file stands, and the download
    // finds a plain file where it needs a folder.
    write_file(dir / "remote" / "site", "a file in the way");
    // Each case fails at a different point of the preparation, and the expected text shows which
    // check came first. "/x/a:b" gets the name error and not a missing-folder one, so the name is
    // judged before the remote tree is read.
    const Case cases[] = {
        {[&] { return sftp_upload_dir(sink, sessions, id, "", dir.string()); },
         "could not determine the folder name"},
        {[&] { return sftp_upload_dir(sink, sessions, id, "/", dir.string()); },
         "could not determine the folder name"},
        {[&] { return sftp_download_dir(sink, sessions, id, "///", dir.string()); },
         "could not determine the folder name"},
        {[&] { return sftp_upload_dir(sink, sessions, 99, source.string(), dir.string()); },
         "unknown sftp session 99"},
        {[&] {
             return sftp_upload_dir(sink, sessions, id, source.string(), (dir / "remote").string());
         },
         "could not create directory " + (dir / "remote" / "site").string()},
        {[&] {
             return sftp_upload_dir(sink, sessions, id, (source / "zero").string(), dir.string());
         },
         "Not a directory"},
        {[&] {
             return sftp_download_dir(sink, sessions, id, (dir / "remote" / "site").string(),
                                      dir.string());
         },
         "sftp error: No such file: No such file"},
        {[&] { return sftp_download_dir(sink, sessions, id, "/x/a:b", dir.string()); },
         "invalid path: a:b"},
    };
    for (const auto& c : cases) {
        auto r = c.run();
        ASSERT_FALSE(r) << c.want;
        EXPECT_EQ(r.error(), c.want);
    }
    // The start event goes out only once names, listing and folders have all succeeded.
    EXPECT_TRUE(sink.taken().empty()) << "no progress before the transfer starts";
    EXPECT_FALSE(fs::exists(dir / "zero")) << "a file is not a folder to copy";
}

// A remote folder whose name is no local name fails the download before it or anything below
// it is made; a file with such a name fails alone.
TEST_F(TreeServerTest, RemoteNamesThatAreNoLocalNames) {
    const auto remote = dir / "remote" / "src";
    fs::create_directories(remote / "ok");
    write_file(remote / "ok" / "x", "x");
    // Both names are ordinary on the server's side, but the colon and the backslash are refused by
    // the local-name rule.
    write_file(remote / "we:ird", "w");
    write_file(remote / "back\\slash", "b");
    fs::create_directories(dir / "back");
    auto down = sftp_download_dir(sink, sessions, id, remote.string(), (dir / "back").string());
    ASSERT_TRUE(down) << down.error();
    EXPECT_EQ(down->files, 1u);
    EXPECT_EQ(down->failure_count, 2u);
    std::set<std::string> reasons;
    for (auto& f : down->failures) reasons.insert(f.reason);
    EXPECT_EQ(reasons,
              (std::set<std::string>{"invalid path: we:ird", "invalid path: back\\slash"}));
    // The refused files leave nothing behind locally, not even under a changed name.
    EXPECT_EQ(tree_of(dir / "back" / "src"),
              (std::map<std::string, std::string>{{"ok/", ""}, {"ok/x", tree_of(remote)["ok/x"]}}));

    fs::create_directories(remote / "bad:dir" / "below");
    fs::remove_all(dir / "back");
    fs::create_directories(dir / "back");
    down = sftp_download_dir(sink, sessions, id, remote.string(), (dir / "back").string());
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), "invalid path: bad:dir");
    // Searches the full path, so neither the temporary folder nor this test's name, which is part
    // of it, may contain "bad".
    for (auto& e : fs::recursive_directory_iterator(dir / "back"))
        EXPECT_EQ(e.path().string().find("bad"), std::string::npos) << e.path();
}

// A FIFO and a socket in a local tree are no files: left out and counted beside the links, and
// the rest of the tree is copied.
TEST_F(TreeServerTest, SpecialFilesOfALocalTreeAreSkippedAndCounted) {
    const auto source = dir / "local" / "odd";
    fs::create_directories(source / "sub");
    write_file(source / "sub" / "real", "bytes");
    // Opening a FIFO to read blocks until a writer comes, so an upload that tried to copy it would
    // hang.
    ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto sock_path = (source / "sub" / "sock").string();
    // sun_path is a small fixed array. Strictly less leaves room for the closing NUL, which the
    // zeroed struct supplies; a long temporary path fails here instead of overrunning it.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
    // bind creates the socket's entry in the tree; no listening is needed for the walk to meet it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    fs::create_symlink(source / "sub" / "real", source / "link");

    auto up = sftp_upload_dir(sink, sessions, id, source.string(), (dir / "remote").string());
    ::close(sock);
    ASSERT_TRUE(up) << up.error();
    EXPECT_EQ(up->files, 1u);
    // The pipe and the socket. The link is counted apart from them, in skipped_symlinks.
    EXPECT_EQ(up->skipped_special, 2u);
    EXPECT_EQ(up->skipped_symlinks, 1u);
    for (auto& f : up->failures) ADD_FAILURE() << f.path << ": " << f.reason;
    std::set<std::string> copied;
    for (auto& e : fs::recursive_directory_iterator(dir / "remote" / "odd"))
        copied.insert(e.path().lexically_relative(dir / "remote" / "odd").string());
    EXPECT_EQ(copied, (std::set<std::string>{"sub", "sub/real"}));
    EXPECT_EQ(read_file(dir / "remote" / "odd" / "sub" / "real"), "bytes");
}

TEST_F(TreeServerTest, CancelBeforeAndDuringATree) {
    const auto source = dir / "local" / "many";
    fs::create_directories(source / "sub");
    for (int i = 0; i < 40; ++i)
        write_file(source / fmt::format("f{}", i), std::string(200000, 'x'));
    // Set before the start: folders are still made, no file moves, two events.
    entry->cancel = true;
    auto up = sftp_upload_dir(sink, sessions, id, source.string(), (dir / "remote").string());
    // A cancelled tree is still a successful call; the summary's flag carries the news, not an
    // error.
    ASSERT_TRUE(up) << up.error();
    EXPECT_TRUE(up->cancelled);
    EXPECT_EQ(up->files, 0u);
    EXPECT_EQ(up->failure_count, 0u);
    EXPECT_TRUE(fs::is_directory(dir / "remote" / "many" / "sub"));
    // The start event and the closing one.
    EXPECT_EQ(sink.taken().size(), 2u);

    // Set by the page while files move: those in hand end without a trace, the rest never start.
    entry->cancel = false;
    // Touched without the lock, which is fine here because no transfer is running between the
    // calls.
    sink.events.clear();
    sink.on_event = [&](const Json& e) {
        // A finished file is always reported, so an event with exactly 5 is sure to come. Further
        // events with 5 just set the flag again.
        if (e["filesDone"].get<std::uint64_t>() == 5) entry->cancel = true;
    };
    // Removes what the first part made, so the files counted below come from this run alone.
    fs::remove_all(dir / "remote" / "many");
    up = sftp_upload_dir(sink, sessions, id, source.string(), (dir / "remote").string());
    ASSERT_TRUE(up) << up.error();
    EXPECT_TRUE(up->cancelled);
    EXPECT_EQ(up->failure_count, 0u) << "a cancelled file is not a failure";
    EXPECT_GE(up->files, 5u);
    // Five finished when the flag was set, plus at most one in hand for each of the other three
    // workers.
    EXPECT_LE(up->files, 8u) << "only the files already in hand may still finish";
    std::size_t copied = 0;
    for (auto& e : fs::directory_iterator(dir / "remote" / "many")) {
        // A file broken off midway must leave no partial copy under its temporary name.
        EXPECT_FALSE(e.path().string().ends_with(".zorva-part")) << e.path();
        if (e.is_regular_file()) ++copied;
    }
    // Each file on disk is one the summary counted, so a cancelled file does not appear under its
    // final name either.
    EXPECT_EQ(copied, up->files);

    // The command's stop while files move ends the tree the same way.
    entry->cancel = false;
    sink.events.clear();
    // The session's own flag is false again here, so only this token can end the tree, and the
    // summary must still say cancelled.
    std::stop_source stop;
    sink.on_event = [&](const Json& e) {
        if (e["filesDone"].get<std::uint64_t>() == 5) stop.request_stop();
    };
    fs::remove_all(dir / "remote" / "many");
    up = sftp_upload_dir(sink, sessions, id, source.string(), (dir / "remote").string(),
                         stop.get_token());
    ASSERT_TRUE(up) << up.error();
    EXPECT_TRUE(up->cancelled);
    EXPECT_EQ(up->failure_count, 0u);
    EXPECT_GE(up->files, 5u);
    EXPECT_LE(up->files, 8u);
}

}  // namespace
}  // namespace zorva::sftp
