// Hostile servers against the tree walks, listings and downloads: a tree without end is refused
// at the path limit without exhausting the stack, the session's cancel flag and the command's
// stop end a walk or a listing (also one waiting for a batch, a link's stat or a close) and a
// download's first stat and close, listings of enormous names or of answers that show nothing
// are refused, FIFOs and devices are never opened, and huge trees, or trees of long paths, are
// refused while they are walked.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <stop_token>
#include <string>
#include <thread>

#include "common/events.hpp"
#include "eventually.hpp"
#include "fake_session.hpp"
#include "hostile_servers.hpp"
#include "sftp/commands/browse_commands.hpp"
#include "sftp/commands/delete_commands.hpp"
#include "sftp/commands/transfer_commands.hpp"
#include "sftp/commands/tree_commands.hpp"
#include "sftp/transfer.hpp"
#include "sftp/tree_walk.hpp"

namespace zorva::sftp {
namespace {

using testing::endless_depth_server;
using testing::eventually;
using testing::FakeSession;
using testing::huge_names_server;
namespace fs = std::filesystem;

struct NoEvents : EventSink {
    void emit(std::string_view, std::string) override {}
};

// Runs `body` on a thread with a 256 KiB stack: a walk that took stack for each folder level
// would overflow it within a few hundred levels, long before the path limit.
void on_small_stack(std::function<void()> body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
    pthread_t thread;
    auto run = [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

class HostileServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        local = fs::temp_directory_path() /
                ("zorva-hostile-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(local);
        fs::create_directories(local);
    }
    void TearDown() override { fs::remove_all(local); }
    fs::path local;
    NoEvents events;
};

// Every folder holds another: both tree commands fail once a path passes 4096 bytes, before
// anything is made or removed.
TEST_F(HostileServerTest, EndlessDepthEndsAtThePathLimit) {
    // "/top" and 2046 levels of "/d" make 4096 bytes; the next entry's path is the first past it.
    std::string shown = "/top";
    for (int i = 0; i < 98; ++i) shown += "/d";
    const std::string want = "remote path is longer than 4096 bytes: " + shown + "…";
    for (bool delete_tree : {false, true}) {
        std::size_t listings = 0;
        FakeSession session(endless_depth_server("d", [&](std::size_t n) { listings = n; }));
        ASSERT_TRUE(session.entry);
        SftpSessions sessions;
        auto id = sessions.insert(session.entry);
        std::string error;
        on_small_stack([&] {
            if (delete_tree) {
                auto r = sftp_delete_dir(sessions, id, "/top");
                error = r ? "no failure" : r.error();
            } else {
                auto r = sftp_download_dir(events, sessions, id, "/top", local.string());
                error = r ? "no failure" : r.error();
            }
        });
        EXPECT_EQ(error, want) << (delete_tree ? "delete" : "download");
        EXPECT_EQ(listings, 2047u) << "the folders of up to 4096 bytes, each once";
        EXPECT_EQ(session.count(FXP_REMOVE) + session.count(FXP_RMDIR), 0u);
        EXPECT_TRUE(fs::is_empty(local)) << "no local folder made";
    }
}

// The session's cancel flag or the command's stop, set while the walk goes down: the walk ends
// before the next listing, nothing is made or removed, and the answer says cancelled.
TEST_F(HostileServerTest, CancelAndStopEndTheWalk) {
    for (bool delete_tree : {false, true}) {
        for (bool by_stop : {false, true}) {
            SCOPED_TRACE(std::string(delete_tree ? "delete" : "download") +
                         (by_stop ? ", command stop" : ", cancel flag"));
            std::stop_source stop;
            std::atomic<bool>* cancel = nullptr;
            FakeSession session(endless_depth_server("dir", [&](std::size_t n) {
                if (n != 20) return;
                if (by_stop)
                    stop.request_stop();
                else
                    cancel->store(true);
            }));
            ASSERT_TRUE(session.entry);
            cancel = &session.entry->cancel;
            SftpSessions sessions;
            auto id = sessions.insert(session.entry);
            bool cancelled = false;
            std::string error;
            on_small_stack([&] {
                if (delete_tree) {
                    auto r = sftp_delete_dir(sessions, id, "/top", stop.get_token());
                    if (r)
                        cancelled = r->cancelled && r->files == 0 && r->directories == 0;
                    else
                        error = r.error();
                } else {
                    auto r = sftp_download_dir(events, sessions, id, "/top", local.string(),
                                               stop.get_token());
                    if (r)
                        cancelled = r->cancelled && r->files == 0;
                    else
                        error = r.error();
                }
            });
            EXPECT_EQ(error, "");
            EXPECT_TRUE(cancelled);
            EXPECT_EQ(session.count(FXP_OPENDIR), 20u) << "no listing after the stop";
            EXPECT_EQ(session.count(FXP_REMOVE) + session.count(FXP_RMDIR), 0u);
            EXPECT_TRUE(fs::is_empty(local));
        }
    }
}

// Names of 2000 bytes each (long names alike): a walk's listing is refused once its names pass
// 256 MiB (the pane's listing, whose answer writes each name twice, a little before), and the
// folder's handle is still closed.
TEST_F(HostileServerTest, HugeNamesListingIsBoundedBySize) {
    // 68000 entries of 2 x 2000 bytes: about 259 MiB, just past the bound.
    FakeSession session(huge_names_server(2000, 68000));
    ASSERT_TRUE(session.entry);
    TreeWalk walk;
    auto r = walk_remote_for_download(*session.entry->browser, "/big", "big", walk);
    EXPECT_EQ(r ? "no failure" : r.error().text(),
              "sftp error: the folder listing passed 256 MiB of names");
    EXPECT_EQ(session.count(FXP_CLOSE), 1u);
}

// The command's stop between two batches of one listing: no further batch is asked for, the
// folder's handle is closed and the listing fails.
TEST_F(HostileServerTest, StopEndsAListingBetweenBatches) {
    auto inner = huge_names_server(1024, 100000);
    std::stop_source stop;
    std::atomic<int> reads{0};
    FakeSession session([&](testing::FakeServer& s, const testing::Request& r) {
        if (r.type == FXP_READDIR && ++reads == 3) stop.request_stop();
        inner(s, r);
    });
    ASSERT_TRUE(session.entry);
    SftpSessions sessions;
    auto id = sessions.insert(session.entry);
    auto r = sftp_list(sessions, id, "/big", stop.get_token());
    EXPECT_EQ(r ? "no failure" : r.error(), LISTING_STOPPED);
    EXPECT_EQ(reads.load(), 3);
    EXPECT_TRUE(eventually([&] { return session.count(FXP_CLOSE) == 1; }));
}

// Two files of the largest size a server can report: the tree's byte total stays at the top
// instead of wrapping round to a small number.
TEST_F(HostileServerTest, FileSizesAddWithoutWrapping) {
    FileAttributes huge;
    huge.permissions = 0100644;
    huge.size = ~std::uint64_t{0};
    std::atomic<bool> listed{false};
    FakeSession session(
        testing::after_version({}, [&](testing::FakeServer& s, const testing::Request& r) {
            if (r.type == FXP_REALPATH) return s.send(testing::FakeServer::names(r.id, {"/"}));
            if (r.type == FXP_OPENDIR) return s.send(testing::FakeServer::handle(r.id, "h"));
            if (r.type != FXP_READDIR || listed.exchange(true))
                return s.send(testing::FakeServer::status(
                    r.id, r.type == FXP_READDIR ? STATUS_EOF : STATUS_OK, ""));
            PacketBuilder b(FXP_NAME, r.id);
            b.u32(2);
            for (const char* name : {"a", "b"}) b.string(name).string(name).attrs(huge);
            s.send(std::move(b).finish());
        }));
    ASSERT_TRUE(session.entry);
    TreeWalk walk;
    ASSERT_TRUE(walk_remote_for_download(*session.entry->browser, "/big", "big", walk));
    ASSERT_EQ(walk.files.size(), 2u);
    EXPECT_EQ(walk.total_bytes, ~std::uint64_t{0});
}

// Names of control characters cost six bytes a byte in the answer, and each name is written
// twice: the listing is refused by what its answer would take, long before its raw names reach
// their own bound, and the folder's handle is still closed.
TEST_F(HostileServerTest, ListingIsBoundedByItsAnswer) {
    // 400 entries of 2 x 64 KiB: 50 MiB of names, but past 256 MiB once written out.
    FakeSession session(huge_names_server(64 * 1024, 400, '\x01'));
    ASSERT_TRUE(session.entry);
    SftpSessions sessions;
    auto id = sessions.insert(session.entry);
    auto r = sftp_list(sessions, id, "/big");
    EXPECT_EQ(r ? "no failure" : r.error(),
              "the folder listing would take more than 256 MiB to show");
    EXPECT_EQ(session.count(FXP_CLOSE), 1u);
}

// A server that keeps answering a listing with nothing to show (no names, names that hold NUL
// and are left out, or "." and ".." alone) is given up after MAX_EMPTY_LISTING_BATCHES such
// answers, in the pane and in the walks; one answer fewer still lists.
TEST_F(HostileServerTest, EmptyAnswersEndTheListing) {
    const std::string text =
        "the server answered the folder listing 100 times without a name "
        "to show";
    for (auto what : {testing::EmptyAnswer::NoNames, testing::EmptyAnswer::NulNames,
                      testing::EmptyAnswer::DotsOnly}) {
        SCOPED_TRACE(static_cast<int>(what));
        {
            FakeSession session(testing::empty_batches_server(what, SIZE_MAX));
            ASSERT_TRUE(session.entry);
            SftpSessions sessions;
            auto id = sessions.insert(session.entry);
            auto r = sftp_list(sessions, id, "/odd");
            EXPECT_EQ(r ? "no failure" : r.error(), text);
            EXPECT_EQ(session.count(FXP_READDIR), MAX_EMPTY_LISTING_BATCHES);
            EXPECT_EQ(session.count(FXP_CLOSE), 1u);
            auto down = sftp_download_dir(events, sessions, id, "/odd", local.string());
            EXPECT_EQ(down ? "no failure" : down.error(), "sftp error: " + text);
            auto removed = sftp_delete_dir(sessions, id, "/odd");
            EXPECT_EQ(removed ? "no failure" : removed.error(), "sftp error: " + text);
        }
        FakeSession session(testing::empty_batches_server(what, MAX_EMPTY_LISTING_BATCHES - 1));
        ASSERT_TRUE(session.entry);
        SftpSessions sessions;
        auto id = sessions.insert(session.entry);
        auto r = sftp_list(sessions, id, "/odd");
        ASSERT_TRUE(r) << r.error();
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ(r->entries()[0].name, "real");
    }
}

// A server that answers one batch and then lets the next wait (one entry every 50 s would do the
// same): the session's cancel flag set while the listing waits ends the pane's listing, a folder
// download and a tree delete at once, without the request's own time-out; so does the command's
// stop. A flag already set when a listing starts is left from an earlier transfer and ignored.
TEST_F(HostileServerTest, CancelEndsAListingThatWaits) {
    enum class Command { List, ListByStop, Download, Delete, ListWithOldFlag };
    for (auto command : {Command::List, Command::ListByStop, Command::Download, Command::Delete,
                         Command::ListWithOldFlag}) {
        SCOPED_TRACE(static_cast<int>(command));
        std::stop_source stop;
        std::atomic<std::atomic<bool>*> cancel{nullptr};
        std::promise<void> stopped;  // set on the server's thread once it stopped the command
        std::atomic<int> reads{0};
        FakeSession session(testing::scripted_tree_server(
            [](const std::string& path) -> std::optional<testing::FolderEntries> {
                if (path != "/slow") return std::nullopt;
                return testing::FolderEntries{{"a", 0100644}, {"b", 0100644}};
            },
            [&](testing::FakeServer& s, const testing::Request& r) {
                if (r.type != FXP_READDIR || command == Command::ListWithOldFlag) return false;
                if (++reads == 1) {
                    s.send(testing::name_answer(r.id, {{"a", 0100644}}));
                    return true;
                }
                // The second batch never comes.
                if (command == Command::ListByStop)
                    stop.request_stop();
                else
                    cancel.load()->store(true);
                stopped.set_value();
                return true;
            }));
        ASSERT_TRUE(session.entry);
        cancel = &session.entry->cancel;
        SftpSessions sessions;
        auto id = sessions.insert(session.entry);
        if (command == Command::ListWithOldFlag) {
            cancel.load()->store(true);
            auto r = sftp_list(sessions, id, "/slow");
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->size(), 2u);
            continue;
        }
        std::string outcome;
        if (command == Command::Download) {
            auto r = sftp_download_dir(events, sessions, id, "/slow", local.string());
            outcome = !r ? r.error() : r->cancelled ? "cancelled" : "done";
        } else if (command == Command::Delete) {
            auto r = sftp_delete_dir(sessions, id, "/slow");
            outcome = !r ? r.error() : r->cancelled ? "cancelled" : "done";
        } else {
            auto r = sftp_list(sessions, id, "/slow", stop.get_token());
            outcome = r ? "listed" : r.error();
        }
        stopped.get_future().wait();
        EXPECT_EQ(outcome, command == Command::Download || command == Command::Delete
                               ? "cancelled"
                               : std::string(LISTING_STOPPED));
        EXPECT_EQ(reads.load(), 2);
        EXPECT_TRUE(eventually([&] { return session.count(FXP_CLOSE) == 1; }))
            << "the folder is closed";
        EXPECT_EQ(session.count(FXP_REMOVE) + session.count(FXP_RMDIR), 0u);
        EXPECT_TRUE(fs::is_empty(local));
    }
}

// FIFOs, sockets and devices on the server: the pane shows their type letter, a folder download
// skips and counts them without opening any, and a single download refuses them (and a folder)
// before opening, since the server's open of a FIFO waits for a writer for good.
TEST_F(HostileServerTest, RemoteSpecialFilesAreShownSkippedAndRefused) {
    const testing::FolderEntries odd = {{"pipe", 0010644}, {"sock", 0140755}, {"tty", 0020620},
                                        {"disk", 0060660}, {"link", 0120777}, {"sub", 0040755}};
    FakeSession session(testing::scripted_tree_server(
        [&](const std::string& path) -> std::optional<testing::FolderEntries> {
            if (path == "/odd") return odd;
            if (path == "/odd/sub") return testing::FolderEntries{};
            return std::nullopt;
        },
        [&](testing::FakeServer& s, const testing::Request& r) {
            if (r.type != FXP_STAT) return false;
            // What a stat of each entry says (a link's target is a FIFO).
            auto name = r.first_string().substr(r.first_string().rfind('/') + 1);
            for (const auto& [n, mode] : odd) {
                if (n != name) continue;
                FileAttributes attrs;
                attrs.permissions = n == "link" ? 0010600 : mode;
                s.send(testing::FakeServer::attrs(r.id, attrs));
                return true;
            }
            return false;
        }));
    ASSERT_TRUE(session.entry);
    SftpSessions sessions;
    auto id = sessions.insert(session.entry);

    auto listed = sftp_list(sessions, id, "/odd");
    ASSERT_TRUE(listed) << listed.error();
    std::map<std::string, std::string> rwx;
    for (const auto& e : listed->entries()) rwx[e.name] = e.rwx.value_or("");
    EXPECT_EQ(rwx, (std::map<std::string, std::string>{{"pipe", "prw-r--r--"},
                                                       {"sock", "srwxr-xr-x"},
                                                       {"tty", "crw--w----"},
                                                       {"disk", "brw-rw----"},
                                                       {"link", "lrwxrwxrwx"},
                                                       {"sub", "drwxr-xr-x"}}));

    auto down = sftp_download_dir(events, sessions, id, "/odd", local.string());
    ASSERT_TRUE(down) << down.error();
    EXPECT_EQ(down->files, 0u);
    EXPECT_EQ(down->skipped_special, 4u);
    EXPECT_EQ(down->skipped_symlinks, 1u);
    EXPECT_EQ(down->failure_count, 0u);
    EXPECT_TRUE(fs::is_directory(local / "odd" / "sub"));

    for (const char* name : {"pipe", "sock", "tty", "disk", "link", "sub"}) {
        const std::string path = std::string("/odd/") + name;
        auto r = sftp_download(events, sessions, id, path, (local / name).string());
        EXPECT_EQ(r ? "downloaded" : r.error(), path + ": not a regular file");
        EXPECT_FALSE(fs::exists(local / name));
    }
    EXPECT_EQ(session.count(FXP_OPEN), 0u) << "nothing was opened";
}

// A server whose open never answers (what sftp-server does for a FIFO that appeared after the
// stat): the session's cancel flag or the command's stop ends the download at once with the
// cancel text, without the open's own time-out and without a retry.
TEST_F(HostileServerTest, CancelEndsADownloadWhoseOpenWaits) {
    for (bool by_stop : {false, true}) {
        SCOPED_TRACE(by_stop ? "command stop" : "cancel flag");
        std::stop_source stop;
        std::atomic<std::atomic<bool>*> cancel{nullptr};
        std::promise<void> stopped;  // set on the server's thread once it stopped the command
        FakeSession session(
            testing::scripted_tree_server([](const std::string&) { return std::nullopt; },
                                          [&](testing::FakeServer&, const testing::Request& r) {
                                              if (r.type != FXP_OPEN) return false;
                                              if (by_stop)
                                                  stop.request_stop();
                                              else
                                                  cancel.load()->store(true);
                                              stopped.set_value();
                                              return true;  // never answered
                                          }));
        ASSERT_TRUE(session.entry);
        cancel = &session.entry->cancel;
        SftpSessions sessions;
        auto id = sessions.insert(session.entry);
        auto r = sftp_download(events, sessions, id, "/srv/file", (local / "file").string(),
                               stop.get_token());
        stopped.get_future().wait();
        EXPECT_EQ(r ? "downloaded" : r.error(), "Transfer cancelled");
        EXPECT_EQ(session.count(FXP_OPEN), 1u) << "no retry";
        EXPECT_TRUE(fs::is_empty(local)) << "no partial file left";
    }
}

// A tree of a thousand folders of a thousand files, answered cheaply: both folder transfers and
// the tree delete refuse it as soon as their walk passes the limit, long before the walk would
// end, with nothing made or removed. 200000 files still pass.
TEST_F(HostileServerTest, TreeLimitsEndTheWalkEarly) {
    auto tree = [](std::size_t folders, std::size_t files, std::uint32_t mode) {
        return [=](const std::string& path) -> std::optional<testing::FolderEntries> {
            testing::FolderEntries entries;
            if (path == "/top") {
                for (std::size_t i = 0; i < folders; ++i)
                    entries.emplace_back(fmt::format("d{}", i), 0040755);
            } else if (path.starts_with("/top/d")) {
                for (std::size_t i = 0; i < files; ++i)
                    entries.emplace_back(fmt::format("f{}", i), mode);
            } else {
                return std::nullopt;
            }
            return entries;
        };
    };
    {
        FakeSession session(testing::scripted_tree_server(tree(1000, 1000, 0100644)));
        ASSERT_TRUE(session.entry);
        SftpSessions sessions;
        auto id = sessions.insert(session.entry);
        auto down = sftp_download_dir(events, sessions, id, "/top", local.string());
        EXPECT_EQ(down ? "no failure" : down.error(),
                  "\"top\" has 200001 files, more than the 200000 this app will transfer in one "
                  "go. Copy a smaller part of it, or move it in stages.");
        EXPECT_EQ(session.count(FXP_OPENDIR), 202u) << "the root and 201 of its folders";
        EXPECT_TRUE(fs::is_empty(local));

        auto removed = sftp_delete_dir(sessions, id, "/top");
        EXPECT_EQ(removed ? "no failure" : removed.error(),
                  "\"/top\" has more than 200000 entries, more than this app will delete in one "
                  "go. Delete a smaller part of it, or remove it in stages.");
        // The root and its 1000 folders, then 199 folders' files pass 200000.
        EXPECT_EQ(session.count(FXP_OPENDIR), 202u + 200u);
        EXPECT_EQ(session.count(FXP_REMOVE) + session.count(FXP_RMDIR), 0u);
    }
    {
        // Exactly the limit passes; one file more does not.
        FakeSession session(testing::scripted_tree_server(tree(200, 1000, 0100644)));
        ASSERT_TRUE(session.entry);
        TreeWalk walk;
        auto walked = walk_remote_for_download(*session.entry->browser, "/top", "top", walk);
        ASSERT_TRUE(walked) << walked.error().text();
        EXPECT_EQ(walk.files.size(), MAX_TREE_ENTRIES);
        FakeSession more(testing::scripted_tree_server(tree(201, 1000, 0100644)));
        ASSERT_TRUE(more.entry);
        TreeWalk refused;
        auto r = walk_remote_for_download(*more.entry->browser, "/top", "top", refused);
        EXPECT_EQ(r ? "no failure" : r.error().text(),
                  "\"top\" has 200001 files, more than the 200000 this app will transfer in one "
                  "go. Copy a smaller part of it, or move it in stages.");
    }
    {
        // Links are no files to copy, but a walk holds them too: a million entries end it.
        FakeSession session(testing::scripted_tree_server(tree(1001, 1000, 0120777)));
        ASSERT_TRUE(session.entry);
        SftpSessions sessions;
        auto id = sessions.insert(session.entry);
        auto down = sftp_download_dir(events, sessions, id, "/top", local.string());
        EXPECT_EQ(down ? "no failure" : down.error(),
                  "\"top\" holds more than 1000000 entries, more than this app will walk in one "
                  "go. Copy a smaller part of it, or move it in stages.");
        EXPECT_LT(session.count(FXP_OPENDIR), 1001u);
        EXPECT_TRUE(fs::is_empty(local));
    }
}

// A server that lists links in one batch but never answers the stats that follow them: the
// session's cancel flag ends the listing at once, not after each stat's own time-out, whether it
// comes once the folder's names are all in or while the batch is taken in with the stats in
// flight at their bound; no stat is sent after it.
TEST_F(HostileServerTest, CancelEndsAListingWhoseLinkStatsWait) {
    for (std::size_t links : {std::size_t{3}, LINK_STATS_IN_FLIGHT + 500}) {
        SCOPED_TRACE(links);
        std::atomic<std::atomic<bool>*> cancel{nullptr};
        std::atomic<bool> listed{false};
        FakeSession session(
            testing::after_version({}, [&](testing::FakeServer& s, const testing::Request& r) {
                switch (r.type) {
                    case FXP_REALPATH:
                        return s.send(testing::FakeServer::names(r.id, {"/"}));
                    case FXP_OPENDIR:
                        return s.send(testing::FakeServer::handle(r.id, "h"));
                    case FXP_READDIR: {
                        if (listed.exchange(true))
                            return s.send(testing::FakeServer::status(r.id, STATUS_EOF, ""));
                        testing::FolderEntries entries;
                        for (std::size_t i = 0; i < links; ++i)
                            entries.emplace_back(fmt::format("l{}", i), 0120777);
                        return s.send(testing::name_answer(r.id, entries));
                    }
                    case FXP_STAT:
                        // Many links: the cancel comes with the first stat, while the batch is
                        // taken.
                        if (links > LINK_STATS_IN_FLIGHT) cancel.load()->store(true);
                        return;  // never answered
                    case FXP_CLOSE:
                        // Few: once the last batch is in and the folder closed.
                        cancel.load()->store(true);
                        [[fallthrough]];
                    default:
                        return s.send(testing::FakeServer::status(r.id, STATUS_OK, ""));
                }
            }));
        ASSERT_TRUE(session.entry);
        cancel = &session.entry->cancel;
        SftpSessions sessions;
        auto id = sessions.insert(session.entry);
        auto r = sftp_list(sessions, id, "/links");
        EXPECT_EQ(r ? "listed" : r.error(), LISTING_STOPPED);
        EXPECT_TRUE(eventually([&] { return session.count(FXP_CLOSE) == 1; }));
        EXPECT_EQ(session.count(FXP_STAT), std::min(links, LINK_STATS_IN_FLIGHT));
    }
}

// A server that fails each link's stat with a long message: the listing keeps what it shows of
// a link whose stat failed (nothing), not the failure, so what it holds does not grow with the
// messages of every link in the folder. Counted on the heap when the folder is closed.
TEST_F(HostileServerTest, FailedLinkStatsAreNotHeld) {
    constexpr std::size_t LINKS = LINK_STATS_IN_FLIGHT + 6144;
    const std::string message(16 * 1024, 'm');
    auto heap_in_use = [] {
        auto info = ::mallinfo2();
        return info.uordblks + info.hblkhd;
    };
    std::atomic<bool> listed{false};
    std::atomic<std::size_t> at_close{0};
    FakeSession session(
        testing::after_version({}, [&](testing::FakeServer& s, const testing::Request& r) {
            switch (r.type) {
                case FXP_REALPATH:
                    return s.send(testing::FakeServer::names(r.id, {"/"}));
                case FXP_OPENDIR:
                    return s.send(testing::FakeServer::handle(r.id, "h"));
                case FXP_READDIR: {
                    if (listed.exchange(true))
                        return s.send(testing::FakeServer::status(r.id, STATUS_EOF, ""));
                    testing::FolderEntries entries;
                    for (std::size_t i = 0; i < LINKS; ++i)
                        entries.emplace_back(fmt::format("l{}", i), 0120777);
                    return s.send(testing::name_answer(r.id, entries));
                }
                case FXP_STAT:
                    return s.send(testing::FakeServer::status(r.id, STATUS_FAILURE, message));
                case FXP_CLOSE:
                    at_close = heap_in_use();
                    [[fallthrough]];
                default:
                    return s.send(testing::FakeServer::status(r.id, STATUS_OK, ""));
            }
        }));
    ASSERT_TRUE(session.entry);
    SftpSessions sessions;
    auto id = sessions.insert(session.entry);
    const std::size_t before = heap_in_use();
    auto r = sftp_list(sessions, id, "/links");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), LINKS);
    // The stats still in flight may hold their answers (16 MiB); the 6144 taken before the
    // folder's end would hold 96 MiB of messages.
    EXPECT_LT(at_close.load() - std::min(before, at_close.load()), std::size_t{48} << 20);
}

