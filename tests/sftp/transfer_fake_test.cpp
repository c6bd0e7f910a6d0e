// The transfer engine against a scripted server that stores pipelined writes out of order: a
// resumed upload starts at the prefix the server acknowledged in order, never at the partial's
// size, so no hole can hide in a file reported as complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "fake_server.hpp"
#include "sftp/transfer.hpp"

namespace zorva::sftp {
namespace {

using testing::after_version;
using testing::FakeServer;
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
    StreamOpener opener = [&]() -> std::expected<std::unique_ptr<ByteStream>, std::string> {
        std::lock_guard lock(servers_mutex);
        servers.push_back(std::make_unique<FakeServer>(handler));
        return servers.back()->client_stream();
    };
    auto started = start_session({}, opener);
    ASSERT_TRUE(started) << started.error();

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

}  // namespace
}  // namespace zorva::sftp
