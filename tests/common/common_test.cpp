#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "common/base64.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/ordinary_user.hpp"
#include "common/special_nodes.hpp"
#include "common/task_group.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "common/waker.hpp"

using namespace zorva;

TEST(Base64, RoundTripsEveryByteAndLength) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        auto s = all.substr(0, n);
        EXPECT_EQ(base64_decode(base64_encode(s)), s);
    }
    EXPECT_EQ(base64_encode("hi"), "aGk=");
    EXPECT_EQ(base64_encode(""), "");
}

TEST(Base64, RefusesNonCanonicalText) {
    for (const char* bad :
         {"aGk", "aGl=", "aG==", "a===", "aGk=aGk=", "aG k=", "aGk=\n", "aGk-", "=aGk"})
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  web \t", "web"},
        {"\xE3\x80\x80name\xC2\xA0", "name"},  // ideographic space, no-break space
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},    // zero-width space is not White_Space
        {"\n\r\v\f", ""},
        {"\xC2\x85x\xE2\x80\xA8", "x"},
        {"\xFF ", "\xFF"},  // invalid bytes are kept
    };
    for (auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, LossyDecodingAndCounting) {
    EXPECT_EQ(utf8_lossy("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");  // truncated sequence: one replacement
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));        // surrogate
    EXPECT_EQ(count_code_points("h\xC3\xA9llo\xF0\x9F\x98\x80"), 6u);
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
}

TEST(Text, SplitsLinesWithTheCallersRuleForCarriageReturns) {
    using V = std::vector<std::string_view>;
    struct Case {
        std::string_view in;
        V dropped, kept, all;
    } cases[] = {
        {"", {}, {}, {}},
        {"a\nb", {"a", "b"}, {"a", "b"}, {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}, {"a", "b"}, {"a\r", "b\r"}},
        {"a\r\n\nb\r", {"a", "", "b"}, {"a", "", "b\r"}, {"a\r", "", "b\r"}},
        {"\n", {""}, {""}, {""}},
        {"a\r\r\n", {"a\r"}, {"a\r"}, {"a\r\r"}},  // one CR only
    };
    for (auto& c : cases) {
        EXPECT_EQ(split_lines(c.in), c.dropped) << c.in;
        EXPECT_EQ(split_lines(c.in, LastLineCr::Keep), c.kept) << c.in;
        EXPECT_EQ(split_lines(c.in, LastLineCr::KeepAll), c.all) << c.in;
    }
}

TEST(Time, FormatsAndParsesUtc) {
    EXPECT_EQ(format_utc(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(format_utc(1700000000), "2023-11-14T22:13:20Z");
    EXPECT_EQ(parse_utc("2023-11-14T22:13:20Z"), 1700000000);
    for (const char* bad :
         {"2023-02-30T00:00:00Z", "2023-11-14 22:13:20Z", "2023-11-14T22:13:20", ""})
        EXPECT_FALSE(parse_utc(bad).has_value()) << bad;
}

TEST(Json, DumpReplacesInvalidUtf8AndNonFinite) {
    Json j = {{"b", "x\xFF"}, {"a", finite_or_null(NAN)}};
    EXPECT_EQ(dump_json(j), "{\"b\":\"x\xEF\xBF\xBD\",\"a\":null}");
}

TEST(Json, OutsideTextsOverTheNestingOrSizeBoundAreRefusedBeforeParsing) {
    auto nest = [](std::size_t n, char open, char close) {
        return std::string(n, open) + std::string(n, close);
    };
    std::string deep_objects;
    for (int i = 0; i < 100000; ++i) deep_objects += R"({"a":)";
    struct Case {
        std::string text;
        bool refused;
    } cases[] = {
        {nest(MAX_JSON_DEPTH, '[', ']'), false},
        {nest(MAX_JSON_DEPTH + 1, '[', ']'), true},
        {nest(100000, '[', ']'), true},
        {deep_objects, true},  // unterminated: the bound is met before the parser's verdict
        {"[" + nest(MAX_JSON_DEPTH, '{', '}') + "]", true},
        // Brackets inside strings, escaped quotes included, are text.
        {R"({"a":")" + std::string(1000, '[') + R"("})", false},
        {R"({"a":"\"[[[[\\",)" + std::string("\"b\":") + nest(MAX_JSON_DEPTH - 1, '[', ']') + "}",
         false},
        // Closing brackets do not give back depth that was never taken.
        {std::string(1000, ']') + nest(MAX_JSON_DEPTH + 1, '[', ']'), true},
    };
    for (const auto& c : cases) {
        auto refusal = outside_json_refusal(c.text);
        EXPECT_EQ(refusal.has_value(), c.refused) << c.text.substr(0, 80);
        if (refusal) {
            EXPECT_EQ(*refusal, "the call nests more than 64 levels");
        }
    }
    EXPECT_FALSE(outside_json_refusal(std::string(1000, ' '), 1000));
    EXPECT_EQ(outside_json_refusal(std::string(1001, ' '), 1000),
              "the call is 1001 bytes, more than the limit of 1000");
}