// A link is listed as a folder only when its target's type is a folder: a socket's and a block
// device's type bits hold the folder's bit too, and neither can be opened as a folder.
TEST_F(HostileServerTest, LinkIsAFolderOnlyWhenItsTargetIs) {
    const std::map<std::string, std::uint32_t> targets = {{"to-dir", 0040755},
                                                          {"to-sock", 0140755},
                                                          {"to-disk", 0060660},
                                                          {"to-pipe", 0010644},
                                                          {"to-file", 0100644}};
    FakeSession session(testing::scripted_tree_server(
        [&](const std::string& path) -> std::optional<testing::FolderEntries> {
            if (path != "/links") return std::nullopt;
            testing::FolderEntries entries;
            for (const auto& [name, mode] : targets) entries.emplace_back(name, 0120777);
            return entries;
        },
        [&](testing::FakeServer& s, const testing::Request& r) {
            if (r.type != FXP_STAT) return false;
            FileAttributes attrs;
            attrs.permissions =
                targets.at(r.first_string().substr(r.first_string().rfind('/') + 1));
            s.send(testing::FakeServer::attrs(r.id, attrs));
            return true;
        }));
    ASSERT_TRUE(session.entry);
    SftpSessions sessions;
    auto id = sessions.insert(session.entry);
    auto listed = sftp_list(sessions, id, "/links");
    ASSERT_TRUE(listed) << listed.error();
    std::map<std::string, bool> is_dir;
    for (const auto& e : listed->entries()) is_dir[e.name] = e.is_dir;
    EXPECT_EQ(is_dir, (std::map<std::string, bool>{{"to-dir", true},
                                                   {"to-sock", false},
                                                   {"to-disk", false},
                                                   {"to-pipe", false},
                                                   {"to-file", false}}));
}

