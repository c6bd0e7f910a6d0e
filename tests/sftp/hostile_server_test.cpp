// Hostile servers against the tree walks and listings: a tree without end is refused at the
// path limit without exhausting the stack, the session's cancel flag and the command's stop end
// the walk, and a listing of enormous names is refused by its size.
#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "common/events.hpp"
#include "fake_session.hpp"
#include "hostile_servers.hpp"
#include "sftp/commands/browse_commands.hpp"
#include "sftp/commands/delete_commands.hpp"
#include "sftp/commands/tree_commands.hpp"
#include "sftp/tree_walk.hpp"

namespace zorva::sftp {
namespace {

using testing::endless_depth_server;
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
                    if (r) cancelled = r->cancelled && r->files == 0 && r->directories == 0;
                    else error = r.error();
                } else {
                    auto r = sftp_download_dir(events, sessions, id, "/top", local.string(),
                                               stop.get_token());
                    if (r) cancelled = r->cancelled && r->files == 0;
                    else error = r.error();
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

// Names of 64 KiB each: the listing is refused once its names pass 256 MiB, and the folder's
// handle is still closed. (The tree walks list through the same client call.)
TEST_F(HostileServerTest, HugeNamesListingIsBoundedBySize) {
    // 2100 entries of 2 x 64 KiB: about 262 MiB, just past the bound.
    FakeSession session(huge_names_server(64 * 1024, 2100));
    ASSERT_TRUE(session.entry);
    SftpSessions sessions;
    auto id = sessions.insert(session.entry);
    auto r = sftp_list(sessions, id, "/big");
    EXPECT_EQ(r ? "no failure" : r.error(), "the folder listing passed 256 MiB of names");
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
    EXPECT_EQ(session.count(FXP_CLOSE), 1u);
}

// Two files of the largest size a server can report: the tree's byte total stays at the top
// instead of wrapping round to a small number.
TEST_F(HostileServerTest, FileSizesAddWithoutWrapping) {
    FileAttributes huge;
    huge.permissions = 0100644;
    huge.size = ~std::uint64_t{0};
    std::atomic<bool> listed{false};
    FakeSession session(testing::after_version({}, [&](testing::FakeServer& s,
                                                       const testing::Request& r) {
        if (r.type == FXP_REALPATH) return s.send(testing::FakeServer::names(r.id, {"/"}));
        if (r.type == FXP_OPENDIR) return s.send(testing::FakeServer::handle(r.id, "h"));
        if (r.type != FXP_READDIR || listed.exchange(true))
            return s.send(testing::FakeServer::status(r.id, r.type == FXP_READDIR ? STATUS_EOF
                                                                                 : STATUS_OK,
                                                      ""));
        PacketBuilder b(FXP_NAME, r.id);
        b.u32(2);
        for (const char* name : {"a", "b"}) b.string(name).string(name).attrs(huge);
        s.send(std::move(b).finish());
    }));
    ASSERT_TRUE(session.entry);
    TreeWalk walk;
    ASSERT_TRUE(walk_remote_for_download(*session.entry->browser, "/big", walk));
    ASSERT_EQ(walk.files.size(), 2u);
    EXPECT_EQ(walk.total_bytes, ~std::uint64_t{0});
}

}  // namespace
}  // namespace zorva::sftp