#include <memory>
#include <stdexcept>

#include "common/session_registry.hpp"

TEST(SessionRegistry, IdsAreNeverReusedAndPoisoningEmptiesIt) {
    SessionRegistry<std::shared_ptr<int>> reg;
    EXPECT_EQ(reg.insert(std::make_shared<int>(1)), 1u);
    EXPECT_EQ(reg.insert(std::make_shared<int>(2)), 2u);
    EXPECT_TRUE(reg.remove(2).has_value());
    EXPECT_FALSE(reg.remove(2).has_value());
    EXPECT_EQ(reg.insert(std::make_shared<int>(3)), 3u);
    EXPECT_EQ(**reg.get(3), 3);
    EXPECT_FALSE(reg.get(42).has_value());

    EXPECT_THROW(reg.visit(1, [](auto&) { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_TRUE(reg.poisoned());
    auto kept = std::make_shared<int>(4);
    EXPECT_EQ(reg.insert(kept), 4u);  // still issues an id, drops the value
    EXPECT_EQ(kept.use_count(), 1);
    EXPECT_FALSE(reg.get(1).has_value());
    EXPECT_FALSE(reg.remove(1).has_value());
}

TEST(Waker, KeepsAWakeUpGivenBeforeTheWaitAndCountsSeveralAsOne) {
    Waker w;
    ASSERT_TRUE(w.valid());
    auto soon = [] { return Waker::Clock::now() + std::chrono::milliseconds(20); };
    EXPECT_FALSE(w.wait_until(soon()));  // nothing pending: times out
    w.wake();
    w.wake();
    EXPECT_TRUE(w.wait_until(Waker::Clock::now() + std::chrono::hours(1)));
    EXPECT_FALSE(w.wait_until(soon()));  // both were consumed by the one wait

    std::thread other([&] { w.wake(); });
    EXPECT_TRUE(w.wait_until(Waker::Clock::now() + std::chrono::hours(1)));
    other.join();
}

TEST(TaskGroup, BodiesGetAStopThatTheGroupAndTheirOwnSourceRequest) {
    auto forever = TaskGroup::Clock::time_point::max();
    TaskGroup group;
    std::atomic<int> stopped{0};
    auto wait_for_stop = [&](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        cv.wait(lock, stop, [] { return false; });
        ++stopped;
    };
    auto one = group.spawn(wait_for_stop);
    group.spawn(wait_for_stop);
    one.request_stop();  // this task alone
    while (group.running() > 1) std::this_thread::yield();
    EXPECT_EQ(stopped.load(), 1);
    group.request_stop();
    EXPECT_TRUE(group.wait_until(forever));
    EXPECT_EQ(stopped.load(), 2);
    // A task started after the stop still runs, with its stop already requested, so a caller
    // waiting for its answer gets one.
    std::atomic<bool> saw_stop{false};
    group.spawn([&](std::stop_token stop) { saw_stop = stop.stop_requested(); });
    EXPECT_TRUE(group.wait_until(forever));
    EXPECT_TRUE(saw_stop.load());
}

TEST(TaskGroup, OwnerGoingStopsAndJoinsEvenFromOneOfItsOwnTasks) {
    std::atomic<bool> ended{false};
    {
        TaskGroup group;
        group.spawn([&](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::yield();
            ended = true;
        });
    }
    EXPECT_TRUE(ended.load());  // joined before the destructor returned

    // The last owner of a group may be one of its tasks (a pump holding its registry).
    auto group = std::make_shared<TaskGroup>();
    std::atomic<bool> done{false};
    std::mutex m;
    std::unique_lock hold(m);
    group->spawn([&, g = group](std::stop_token) mutable {
        {
            std::lock_guard wait_for_release(m);
            g.reset();  // destroys the group here, on its own task
        }
        done = true;
    });
    group.reset();
    hold.unlock();
    while (!done.load()) std::this_thread::yield();
}

TEST(ExitSequence, EndsWithinTheBoundWhateverATaskDoesAndRunsTheSteps) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a bare fork
    EXPECT_EXIT(
        {
            TaskGroup group;
            // A task that ignores its stop and never ends.
            group.spawn([](std::stop_token) {
                std::mutex m;
                std::condition_variable cv;
                std::unique_lock lock(m);
                cv.wait(lock, [] { return false; });
            });
            add_exit_step("note", [](TaskGroup::Clock::time_point deadline) {
                std::fprintf(stderr, "step ran with %s\n",
                             deadline > TaskGroup::Clock::now() ? "time left" : "no time");
            });
            exit_process(3, std::chrono::milliseconds(200));
        },
        ::testing::ExitedWithCode(3), "step ran with time left");
}

namespace {

namespace fs = std::filesystem;

struct ScratchDir {
    fs::path path;
    ScratchDir() {
        std::string tmpl = (fs::temp_directory_path() / "zorva-files-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path = tmpl;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(path)) out.insert(e.path().filename());
        return out;
    }
};

// 0 for a save that succeeded, else the system's error number.
int err_of(const SaveResult& r) {
    return r ? 0 : r.error().err;
}
// "saved", else the failure's text.
std::string outcome(const SaveResult& r) {
    return r ? "saved" : r.error().text();
}

void put(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(AtomicSave, EachChoiceOntoAnAbsentOrExistingNameLeavesNoFileOfItsOwn) {
    struct Case {
        const char* name;
        bool existing;
        SaveChoices choices;
        int err;
        const char* after;  // the target's text afterwards
    };
    const Case cases[] = {
        {"new name", false, {.sync = false, .replace = true}, 0, "new"},
        {"new name, no replace", false, {.sync = true, .replace = false}, 0, "new"},
        {"replaces", true, {.sync = true, .replace = true}, 0, "new"},
        {"refuses to replace", true, {.sync = false, .replace = false}, EEXIST, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const auto target = dir.path / "report.html";
        if (c.existing) put(target, "old");
        EXPECT_EQ(err_of(save_file(target, "new", c.choices)), c.err);
        EXPECT_EQ(read(target), c.after);
        EXPECT_EQ(dir.names(), std::set<std::string>{"report.html"});
    }

    ScratchDir dir;
    EXPECT_EQ(err_of(save_file(dir.path / "missing" / "report.html", "new", {})), ENOENT);
    EXPECT_TRUE(dir.names().empty());
}

TEST(AtomicSave, GivesTheModeAskedForAndOtherwiseTheUmasksDefault) {
    ScratchDir dir;
    const auto target = dir.path / "f";
    ASSERT_TRUE(save_file(target, "x", {}, 0640));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));
    // A synced save keeps a file's rights even when they do not let its owner read it.
    ASSERT_TRUE(save_file(target, "w", {.sync = true}, 0200));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0200));

    const mode_t mask = ::umask(022);
    ASSERT_TRUE(save_file(target, "y", {}));
    ::umask(mask);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0644));
}