// Waits that come after the listing or the transfer has its answer, on a server that never
// answers them: the session's cancel flag ends each at once, without the request's time-out. The
// close of a listed folder (the listing is then stopped), the close after a listing failed (the
// failure is the answer), the single download's first stat and a download's close (both a
// cancelled transfer).
TEST_F(HostileServerTest, CancelEndsTheWaitsForClosesAndTheFirstStat) {
    enum class Wait { ListingClose, FailedListingClose, DownloadStat, DownloadClose };
    for (auto wait :
         {Wait::ListingClose, Wait::FailedListingClose, Wait::DownloadStat, Wait::DownloadClose}) {
        SCOPED_TRACE(static_cast<int>(wait));
        std::atomic<std::atomic<bool>*> cancel{nullptr};
        std::promise<void> stopped;  // set on the server's thread once it cancelled
        const std::uint8_t never_answered =
            wait == Wait::DownloadStat ? std::uint8_t{FXP_STAT} : std::uint8_t{FXP_CLOSE};
        FakeSession session(testing::scripted_tree_server(
            [](const std::string& path) -> std::optional<testing::FolderEntries> {
                if (path != "/d") return std::nullopt;
                return testing::FolderEntries{{"a", 0100644}};
            },
            [&](testing::FakeServer& s, const testing::Request& r) {
                if (r.type == never_answered) {
                    cancel.load()->store(true);
                    stopped.set_value();
                    return true;
                }
                if (r.type == FXP_READDIR && wait == Wait::FailedListingClose) {
                    s.send(testing::FakeServer::status(r.id, STATUS_FAILURE, "boom"));
                    return true;
                }
                if (r.type == FXP_OPEN) {
                    s.send(testing::FakeServer::handle(r.id, "f"));
                    return true;
                }
                if (r.type == FXP_READ) {  // an empty file
                    s.send(testing::FakeServer::status(r.id, STATUS_EOF, ""));
                    return true;
                }
                return false;
            }));
        ASSERT_TRUE(session.entry);
        cancel = &session.entry->cancel;
        // Only the cancel ends the browsing client's waits (the transfer channel's close fails
        // the download otherwise, after its own time-out).
        session.entry->browser->set_timeout(std::chrono::hours(1));
        SftpSessions sessions;
        auto id = sessions.insert(session.entry);
        std::string outcome;
        if (wait == Wait::ListingClose || wait == Wait::FailedListingClose) {
            auto r = sftp_list(sessions, id, "/d");
            outcome = r ? "listed" : r.error();
        } else {
            auto r = sftp_download(events, sessions, id, "/d/a", (local / "a").string());
            outcome = r ? "downloaded" : r.error();
        }
        stopped.get_future().wait();
        const std::map<Wait, std::string> want = {
            {Wait::ListingClose, std::string(LISTING_STOPPED)},
            {Wait::FailedListingClose, "Failure: boom"},
            {Wait::DownloadStat, std::string(TRANSFER_CANCELLED)},
            {Wait::DownloadClose, std::string(TRANSFER_CANCELLED)}};
        EXPECT_EQ(outcome, want.at(wait));
        EXPECT_EQ(session.count(FXP_OPEN), wait == Wait::DownloadClose ? 1u : 0u) << "no retry";
        EXPECT_TRUE(fs::is_empty(local)) << "no partial file left";
    }
}

