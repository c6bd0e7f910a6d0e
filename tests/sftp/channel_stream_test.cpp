// The SFTP client on SSH channels of the loopback sshd: the browsing client and a transfer
// channel on one connection, and a pipelined round trip of a file through the channel.
#include "sftp/protocol/channel_stream.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <random>
#include <string>

#include "sftp/protocol/startup.hpp"
#include "ssh/sshd_fixture.hpp"  // the SSH tests' loopback sshd helpers

namespace zorva::sftp {
namespace {

using namespace zorva::ssh::testing;

// Sends one file up and back down over a real SSH connection and compares the bytes. Each call of
// sftp_stream opens a further session channel on the same connection, asks it for the sftp
// subsystem and wraps it as the byte stream a client is started on. The browsing client finds the
// home folder and finally removes the file; the transfer client writes and reads it, with several
// requests in flight.
std::unique_ptr<ByteStream> sftp_stream(ssh::SshConnection& connection) {
    auto channel = connection.open_session_channel();
    EXPECT_TRUE(channel) << channel.error().text();
    if (!channel) return nullptr;
    // EXPECT is used because an ASSERT cannot stand in a function that returns a value.
    auto subsystem = channel->request_subsystem("sftp");
    EXPECT_TRUE(subsystem) << subsystem.error().text();
    return std::make_unique<ChannelStream>(std::move(*channel));
}

TEST(ChannelStreamTest, BrowserAndTransferChannelOnOneConnection) {
    ZORVA_NEED_SSHD(sshd);
    TempStore store;
    auto sink = std::make_shared<RecordingSink>();
    auto connection = ssh::connect_with_timeout(
        ssh::ConnectContext{store.db, sink}, sshd.host, sshd.port, sshd.user_bash,
        key_auth(read_text_file(sshd.key_ed25519)), ssh::WINDOW_SFTP);
    ASSERT_TRUE(connection) << connection.error().text();

    auto browser = start_browsing_client(sftp_stream(*connection));
    ASSERT_TRUE(browser) << browser.error().text();
    auto home = (*browser)->realpath(".");
    ASSERT_TRUE(home) << home.error().text();
    EXPECT_EQ(home->front(), '/');

    auto channel = start_transfer_client(sftp_stream(*connection));
    ASSERT_TRUE(channel) << channel.error().text();
    // 261120 bytes is 255 KiB, the block size the steps below work with.
    EXPECT_EQ(channel->read_size, 261120u);
    EXPECT_EQ(channel->write_size, 261120u);
    EXPECT_TRUE(channel->posix_rename);

    // The odd extra byte keeps the size from being a multiple of the block: 16 full blocks,
    // 4177920 bytes, and a last one of 16385.
    std::vector<std::byte> original(4 * 1024 * 1024 + 1);
    // The fixed seed gives the same content on each run.
    std::mt19937_64 random(3);
    for (auto& b : original) b = static_cast<std::byte>(random());
    // The test user's home is shared by every run on this machine: a name of this run's own.
    const std::string path =
        *home + "/zorva-sftp-channel-test-" + std::to_string(::getpid()) + ".bin";
    auto& client = channel->client;
    auto handle = client->open(path, OPEN_WRITE | OPEN_CREAT | OPEN_TRUNC);
    ASSERT_TRUE(handle) << handle.error().text();
    std::deque<WriteRequest> writes;
    for (std::uint64_t offset = 0; offset < original.size(); offset += channel->write_size) {
        // At most 16 writes are pending. When the window is full the oldest is waited for first,
        // which here happens once, before the 17th block.
        if (writes.size() == 16) {
            ASSERT_TRUE(writes.front().wait());
            writes.pop_front();
        }
        auto size = std::min<std::uint64_t>(channel->write_size, original.size() - offset);
        writes.push_back(
            client->begin_write(*handle, offset, std::span(original).subspan(offset, size)));
    }
    // The remaining answers are collected before the handle is closed, so a failed write shows up
    // here.
    for (auto& w : writes) ASSERT_TRUE(w.wait());
    ASSERT_TRUE(client->close(*handle));

    handle = client->open(path, OPEN_READ);
    ASSERT_TRUE(handle) << handle.error().text();
    // The buffer is 100 bytes longer than the file, so the last read asks for 16485 bytes where
    // 16385 are left. It must return the shorter count and not fail.
    std::vector<std::byte> copy(original.size() + 100);
    std::deque<ReadRequest> reads;
    const std::size_t chunk = channel->read_size;
    for (std::uint64_t offset = 0; offset < copy.size(); offset += chunk)
        reads.push_back(client->begin_read(
            *handle, offset,
            std::span(copy).subspan(offset, std::min<std::size_t>(chunk, copy.size() - offset))));
    std::size_t total = 0;
    for (auto& r : reads) {
        auto n = r.wait();
        ASSERT_TRUE(n) << n.error().text();
        total += *n;
    }
    ASSERT_TRUE(client->close(*handle));
    // The sum of the counts shows that reading stopped exactly at the end of the file; the
    // comparison after it covers the original's length and not the spare bytes.
    EXPECT_EQ(total, original.size());
    EXPECT_TRUE(std::equal(original.begin(), original.end(), copy.begin()));
    // Removed through the browsing client, which shows that its channel still works after the
    // transfer on the other one.
    EXPECT_TRUE((*browser)->remove(path));
}

}  // namespace
}  // namespace zorva::sftp