TEST(AtomicSave, PlacingAWrittenFileLeavesItToTheCallerWhenTheNameIsTaken) {
    ScratchDir dir;
    const auto partial = dir.path / "dump.gz.part", target = dir.path / "dump.gz";
    put(partial, "whole");
    put(target, "earlier");
    EXPECT_EQ(err_of(place_file(partial, target, {.sync = true, .replace = false})), EEXIST);
    EXPECT_EQ(read(target), "earlier");
    EXPECT_EQ(read(partial), "whole");

    EXPECT_TRUE(place_file(partial, target, {.sync = false, .replace = true}));
    EXPECT_EQ(read(target), "whole");
    EXPECT_EQ(dir.names(), std::set<std::string>{"dump.gz"});
}

// A name that holds a device, a FIFO, a socket or a folder, or a link to one, is never replaced
// by a save or a placement (run as root, a rename over a link's target replaced the machine's
// /dev/zero): the refusal, the node as it was, and no file of the save's own left beside it.
TEST(AtomicSave, NeverReplacesWhatIsNotARegularFile) {
    ScratchDir dir;
    zorva::testing::SpecialNodes nodes(dir.path);
    const auto partial = (dir.path / "done.part").string();
    const std::string refused = "not a regular file";
    for (std::size_t i = 0; i < nodes.all().size(); ++i) {
        const auto& n = nodes.all()[i];
        SCOPED_TRACE(n.what);
        EXPECT_EQ(outcome(save_file(n.path, "new", {.sync = true, .replace = true})), refused);
        EXPECT_EQ(outcome(save_user_file(n.path, "new")), refused);
        put(partial, "whole");
        EXPECT_EQ(outcome(place_file(partial, n.path, {.sync = false, .replace = true})), refused);
        EXPECT_EQ(err_of(place_file(partial, n.path, {.sync = false, .replace = false})), EEXIST);
        EXPECT_EQ(read(partial), "whole") << "the caller's file is left to it";
        fs::remove(partial);
        EXPECT_EQ(nodes.changed(i), "");
        EXPECT_EQ(dir.names(), nodes.names_made());
    }
    if (!nodes.devices_made()) GTEST_SKIP() << "mknod is not permitted here: no device nodes";
}

