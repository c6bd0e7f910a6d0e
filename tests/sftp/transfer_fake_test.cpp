// The transfer engine and the tree delete against scripted servers: a resumed upload starts at
// the prefix the server acknowledged in order (a server may store pipelined writes out of
// order), retries stop after the third attempt, a refused posix-rename keeps the complete copy,
// a failed close of the written file fails that file, and a cancel between folders stops the
// delete.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "common/events.hpp"
#include "fake_server.hpp"
#include "fake_session.hpp"
#include "sftp/commands/browse_commands.hpp"
#include "sftp/commands/delete_commands.hpp"
#include "sftp/commands/tree_commands.hpp"
#include "sftp/transfer.hpp"

namespace zorva::sftp {
namespace {

using testing::after_version;
using testing::FakeServer;
using testing::FakeSession;
using testing::Request;
namespace fs = std::filesystem;

TEST(TransferFakeTest, UploadResumesAtTheAcknowledgedPrefix) {
    constexpr std::uint64_t CHUNK = DEFAULT_REQUEST_SIZE;
    constexpr std::uint64_t FAILING = 2 * CHUNK;  // the write the server loses
    const std::uint64_t size = 10 * CHUNK;
    std::mutex mutex;
    std::uint64_t stored_end = 0;                       // what a STAT of the partial reports
    std::vector<std::pair<int, std::uint32_t>> opens;   // attempt, flags
    std::vector<std::pair<int, std::uint64_t>> writes;  // attempt, offset
    int attempt = 0;

    auto handler = after_version({}, [&](FakeServer& s, const Request& r) {
        std::lock_guard lock(mutex);
        auto in = r.reader();
        switch (r.type) {
            case FXP_REALPATH:
                s.send(FakeServer::names(r.id, {"/"}));
                break;
            case FXP_OPEN: {
                (void)in.string();
                opens.emplace_back(++attempt, *in.u32());
                s.send(FakeServer::handle(r.id, "h"));
                break;
            }
            case FXP_WRITE: {
                (void)in.string();
                auto offset = *in.u64();
                auto data = *in.string();
                writes.emplace_back(attempt, offset);
                if (attempt == 1 && offset == FAILING) {
                    s.send(FakeServer::status(r.id, STATUS_CONNECTION_LOST, "lost"));
                } else {
                    // Later writes land although an earlier one did not.
                    stored_end = std::max(stored_end, offset + data.size());
                    s.send(FakeServer::status(r.id, STATUS_OK, ""));
                }
                break;
            }
            case FXP_STAT: {
                FileAttributes a;
                a.size = stored_end;
                s.send(FakeServer::attrs(r.id, a));
                break;
            }
            default:
                s.send(FakeServer::status(r.id, STATUS_OK, ""));
                break;
        }
    });
    std::vector<std::unique_ptr<FakeServer>> servers;
    std::mutex servers_mutex;
    StreamOpener opener = [&]() -> SftpResult<std::unique_ptr<ByteStream>> {
        std::lock_guard lock(servers_mutex);
        servers.push_back(std::make_unique<FakeServer>(handler));
        return servers.back()->client_stream();
    };
    auto started = start_session({}, opener);
    ASSERT_TRUE(started) << started.error().text();

    const fs::path local =
        fs::temp_directory_path() / ("zorva-transfer-fake-" + std::to_string(::getpid()) + ".bin");
    {
        std::ofstream out(local, std::ios::binary);
        out << std::string(size, 'x');
    }
    std::vector<std::uint64_t> progress;
    ChannelSlot slot;
    auto r = upload_file(
        *started->entry, local.string(), "/t", std::nullopt, std::nullopt,
        [&](std::uint64_t n) { progress.push_back(n); }, slot);
    fs::remove(local);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, size);

    std::lock_guard lock(mutex);
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].second, OPEN_WRITE | OPEN_CREAT | OPEN_TRUNC);
    EXPECT_EQ(opens[1].second, OPEN_WRITE | OPEN_CREAT) << "a retry keeps what is there";
    std::uint64_t first_resumed = ~0ull;
    for (auto [a, offset] : writes)
        if (a == 2) first_resumed = std::min(first_resumed, offset);
    EXPECT_EQ(first_resumed, FAILING)
        << "resumed at the acknowledged prefix, not at " << stored_end;
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), size);
    slot.reset();
    started->entry.reset();
}

const fs::path scratch(const char* name) {
    return fs::temp_directory_path() /
           (std::string("zorva-fake-") + name + "-" + std::to_string(::getpid()));
}

