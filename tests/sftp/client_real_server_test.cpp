// The SFTP client against OpenSSH's sftp-server over pipes: start-up, path requests, listing,
// changes, concurrent callers, and a pipelined round trip of a file.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "sftp/protocol/fd_stream.hpp"
#include "sftp/protocol/startup.hpp"

namespace zorva::sftp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where this path does not exist, SetUp skips each test built on the fixture instead of failing
// it.
constexpr const char* SFTP_SERVER = "/usr/lib/openssh/sftp-server";

// Gives each test a fresh folder that both sides see: the test changes it directly through
// std::filesystem while the server process works on the same absolute paths. That lets a test
// check a request's effect without asking the client under test.
class RealServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(SFTP_SERVER)) GTEST_SKIP() << SFTP_SERVER << " is not installed";
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zorva-sftp-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Symbolic links are resolved here because the realpath answer is later compared with this
        // string.
        dir_ = fs::canonical(pattern);
    }
    void TearDown() override {
        // TearDown also runs after a skip or a failed mkdtemp; dir_ is still empty then and there
        // is nothing to remove.
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    std::unique_ptr<ByteStream> server() {
        // -d starts the server in our folder, so "." is known.
        auto stream = spawn_process_stream({SFTP_SERVER, "-d", dir_.string()});
        EXPECT_TRUE(stream) << stream.error();
        return std::move(*stream);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(RealServerTest, TransferChannelGetsFullSizesAndPosixRename) {
    auto channel = start_transfer_client(server(), 10s);
    ASSERT_TRUE(channel) << channel.error().text();
    EXPECT_TRUE(channel->client->has_extension("limits@openssh.com"));
    EXPECT_EQ(channel->read_size, 261120u);
    EXPECT_EQ(channel->write_size, 261120u);
    EXPECT_TRUE(channel->posix_rename);
    auto limits = channel->client->limits();
    ASSERT_TRUE(limits);
    // A read or write of 261120 bytes travels in a packet with its own header fields, so the
    // packet limit has to be larger than the payload.
    EXPECT_GT(limits->max_packet_length, 261120u);
}

TEST_F(RealServerTest, PathRequestsAndListing) {
    auto started = start_browsing_client(server());
    ASSERT_TRUE(started) << started.error().text();
    auto& client = *started;
    // No time-outs were passed to the start-up, so the default for browsing applies.
    EXPECT_EQ(client->timeout(), BROWSER_REQUEST_TIMEOUT);

    auto home = client->realpath(".");
    ASSERT_TRUE(home) << home.error().text();
    EXPECT_EQ(*home, dir_.string());

    // The temporary stream is flushed and closed at the end of the statement, so the five bytes
    // are on disk before the listing.
    std::ofstream(path("b.txt")) << "hello";
    fs::create_directory(path("sub"));
    fs::create_symlink("b.txt", path("link"));

    auto entries = client->list_dir(dir_.string());
    ASSERT_TRUE(entries) << entries.error().text();
    std::vector<std::string> names;
    for (const auto& e : *entries) {
        names.push_back(e.name);
        if (e.name == "b.txt") {
            EXPECT_EQ(e.attrs.size, 5u);
            // The mask 0170000 keeps the file type bits of the mode: 0100000 is a regular file,
            // 0040000 a directory and 0120000 a symbolic link.
            EXPECT_EQ(*e.attrs.permissions & 0170000, 0100000u);
            EXPECT_NE(e.longname.find("b.txt"), std::string::npos);
        }
        if (e.name == "sub") {
            EXPECT_EQ(*e.attrs.permissions & 0170000, 0040000u);
        }
    }
    // Directory order is not defined, hence the sort. The server's "." and ".." entries are passed
    // on by list_dir, so callers have to expect them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "b.txt", "link", "sub"}));

    // lstat describes the link itself, while stat follows it to b.txt and its 5 bytes. readlink
    // returns the stored text, which is relative.
    auto link = client->lstat(path("link"));
    ASSERT_TRUE(link);
    EXPECT_EQ(*link->permissions & 0170000, 0120000u);
    auto target = client->stat(path("link"));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->size, 5u);
    auto link_text = client->readlink(path("link"));
    ASSERT_TRUE(link_text);
    EXPECT_EQ(*link_text, "b.txt");

    auto missing = client->list_dir(path("nothing"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "No such file: No such file");
    auto not_dir = client->list_dir(path("b.txt"));
    ASSERT_FALSE(not_dir);
    EXPECT_EQ(not_dir.error().kind(), ClientErrorKind::Status);
}

TEST_F(RealServerTest, ChangesOnTheServer) {
    auto started = start_browsing_client(server());
    ASSERT_TRUE(started) << started.error().text();
    auto& client = *started;

    ASSERT_TRUE(client->mkdir(path("new")));
    EXPECT_TRUE(fs::is_directory(path("new")));
    auto again = client->mkdir(path("new"));
    ASSERT_FALSE(again);
    // The part before the colon is the client's name for the status code, the part after it the
    // server's own message.
    EXPECT_EQ(again.error().text(), "Failure: Failure");

    std::ofstream(path("new/a.txt")) << "a";
    ASSERT_TRUE(client->rename(path("new/a.txt"), path("new/b.txt")));
    EXPECT_TRUE(fs::exists(path("new/b.txt")));
    std::ofstream(path("new/c.txt")) << "c";
    // Plain rename never replaces an existing entry.
    EXPECT_FALSE(client->rename(path("new/c.txt"), path("new/b.txt")));

    ASSERT_TRUE(client->setstat(path("new/b.txt"), {.permissions = 0600}));
    auto attrs = client->stat(path("new/b.txt"));
    ASSERT_TRUE(attrs);
    // Only the permission bits were set, but the answer carries the file type too: 0100000 | 0600
    // is 0100600.
    EXPECT_EQ(*attrs->permissions, 0100600u);
    // 4294967295 is the largest unsigned 32-bit time; passing through a signed 32-bit value would
    // turn it into -1.
    ASSERT_TRUE(client->setstat(path("new/b.txt"), {.atime = 1000, .mtime = 4294967295u}));
    EXPECT_EQ(client->stat(path("new/b.txt"))->mtime, 4294967295u);

    // b.txt and c.txt are still inside, and rmdir removes only an empty folder.
    auto not_empty = client->rmdir(path("new"));
    ASSERT_FALSE(not_empty);
    EXPECT_EQ(not_empty.error().kind(), ClientErrorKind::Status);
    ASSERT_TRUE(client->remove(path("new/b.txt")));
    ASSERT_TRUE(client->remove(path("new/c.txt")));
    auto gone = client->remove(path("new/c.txt"));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().text(), "No such file: No such file");
    ASSERT_TRUE(client->rmdir(path("new")));
    EXPECT_FALSE(fs::exists(path("new")));

    // The posix-rename extension replaces the target.
    std::ofstream(path("x")) << "x";
    std::ofstream(path("y")) << "y";
    std::string payload;
    // The extension's data is two SFTP strings, old path then new path, each led by its length as
    // four big-endian bytes. A path of 24 characters starts with 0, 0, 0, 24.
    for (auto s : {path("x"), path("y")}) {
        auto n = static_cast<std::uint32_t>(s.size());
        for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(char(n >> shift));
        payload += s;
    }
    auto renamed = client->extended("posix-rename@openssh.com", as_bytes(payload));
    ASSERT_TRUE(renamed);
    // A true result only means that an answer arrived; whether the rename worked is in the status
    // code inside it.
    EXPECT_EQ(std::get<StatusAnswer>(*renamed).code, STATUS_OK);
    EXPECT_FALSE(fs::exists(path("x")));
}

TEST_F(RealServerTest, ManyThreadsShareOneClient) {
    auto started = start_browsing_client(server());
    ASSERT_TRUE(started) << started.error().text();
    auto& client = *started;
    // File f0 is empty and f7 has 7 bytes, so a size tells which file an answer belongs to.
    for (int i = 0; i < 8; ++i) std::ofstream(path("f" + std::to_string(i))) << std::string(i, 'z');
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Threads at the same step ask for different files, so an answer handed to the
                // wrong caller shows up as a wrong size. Thread 3 at step 7 asks for f2 and must
                // get 2.
                auto attrs = client->stat(path("f" + std::to_string((t + i) % 8)));
                if (!attrs || attrs->size != static_cast<std::uint64_t>((t + i) % 8)) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

std::string sha256(const std::vector<std::byte>& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    // The result is the raw 32-byte digest, not hex. The explicit length matters because a digest
    // may contain zero bytes.
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

// The shape the transfer engine uses: 16 requests of the channel's size in flight, results taken
// oldest first, one buffer per request.
TEST_F(RealServerTest, PipelinedRoundTripOfAFile) {
    constexpr std::size_t WINDOW = 16;
    // The odd last byte keeps the size from being a multiple of the request size. With 261120-byte
    // requests this makes 40 full ones and a last one of 40961 bytes.
    std::vector<std::byte> original(10 * 1024 * 1024 + 1);
    // The fixed seed gives the same content on every run.
    std::mt19937_64 random(42);
    for (auto& b : original) b = static_cast<std::byte>(random());

    auto channel = start_transfer_client(server(), 10s);
    ASSERT_TRUE(channel) << channel.error().text();
    auto& client = channel->client;

    auto handle = client->open(path("big.bin"), OPEN_WRITE | OPEN_CREAT | OPEN_TRUNC);
    ASSERT_TRUE(handle) << handle.error().text();
    std::deque<WriteRequest> writes;
    std::uint64_t offset = 0, written = 0;
    while (offset < original.size()) {
        // With the window full, the oldest write is waited for before another starts, so at most
        // 16 are outstanding.
        if (writes.size() == WINDOW) {
            auto n = writes.front().wait();
            ASSERT_TRUE(n) << n.error().text();
            written += *n;
            writes.pop_front();
        }
        auto size = std::min<std::uint64_t>(channel->write_size, original.size() - offset);
        writes.push_back(
            client->begin_write(*handle, offset, std::span(original).subspan(offset, size)));
        offset += size;
    }
    // Up to 16 writes are still outstanding here and must be finished before their handle is
    // closed.
    for (auto& w : writes) {
        auto n = w.wait();
        ASSERT_TRUE(n) << n.error().text();
        written += *n;
    }
    EXPECT_EQ(written, original.size());
    ASSERT_TRUE(client->close(*handle));
    EXPECT_EQ(fs::file_size(path("big.bin")), original.size());

    handle = client->open(path("big.bin"), OPEN_READ);
    ASSERT_TRUE(handle) << handle.error().text();
    // Keeps a buffer alive as long as the read that fills it. Moving the vector in leaves its heap
    // storage in place, so the span given to begin_read stays valid, and the request, declared
    // last, is destroyed before the buffer.
    struct Chunk {
        std::vector<std::byte> buffer;
        ReadRequest request;
    };
    std::deque<Chunk> reads;
    std::vector<std::byte> copy;
    std::uint64_t next = 0;
    bool ended = false;
    // The loop does not use the known file size: it reads ahead until an answer is shorter than
    // asked for. Here that is the 41st, with 40961 bytes; a file of an exact multiple would end
    // with an answer of 0.
    while (!ended) {
        while (reads.size() < WINDOW) {
            std::vector<std::byte> buffer(channel->read_size);
            auto request = client->begin_read(*handle, next, buffer);
            reads.push_back({std::move(buffer), std::move(request)});
            next += channel->read_size;
        }
        auto n = reads.front().request.wait();
        ASSERT_TRUE(n) << n.error().text();
        copy.insert(copy.end(), reads.front().buffer.begin(), reads.front().buffer.begin() + *n);
        ended = *n < channel->read_size;
        reads.pop_front();
    }
    // The 15 reads left in the window start past the end of the file and must each give 0 bytes.
    // An error becomes 99, so it cannot pass for an empty read.
    for (auto& r : reads) EXPECT_EQ(r.request.wait().value_or(99), 0u);
    reads.clear();
    ASSERT_TRUE(client->close(*handle));
    EXPECT_EQ(copy.size(), original.size());
    // Comparing inside EXPECT_TRUE keeps the binary digests out of a failure message.
    EXPECT_TRUE(sha256(copy) == sha256(original));
}

}  // namespace
}  // namespace zorva::sftp