// The new file's name is short and its own, so a target of the longest legal name is saved; a
// user's save writes through a link to a file and keeps the file's rights.
TEST(AtomicSave, TakesTheLongestNameAndWritesThroughALink) {
    ScratchDir dir;
    const auto longest = dir.path / std::string(NAME_MAX, 'r');
    ASSERT_EQ(outcome(save_file(longest, "first", {.sync = true, .replace = true})), "saved");
    ASSERT_EQ(outcome(save_user_file(longest, "second")), "saved");
    EXPECT_EQ(read(longest), "second");
    EXPECT_EQ(dir.names(), std::set<std::string>{longest.filename()});

    fs::create_directory(dir.path / "real");
    put(dir.path / "real" / "r.html", "old");
    fs::permissions(dir.path / "real" / "r.html", fs::perms(0604));
    fs::create_symlink("real/r.html", dir.path / "link.html");
    ASSERT_TRUE(save_user_file(dir.path / "link.html", "new"));
    EXPECT_TRUE(fs::is_symlink(dir.path / "link.html"));
    EXPECT_EQ(read(dir.path / "real" / "r.html"), "new");
    EXPECT_EQ(fs::status(dir.path / "real" / "r.html").permissions(), fs::perms(0604));

    EXPECT_EQ(err_of(save_user_file("", "x")), ENOENT);
    EXPECT_EQ(err_of(save_user_file(std::string("a\0b", 3), "x")), EINVAL);
}