// Paths near the 4096-byte limit: what a walk keeps of each entry (its name, then its path) is
// counted, and both folder transfers' walks and the tree delete's refuse the tree once it passes
// 256 MiB, well before the file limit, with nothing made or removed.
TEST_F(HostileServerTest, WalksAreBoundedByThePathBytesTheyKeep) {
    // Each file's name (1000 bytes) and path (about 3000) count: some 67000 files pass 256 MiB.
    FakeSession session(testing::long_paths_server(2000, 1000, 70000));
    ASSERT_TRUE(session.entry);
    SftpSessions sessions;
    auto id = sessions.insert(session.entry);
    auto down = sftp_download_dir(events, sessions, id, "/top", local.string());
    EXPECT_EQ(down ? "no failure" : down.error(),
              "\"top\" holds paths of more than 256 MiB in all, more than this app will walk in "
              "one go. Copy a smaller part of it, or move it in stages.");
    EXPECT_TRUE(fs::is_empty(local));
    auto removed = sftp_delete_dir(sessions, id, "/top");
    EXPECT_EQ(removed ? "no failure" : removed.error(),
              "\"/top\" holds paths of more than 256 MiB in all, more than this app will delete "
              "in one go. Delete a smaller part of it, or remove it in stages.");
    EXPECT_EQ(session.count(FXP_REMOVE) + session.count(FXP_RMDIR), 0u);
}

}  // namespace
}  // namespace zorva::sftp