// Every read fails as a broken connection does: three attempts, then the partial is removed
// and the last failure answered.
TEST(TransferFakeTest, ThreeRetryableFailuresGiveUp) {
    FakeSession session(after_version({}, [](FakeServer& s, const Request& r) {
        if (r.type == FXP_REALPATH) return s.send(FakeServer::names(r.id, {"/"}));
        if (r.type == FXP_OPEN) return s.send(FakeServer::handle(r.id, "h"));
        if (r.type == FXP_READ)
            return s.send(FakeServer::status(r.id, STATUS_CONNECTION_LOST, "lost"));
        s.send(FakeServer::status(r.id, STATUS_OK, ""));
    }));
    ASSERT_TRUE(session.entry);
    const auto local = scratch("retries");
    ChannelSlot slot;
    auto r = download_file(
        *session.entry, "/f", local.string(), std::nullopt, [](std::uint64_t) {}, slot);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "read: Connection lost: lost");
    EXPECT_TRUE(r.error().retryable);
    EXPECT_EQ(session.count(FXP_OPEN), 1u + MAX_RETRIES);
    EXPECT_EQ(session.count(FXP_CLOSE), 1u + MAX_RETRIES) << "every handle closed";
    EXPECT_FALSE(fs::exists(partial_path(local.string()))) << "the partial goes with the transfer";
    EXPECT_FALSE(slot.has_value());
}

// The server refuses the posix-rename: the text says so, and the complete copy stays under
// its partial name (no remove, no fallback rename).
TEST(TransferFakeTest, RefusedPosixRenameKeepsTheCopy) {
    FakeSession session(after_version(
        {{std::string(POSIX_RENAME_EXTENSION), "1"}}, [](FakeServer& s, const Request& r) {
            if (r.type == FXP_REALPATH) return s.send(FakeServer::names(r.id, {"/"}));
            if (r.type == FXP_OPEN) return s.send(FakeServer::handle(r.id, "h"));
            if (r.type == FXP_EXTENDED && r.first_string() == POSIX_RENAME_EXTENSION)
                return s.send(FakeServer::status(r.id, STATUS_FAILURE, "target is busy"));
            s.send(FakeServer::status(r.id, STATUS_OK, ""));
        }));
    ASSERT_TRUE(session.entry);
    const auto local = scratch("rename");
    {
        std::ofstream out(local, std::ios::binary);
        out << std::string(1000, 'r');
    }
    ChannelSlot slot;
    auto r = upload_file(
        *session.entry, local.string(), "/t", std::nullopt, std::nullopt, [](std::uint64_t) {},
        slot);
    fs::remove(local);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "could not put /t in place: target is busy");
    EXPECT_EQ(session.count(FXP_REMOVE), 0u) << "the complete partial is kept";
    EXPECT_EQ(session.count(FXP_RENAME), 0u) << "no fallback after a refused posix-rename";
    EXPECT_TRUE(slot.has_value()) << "the channel itself is fine";
}

