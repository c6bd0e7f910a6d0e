// The single-file commands on the loopback sshd: a file up and down again over SSH channels is
// byte for byte the same, and a second transfer reuses the pooled channel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "common/events.hpp"
#include "sftp/commands/browse_commands.hpp"
#include "sftp/commands/transfer_commands.hpp"
#include "ssh/sshd_fixture.hpp"  // the SSH tests' loopback sshd helpers

namespace zorva::sftp {
namespace {

using namespace zorva::ssh::testing;
namespace fs = std::filesystem;

struct CountingSink : EventSink {
    std::atomic<int> done{0};
    void emit(std::string_view, std::string payload) override {
        if (payload.find("\"done\":true") != std::string::npos) ++done;
    }
};

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TransferSshdTest, UploadAndDownloadOverSshChannels) {
    ZORVA_NEED_SSHD(sshd);
    TempStore store;
    auto sink = std::make_shared<RecordingSink>();
    auto connection = ssh::connect_with_timeout(
        ssh::ConnectContext{store.db, sink}, sshd.host, sshd.port, sshd.user_bash,
        key_auth(read_text_file(sshd.key_ed25519)), ssh::WINDOW_SFTP);
    ASSERT_TRUE(connection) << connection.error().text();
    auto started = start_session(*connection, channel_opener(*connection));
    ASSERT_TRUE(started) << started.error();
    const std::string home = started->initial_path;
    SftpSessions sessions;
    auto id = register_session(sessions, std::move(*started)).session_id;

    const fs::path dir =
        fs::temp_directory_path() / ("zorva-transfer-sshd-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string original(10 * 1024 * 1024 + 1, '\0');
    std::mt19937_64 random(11);
    for (auto& c : original) c = static_cast<char>(random());
    {
        std::ofstream out(dir / "zorva-sshd-transfer.bin", std::ios::binary);
        out << original;
    }
    CountingSink events;
    auto up = sftp_upload(events, sessions, id, (dir / "zorva-sshd-transfer.bin").string(), home);
    ASSERT_TRUE(up) << up.error();
    const std::string remote = home + "/zorva-sshd-transfer.bin";
    auto down = sftp_download(events, sessions, id, remote, (dir / "copy.bin").string());
    ASSERT_TRUE(down) << down.error();
    EXPECT_TRUE(read_all(dir / "copy.bin") == original);
    EXPECT_EQ(events.done.load(), 2);
    EXPECT_EQ((*sessions.find(id))->idle_channels.size(), 1u) << "one channel served both";
    EXPECT_TRUE((*sessions.find(id))->browser->remove(remote));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zorva::sftp