// A save refuses a file its user may not write, as an in-place write (the shell's ">") would, and
// leaves it whole with its rights; so does a save through a link to it, and one of a writable file
// in a folder the user may not write, where the new file cannot be made. A placement replaces a
// read-only file, as the rename it is does. Root writes any file: this runs as an ordinary user.
TEST(AtomicSave, RefusesAFileTheUserMayNotWrite) {
    ScratchDir dir;
    zorva::testing::OrdinaryUser user;
    const auto home = dir.path / "home";
    fs::create_directory(home);
    user.give(home);
    const auto partial = home / "done.part";
    struct Case {
        const char* name;
        mode_t mode;  // of the file there before
        std::function<SaveResult(const fs::path&)> save;
        int err;
    };
    const Case cases[] = {
        {"save of a read-only file", 0444,
         [](const fs::path& p) { return save_file(p, "new", {.sync = true, .replace = true}); },
         EACCES},
        {"user's save of a read-only file", 0444,
         [](const fs::path& p) { return save_user_file(p, "new"); }, EACCES},
        {"user's save of a file only others may write", 0466,
         [](const fs::path& p) { return save_user_file(p, "new"); }, EACCES},
        {"user's save of a writable file", 0644,
         [](const fs::path& p) { return save_user_file(p, "new"); }, 0},
        {"placement over a read-only file", 0444,
         [&](const fs::path& p) {
             put(partial, "new");
             return place_file(partial, p, {.sync = true, .replace = true});
         },
         0},
    };
    user.run([&] {
        const auto target = home / "export.csv";
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            put(target, "old");
            fs::permissions(target, fs::perms(c.mode));
            EXPECT_EQ(err_of(c.save(target)), c.err);
            EXPECT_EQ(read(target), c.err ? "old" : "new");
            if (c.err) {
                EXPECT_EQ(fs::status(target).permissions(), fs::perms(c.mode));
            }
            std::set<std::string> names;
            for (const auto& e : fs::directory_iterator(home)) names.insert(e.path().filename());
            EXPECT_EQ(names, std::set<std::string>{"export.csv"});
            fs::remove(target);
        }

        put(home / "kept.html", "old");
        fs::permissions(home / "kept.html", fs::perms(0444));
        fs::create_symlink("kept.html", home / "link.html");
        EXPECT_EQ(err_of(save_user_file(home / "link.html", "new")), EACCES);
        EXPECT_TRUE(fs::is_symlink(home / "link.html"));
        EXPECT_EQ(read(home / "kept.html"), "old");

        fs::create_directory(home / "locked");
        put(home / "locked" / "r.html", "old");
        fs::permissions(home / "locked", fs::perms(0555));
        EXPECT_EQ(err_of(save_user_file(home / "locked" / "r.html", "new")), EACCES);
        EXPECT_EQ(read(home / "locked" / "r.html"), "old");
        fs::permissions(home / "locked", fs::perms(0755));
    });
}

// The link is followed by the kernel, under its rules: where links in shared sticky folders are
// protected, another user's link there is not followed to replace the file it names.
TEST(AtomicSave, FollowsALinkOnlyWhereTheKernelWould) {
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int protected_links = 0;
    if (::geteuid() != 0 || !(setting >> protected_links) || protected_links != 1)
        GTEST_SKIP() << "needs root and fs.protected_symlinks = 1";
    ScratchDir dir;
    put(dir.path / "victim", "precious");
    fs::create_directory(dir.path / "shared");
    fs::permissions(dir.path / "shared", fs::perms(01777));
    fs::create_symlink(dir.path / "victim", dir.path / "shared" / "export.csv");
    ASSERT_EQ(::lchown((dir.path / "shared" / "export.csv").c_str(), 65534, 65534), 0);
    EXPECT_EQ(err_of(save_user_file(dir.path / "shared" / "export.csv", "rows")), EACCES);
    EXPECT_EQ(read(dir.path / "victim"), "precious");
    EXPECT_TRUE(fs::is_symlink(dir.path / "shared" / "export.csv"));
}

// The rights are the file's before its first byte is written: a private file is never readable
// by others while it is written, whatever the umask.
TEST(AtomicSave, TheNewFileHasItsRightsBeforeTheFirstByte) {
    ScratchDir dir;
    struct Umask {
        mode_t old = ::umask(022);
        ~Umask() { ::umask(old); }
    } umask_022;
    struct Case {
        std::optional<mode_t> mode;
        mode_t seen;
    };
    for (const auto& c : {Case{0600, 0600}, Case{0640, 0640}, Case{std::nullopt, 0644}}) {
        SCOPED_TRACE(c.seen);
        struct stat seen {};
        auto saved = save_file(
            dir.path / "private.html",
            [&](int fd) {
                if (::fstat(fd, &seen) != 0) return errno;
                return write_all(fd, "content");
            },
            {.sync = true, .replace = true}, c.mode);
        ASSERT_TRUE(saved);
        EXPECT_EQ(seen.st_size, 0);
        EXPECT_EQ(seen.st_mode & 07777, c.seen);
        EXPECT_EQ(fs::status(dir.path / "private.html").permissions(), fs::perms(c.seen));
    }
}