// A full disk or quota on NFS shows only when the written file is closed, and the server says so
// there: that file fails with the server's text, and its partial is neither put in place nor
// removed. Alone, and inside a folder whose other file still arrives.
TEST(TransferFakeTest, FailedCloseOfTheWrittenFileFailsIt) {
    struct Seen {
        std::mutex mutex;
        std::vector<std::string> renamed;  // the paths renamed from
        std::vector<std::string> removed;
    };
    auto server = [](Seen& seen, std::uint32_t close_status = STATUS_FAILURE) {
        return after_version({}, [&seen, close_status](FakeServer& s, const Request& r) {
            const auto path = r.first_string();
            switch (r.type) {
                case FXP_REALPATH:
                    return s.send(FakeServer::names(r.id, {"/"}));
                case FXP_OPEN:  // the handle is the path, so the close says which file it ends
                    return s.send(FakeServer::handle(r.id, path));
                case FXP_CLOSE:
                    if (path.ends_with("/bad" + std::string(PARTIAL_SUFFIX)))
                        return s.send(
                            FakeServer::status(r.id, close_status, "Disk quota exceeded"));
                    break;
                case FXP_RENAME:
                case FXP_REMOVE: {
                    std::lock_guard lock(seen.mutex);
                    (r.type == FXP_RENAME ? seen.renamed : seen.removed).push_back(path);
                    break;
                }
            }
            s.send(FakeServer::status(r.id, STATUS_OK, ""));
        });
    };
    const std::string failed_text = "close: Failure: Disk quota exceeded";
    const auto source = scratch("close") / "src";
    fs::create_directories(source);
    for (const char* name : {"good", "bad"}) {
        std::ofstream out(source / name, std::ios::binary);
        out << std::string(1000, 'c');
    }
    // A status that would have the transfer retried elsewhere fails it all the same: the
    // partial's size says nothing of what the close lost.
    for (auto status : {STATUS_FAILURE, STATUS_CONNECTION_LOST}) {
        SCOPED_TRACE(status);
        Seen seen;
        FakeSession session(server(seen, status));
        ASSERT_TRUE(session.entry);
        ChannelSlot slot;
        auto r = upload_file(
            *session.entry, (source / "bad").string(), "/bad", std::nullopt, 1700000000,
            [](std::uint64_t) {}, slot);
        ASSERT_FALSE(r);
        if (status == STATUS_FAILURE) {
            EXPECT_EQ(r.error().message, failed_text);
        }
        EXPECT_TRUE(r.error().message.starts_with("close: ")) << r.error().message;
        EXPECT_FALSE(r.error().retryable);
        EXPECT_EQ(session.count(FXP_OPEN), 1u) << "a refused close is not retried";
        std::lock_guard lock(seen.mutex);
        EXPECT_TRUE(seen.renamed.empty()) << "not put in place";
        EXPECT_TRUE(seen.removed.empty()) << "the partial stays as it is";
    }
    {
        Seen seen;
        FakeSession session(server(seen));
        ASSERT_TRUE(session.entry);
        SftpSessions sessions;
        auto id = sessions.insert(session.entry);
        struct : EventSink {
            void emit(std::string_view, std::string) override {}
        } events;
        auto summary = sftp_upload_dir(events, sessions, id, source.string(), "/up");
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(summary->files, 1u);
        EXPECT_EQ(summary->bytes, 1000u) << "the failed file is not counted";
        EXPECT_EQ(summary->failure_count, 1u);
        ASSERT_EQ(summary->failures.size(), 1u);
        EXPECT_EQ(summary->failures[0].path, "bad");
        EXPECT_EQ(summary->failures[0].reason, failed_text);
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.renamed,
                  std::vector<std::string>{"/up/src/good" + std::string(PARTIAL_SUFFIX)});
        EXPECT_TRUE(seen.removed.empty());
    }
    fs::remove_all(source.parent_path());
}

// The operator cancels while the folders are being removed: the folder in hand finishes, no
// further rmdir is sent.
TEST(TransferFakeTest, CancelDuringTheFolderPhaseOfADelete) {
    std::atomic<bool>* cancel = nullptr;
    FileAttributes dir_attrs;
    dir_attrs.permissions = 040755;
    auto listing = [&](std::uint32_t id, const std::vector<std::string>& names) {
        PacketBuilder b(FXP_NAME, id);
        b.u32(static_cast<std::uint32_t>(names.size()));
        for (const auto& n : names) b.string(n).string(n).attrs(dir_attrs);
        return std::move(b).finish();
    };
    std::mutex mutex;
    std::set<std::string> listed;
    FakeSession session(after_version({}, [&](FakeServer& s, const Request& r) {
        auto path = r.first_string();
        switch (r.type) {
            case FXP_REALPATH:
                return s.send(FakeServer::names(r.id, {"/"}));
            case FXP_LSTAT:
                return s.send(FakeServer::attrs(r.id, dir_attrs));
            case FXP_OPENDIR:
                return s.send(FakeServer::handle(r.id, path));
            case FXP_READDIR: {
                std::lock_guard lock(mutex);
                if (!listed.insert(path).second)
                    return s.send(FakeServer::status(r.id, STATUS_EOF, ""));
                if (path == "/top") return s.send(listing(r.id, {"a"}));
                if (path == "/top/a") return s.send(listing(r.id, {"b"}));
                return s.send(FakeServer::status(r.id, STATUS_EOF, ""));
            }
            case FXP_RMDIR:
                *cancel = true;  // the page's cancel arrives while this folder goes
                return s.send(FakeServer::status(r.id, STATUS_OK, ""));
            default:
                return s.send(FakeServer::status(r.id, STATUS_OK, ""));
        }
    }));
    ASSERT_TRUE(session.entry);
    cancel = &session.entry->cancel;
    SftpSessions sessions;
    auto id = sessions.insert(session.entry);
    auto summary = sftp_delete_dir(sessions, id, "/top");
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_TRUE(summary->cancelled);
    EXPECT_EQ(summary->directories, 1u) << "the deepest folder, then the stop";
    EXPECT_EQ(summary->failure_count, 0u);
    EXPECT_EQ(session.count(FXP_RMDIR), 1u);
}

}  // namespace
}  // namespace zorva::sftp
