// The file transfer engine and the single-file commands: the progress rules as tables, and
// transfers through OpenSSH's sftp-server, one process per channel as sshd forks them, so a test
// can kill exactly the server of the channel a transfer runs on.
#include "sftp/transfer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stop_token>
#include <thread>

#include "common/events.hpp"
#include "common/json.hpp"
#include "common/special_nodes.hpp"
#include "eventually.hpp"
#include "local_fixture.hpp"
#include "sftp/commands/browse_commands.hpp"
#include "sftp/commands/delete_commands.hpp"
#include "sftp/commands/transfer_commands.hpp"
#include "sftp/protocol/fd_stream.hpp"

namespace zorva::sftp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

TEST(TransferRulesTest, RateAndEstimate) {
    struct Case {
        std::uint64_t transferred;
        std::optional<std::uint64_t> total;
        std::chrono::nanoseconds elapsed;
        std::uint64_t rate;
        std::optional<std::uint64_t> eta;
    };
    const Case cases[] = {
        {0, 100, 2s, 0, std::nullopt},                     // nothing moved yet
        {500, 1000, 20ms, 0, std::nullopt},                // too early for a rate
        {1000, 3500, 2s, 500, 5},                          // (3500 - 1000) / 500
        {1000, 3999, 2s, 500, 5},                          // the remainder is dropped
        {1000, std::nullopt, 2s, 500, std::nullopt},       // no total
        {1000, 900, 2s, 500, std::nullopt},                // the file grew past its size
        {1000, 1000, 2s, 500, 0},                          // the end
        {1, 10, 2s, 0, std::nullopt},                      // a rate below one byte a second
        {~0ull, std::nullopt, 60ms, ~0ull, std::nullopt},  // saturates
    };
    for (const auto& c : cases) {
        auto p = transfer_progress_at(7, Direction::Download, "f", c.transferred, c.total,
                                      c.elapsed, false);
        EXPECT_EQ(p.bytes_per_sec, c.rate) << c.transferred << " after " << c.elapsed.count();
        EXPECT_EQ(p.eta_secs, c.eta) << c.transferred << " of " << c.total.value_or(0);
    }
}

TEST(TransferRulesTest, ProgressStepAndResumedLowerCount) {
    std::uint64_t last = 0;
    const std::pair<std::uint64_t, bool> steps[] = {
        {261120, false},
        {PROGRESS_STEP - 1, false},
        {PROGRESS_STEP, true},
        {PROGRESS_STEP + 5, false},
        {2 * PROGRESS_STEP, true},
        {PROGRESS_STEP + 7, true},  // a retry resumed lower than the last event
        {PROGRESS_STEP + 8, false},
    };
    for (auto [running, due] : steps) EXPECT_EQ(progress_due(running, last), due) << running;
}

TEST(TransferRulesTest, LocalFileNamesAndPayload) {
    EXPECT_EQ(local_file_name("/home/a/report.pdf"), "report.pdf");
    EXPECT_EQ(local_file_name("report.pdf"), "report.pdf");
    for (const char* none : {"", "/", "/home/a/", "/home/a/..", "/home/a/.", "/x/\xff\xfe"})
        EXPECT_EQ(local_file_name(none), std::nullopt) << none;
    EXPECT_EQ(partial_path("/a/report.pdf"), "/a/report.pdf.zorva-part");
    auto payload = posix_rename_payload("ab", "c");
    const unsigned char want[] = {0, 0, 0, 2, 'a', 'b', 0, 0, 0, 1, 'c'};
    ASSERT_EQ(payload.size(), sizeof want);
    for (std::size_t i = 0; i < sizeof want; ++i)
        EXPECT_EQ(static_cast<unsigned char>(payload[i]), want[i]) << i;
}

constexpr const char* SFTP_SERVER = "/usr/lib/openssh/sftp-server";

class RecordingSink : public EventSink {
  public:
    void emit(std::string_view name, std::string payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(name), Json::parse(payload));
    }
    std::vector<std::pair<std::string, Json>> taken() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
};

std::vector<std::byte> random_bytes(std::size_t n, unsigned seed) {
    std::vector<std::byte> out(n);
    std::mt19937_64 random(seed);
    for (auto& b : out) b = static_cast<std::byte>(random());
    return out;
}

std::vector<std::byte> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::byte> out(raw.size());
    std::memcpy(out.data(), raw.data(), raw.size());
    return out;
}

void write_file(const fs::path& p, const std::vector<std::byte>& data) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

std::string sha256(const std::vector<std::byte>& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::int64_t mtime_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mtime;
}

// A session whose every channel is its own sftp-server process. The first stream is the
// browsing client's; each later one a transfer channel's, whose process ids are kept so a test
// can kill the one a transfer runs on. After `refuse` is set, new channels fail as they do once
// the connection is gone.
class TransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(SFTP_SERVER)) GTEST_SKIP() << SFTP_SERVER << " is not installed";
        dir = fs::temp_directory_path() /
              fmt::format("zorva-transfer-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "local");
        fs::create_directories(dir / "remote");
        id = start({});
        ASSERT_NE(id, 0u);
        entry = *sessions.find(id);
    }
    // A session whose servers run with the extra options.
    std::uint64_t start(std::vector<std::string> extra) {
        std::vector<std::string> argv{SFTP_SERVER, "-d", "/"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        StreamOpener opener = [this, argv]() -> SftpResult<std::unique_ptr<ByteStream>> {
            if (refuse) return std::unexpected(SftpError::Start{"the connection was lost"});
            auto s = spawn_process_stream(argv);
            if (!s) return std::unexpected(SftpError::Start{s.error()});
            std::lock_guard lock(pids_mutex);
            pids.push_back((*s)->child());
            return std::unique_ptr<ByteStream>(std::move(*s));
        };
        auto started = start_session({}, opener);
        EXPECT_TRUE(started) << started.error().text();
        if (!started) return 0;
        return register_session(sessions, std::move(*started)).session_id;
    }
    void TearDown() override {
        entry.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }
    // Kills the sftp-server of the newest channel.
    void kill_newest_channel() {
        std::lock_guard lock(pids_mutex);
        ASSERT_GE(pids.size(), 2u);
        ::kill(pids.back(), SIGKILL);
    }
    std::size_t channels_opened() {
        std::lock_guard lock(pids_mutex);
        return pids.size() - 1;
    }

    fs::path dir;
    SftpSessions sessions;
    std::uint64_t id = 0;
    SessionShare entry;
    std::atomic<bool> refuse{false};
    std::mutex pids_mutex;
    std::vector<pid_t> pids;
    RecordingSink sink;
};

TEST_F(TransferTest, RoundTripKeepsBytesAndTimes) {
    auto original = random_bytes(10 * 1024 * 1024 + 1, 1);
    const auto source = dir / "local" / "data.bin";
    write_file(source, original);
    fs::last_write_time(source, fs::file_time_type::clock::now() - 24h * 30);
    const auto source_mtime = mtime_of(source);

    ASSERT_TRUE(sftp_upload(sink, sessions, id, source, (dir / "remote").string()));
    const auto remote = dir / "remote" / "data.bin";
    EXPECT_EQ(sha256(read_file(remote)), sha256(original));
    EXPECT_EQ(mtime_of(remote), source_mtime) << "the upload carries the local time";
    EXPECT_FALSE(fs::exists(partial_path(remote.string())));

    const auto copy = dir / "local" / "copy.bin";
    ASSERT_TRUE(sftp_download(sink, sessions, id, remote.string(), copy.string()));
    EXPECT_EQ(sha256(read_file(copy)), sha256(original));
    EXPECT_EQ(mtime_of(copy), source_mtime) << "the download carries the remote time";
    EXPECT_FALSE(fs::exists(partial_path(copy.string())));
    EXPECT_EQ(fs::status(copy).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << "a downloaded copy is private";

    // Events: one per MiB at most, increasing, the last one done with the whole size.
    auto events = sink.taken();
    ASSERT_FALSE(events.empty());
    std::size_t done = 0;
    for (auto& [name, p] : events) {
        EXPECT_EQ(name, "sftp-progress");
        EXPECT_EQ(p["sessionId"], id);
        EXPECT_EQ(p["total"], original.size());
        if (p["done"].get<bool>()) {
            ++done;
            EXPECT_EQ(p["transferred"], original.size());
        }
    }
    EXPECT_EQ(done, 2u);
    EXPECT_LE(events.size(), 2u * (11 + 1));
    EXPECT_EQ(channels_opened(), 1u) << "the second transfer reuses the pooled channel";

    // Both ways again onto existing targets: replaced.
    auto smaller = random_bytes(100 * 1024, 2);
    write_file(source, smaller);
    ASSERT_TRUE(sftp_upload(sink, sessions, id, source, (dir / "remote").string()));
    EXPECT_EQ(sha256(read_file(remote)), sha256(smaller));
    sink.events.clear();
    ASSERT_TRUE(sftp_download(sink, sessions, id, remote.string(), copy.string()));
    EXPECT_EQ(sha256(read_file(copy)), sha256(smaller));
    events = sink.taken();
    ASSERT_EQ(events.size(), 1u) << "a file under 1 MiB has only the final event";
    EXPECT_EQ(events[0].second["done"], true);
    EXPECT_EQ(events[0].second["transferred"], smaller.size());
    EXPECT_EQ(events[0].second["fileName"], "data.bin");
}

TEST_F(TransferTest, EmptyFilesBothWays) {
    const auto source = dir / "local" / "empty";
    write_file(source, {});
    ASSERT_TRUE(sftp_upload(sink, sessions, id, source, (dir / "remote").string()));
    EXPECT_TRUE(fs::exists(dir / "remote" / "empty"));
    EXPECT_EQ(fs::file_size(dir / "remote" / "empty"), 0u);
    const auto copy = dir / "local" / "empty-copy";
    ASSERT_TRUE(sftp_download(sink, sessions, id, (dir / "remote" / "empty").string(), copy));
    EXPECT_EQ(fs::file_size(copy), 0u);
}

// A size known beforehand (a folder walk's) only sizes the first reads: a file that grew or
// shrank since, or ends exactly on a read's boundary, still comes down whole.
TEST_F(TransferTest, DownloadsWholeWhateverSizeWasExpected) {
    ChannelSlot slot;
    write_file(dir / "remote" / "probe", random_bytes(10, 1));
    ASSERT_TRUE(download_file(
        *entry, (dir / "remote" / "probe").string(), (dir / "local" / "probe").string(),
        std::nullopt, [](std::uint64_t) {}, slot));
    ASSERT_TRUE(slot);
    const std::uint64_t chunk = slot->read_size;
    struct Case {
        std::uint64_t actual, expected;
    };
    const Case cases[] = {{0, 0},
                          {5000, 0},
                          {5000, 5000},
                          {chunk, chunk},
                          {2 * chunk, chunk},
                          {3 * chunk + 7, 4096},
                          {4096, 40 * chunk}};
    for (const auto& c : cases) {
        auto original = random_bytes(c.actual, static_cast<unsigned>(c.actual));
        const auto remote = dir / "remote" / "f.bin";
        const auto local = dir / "local" / "f.bin";
        write_file(remote, original);
        std::uint64_t last = 0;
        auto r = download_file(
            *entry, remote.string(), local.string(), std::nullopt,
            [&](std::uint64_t n) { last = n; }, slot, {}, c.expected);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, c.actual) << c.actual << " expected " << c.expected;
        EXPECT_EQ(last, c.actual);
        EXPECT_EQ(sha256(read_file(local)), sha256(original)) << c.actual;
    }
}

// The channel's own server dies in the middle of the data: the retry takes a fresh channel,
// resumes where the partial ends, and the copy is whole.
TEST_F(TransferTest, KilledChannelServerIsResumedOnAFreshChannel) {
    auto original = random_bytes(12 * 1024 * 1024 + 7, 3);
    for (Direction direction : {Direction::Download, Direction::Upload}) {
        SCOPED_TRACE(direction_text(direction));
        const auto local = dir / "local" / "big.bin";
        const auto remote = dir / "remote" / "big.bin";
        fs::remove(local);
        fs::remove(remote);
        write_file(direction == Direction::Download ? remote : local, original);
        const auto before = channels_opened();
        bool killed = false;
        std::uint64_t resumed_at = 0;
        std::uint64_t last = 0;
        TransferProgressFn on_progress = [&](std::uint64_t running) {
            if (killed && resumed_at == 0 && running < last) resumed_at = running;
            if (!killed && running >= 4 * 1024 * 1024) {
                killed = true;
                kill_newest_channel();
            }
            last = running;
        };
        ChannelSlot slot;
        auto r = direction == Direction::Download
                     ? download_file(*entry, remote.string(), local.string(), std::nullopt,
                                     on_progress, slot)
                     : upload_file(*entry, local.string(), remote.string(), std::nullopt,
                                   std::nullopt, on_progress, slot);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, original.size());
        EXPECT_TRUE(killed);
        EXPECT_EQ(channels_opened() - before, 2u) << "one fresh channel for the retry";
        EXPECT_TRUE(slot.has_value()) << "the successful channel comes back to the caller";
        const auto& copy = direction == Direction::Download ? local : remote;
        EXPECT_EQ(sha256(read_file(copy)), sha256(original));
        EXPECT_FALSE(fs::exists(partial_path(copy.string())));
        slot.reset();  // the next direction starts on a channel of its own
    }
}

// The whole connection is gone: the retry cannot get a channel, its text ends the transfer,
// nothing lands under the final name and the partial stays for a later run.
TEST_F(TransferTest, LostConnectionKeepsThePartial) {
    auto original = random_bytes(8 * 1024 * 1024, 4);
    for (Direction direction : {Direction::Download, Direction::Upload}) {
        SCOPED_TRACE(direction_text(direction));
        refuse = false;
        const auto local = dir / "local" / "lost.bin";
        const auto remote = dir / "remote" / "lost.bin";
        write_file(direction == Direction::Download ? remote : local, original);
        const auto& target = direction == Direction::Download ? local : remote;
        fs::remove(target);
        TransferProgressFn on_progress = [&](std::uint64_t running) {
            if (!refuse && running >= 2 * 1024 * 1024) {
                refuse = true;
                kill_newest_channel();
            }
        };
        ChannelSlot slot;
        auto r = direction == Direction::Download
                     ? download_file(*entry, remote.string(), local.string(), std::nullopt,
                                     on_progress, slot)
                     : upload_file(*entry, local.string(), remote.string(), std::nullopt,
                                   std::nullopt, on_progress, slot);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "sftp error: the connection was lost");
        EXPECT_FALSE(fs::exists(target));
        EXPECT_TRUE(fs::exists(partial_path(target.string())));
        EXPECT_FALSE(slot.has_value());
        fs::remove(partial_path(target.string()));
    }
}

// The session's cancel flag and the command's stop end a transfer alike.
TEST_F(TransferTest, CancelMidFileRemovesThePartial) {
    auto original = random_bytes(8 * 1024 * 1024, 5);
    for (bool by_stop : {false, true})
        for (Direction direction : {Direction::Download, Direction::Upload}) {
            SCOPED_TRACE(std::string(direction_text(direction)) +
                         (by_stop ? ", command stop" : ", cancel flag"));
            std::stop_source stop;
            auto halted = [&] { return by_stop ? stop.stop_requested() : entry->cancel.load(); };
            entry->cancel = false;
            sink.events.clear();
            const auto local = dir / "local" / "c.bin";
            const auto remote = dir / "remote" / "c.bin";
            write_file(direction == Direction::Download ? remote : local, original);
            const auto& target = direction == Direction::Download ? local : remote;
            fs::remove(target);
            std::uint64_t after_cancel = 0;
            TransferProgressFn on_progress = [&](std::uint64_t running) {
                if (halted()) ++after_cancel;
                if (running < 2 * 1024 * 1024) return;
                if (by_stop)
                    stop.request_stop();
                else
                    entry->cancel = true;
            };
            ChannelSlot slot;
            auto r = direction == Direction::Download
                         ? download_file(*entry, remote.string(), local.string(), std::nullopt,
                                         on_progress, slot, stop.get_token())
                         : upload_file(*entry, local.string(), remote.string(), std::nullopt,
                                       std::nullopt, on_progress, slot, stop.get_token());
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, "Transfer cancelled");
            EXPECT_TRUE(r.error().cancelled);
            EXPECT_FALSE(fs::exists(target));
            EXPECT_FALSE(fs::exists(partial_path(target.string())));
            if (direction == Direction::Download) {
                EXPECT_EQ(after_cancel, 0u) << "a download stops after the chunk in hand";
            }
            // The failed attempt's channel was dropped whole: the session still works.
            entry->cancel = false;
            EXPECT_TRUE(entry->browser->stat(dir.string()));
        }
    // Through the command: the answer is the text, and no final event.
    write_file(dir / "remote" / "c.bin", original);
    entry->cancel = true;
    auto r = sftp_download(sink, sessions, id, (dir / "remote" / "c.bin").string(),
                           (dir / "local" / "c2.bin").string());
    EXPECT_EQ(r.error(), "Transfer cancelled");
    EXPECT_TRUE(sink.taken().empty());
}

TEST_F(TransferTest, FailuresThatAreNotRetried) {
    const auto remote = dir / "remote" / "f.bin";
    write_file(remote, random_bytes(1000, 6));
    // A local folder that does not exist: the text names the partial.
    const auto missing = dir / "local" / "no-such" / "f.bin";
    auto r = sftp_download(sink, sessions, id, remote.string(), missing.string());
    EXPECT_EQ(r.error(), partial_path(missing.string()) + ": No such file or directory");
    // A remote file that does not exist: the text begins with the remote path.
    r = sftp_download(sink, sessions, id, (dir / "remote" / "none").string(),
                      (dir / "local" / "x").string());
    EXPECT_EQ(r.error(), (dir / "remote" / "none").string() + ": No such file: No such file");
    EXPECT_FALSE(fs::exists(dir / "local" / "x.zorva-part"));
    // A remote folder that does not exist: the text begins with the remote partial.
    write_file(dir / "local" / "up.bin", random_bytes(10, 7));
    auto up = sftp_upload(sink, sessions, id, (dir / "local" / "up.bin").string(),
                          (dir / "remote" / "no-such").string());
    EXPECT_EQ(up.error(), (dir / "remote" / "no-such" / "up.bin.zorva-part").string() +
                              ": No such file: No such file");
    EXPECT_EQ(channels_opened(), 3u) << "one channel each, none retried, none pooled";
    // Local names that cannot be used, before any request.
    EXPECT_EQ(sftp_upload(sink, sessions, id, (dir / "local" / "bad-\xff").string(), dir.string())
                  .error(),
              "could not determine the local file name");
    EXPECT_EQ(
        sftp_upload(sink, sessions, id, (dir / "local" / "gone").string(), dir.string()).error(),
        (dir / "local" / "gone").string() + ": No such file or directory");
    EXPECT_EQ(sftp_download(sink, sessions, 999, "/a", "/b").error(), "unknown sftp session 999");
    EXPECT_TRUE(sink.taken().empty()) << "failures send no event";
}

// A FIFO or a device to upload, or a FIFO where the download's partial goes: refused at once with
// the path, nothing is written on either side.
TEST_F(TransferTest, SpecialFilesAreRefusedAtOnce) {
    const auto fifo = dir / "local" / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& source : {fifo.string(), std::string("/dev/null")}) {
        TextResult<void> up;
        EXPECT_TRUE(testing::returns_without_a_peer(
            fifo, [&] { up = sftp_upload(sink, sessions, id, source, (dir / "remote").string()); }))
            << source << ": the upload waited for a writer";
        EXPECT_EQ(up ? "uploaded" : up.error(), source + ": not a regular file");
    }
    EXPECT_TRUE(fs::is_empty(dir / "remote")) << "no remote file or partial";

    const auto remote = dir / "remote" / "f.bin";
    write_file(remote, random_bytes(1000, 8));
    const auto target = dir / "local" / "f.bin";
    const std::string partial = partial_path(target.string());
    ASSERT_EQ(::mkfifo(partial.c_str(), 0600), 0);
    TextResult<void> down;
    EXPECT_TRUE(testing::returns_without_a_peer(partial, [&] {
        down = sftp_download(sink, sessions, id, remote.string(), target.string());
    })) << "the download waited for a reader";
    EXPECT_EQ(down ? "downloaded" : down.error(), partial + ": not a regular file");
    EXPECT_FALSE(fs::exists(target));
}

// How many times the close-after-kill cases run: a few in every run, hundreds when the
// sanitizer builds hunt for the rare fault (ZORVA_STRESS_ROUNDS).
int stress_rounds() {
    const char* v = std::getenv("ZORVA_STRESS_ROUNDS");
    return v ? std::max(1, std::atoi(v)) : 3;
}

// A download runs, the server of its channel is killed, and the session is closed at once, as
// the page does when its tab goes: the download answers, and the session's last share closes
// both clients without a fault.
TEST_F(TransferTest, CloseRightAfterTheChannelServerDies) {
    const auto remote = dir / "remote" / "big.bin";
    write_file(remote, random_bytes(32 * 1024 * 1024, 9));
    for (int round = 0; round < stress_rounds(); ++round) {
        SCOPED_TRACE(round);
        auto sid = start({});
        ASSERT_NE(sid, 0u);
        struct Moving : EventSink {
            std::atomic<bool> seen{false};
            void emit(std::string_view, std::string) override { seen = true; }
        } moving;
        const auto local = dir / "local" / fmt::format("big-{}.bin", round);
        std::optional<TextResult<void>> answer;
        std::thread download([&] {
            answer = sftp_download(moving, sessions, sid, remote.string(), local.string());
        });
        EXPECT_TRUE(eventually([&] { return moving.seen.load(); }));
        kill_newest_channel();
        EXPECT_TRUE(sftp_close(sessions, sid));
        download.join();
        EXPECT_TRUE(answer.has_value());
        fs::remove(local);
        fs::remove(partial_path(local.string()));
    }
}

// Without posix-rename an existing target is removed and the rename tried again; when even that
// fails, the complete partial stays and the text says where.
TEST_F(TransferTest, PlainRenameFallback) {
    auto channel = checkout_transfer_channel(*entry);
    ASSERT_TRUE(channel) << channel.error().text();
    channel->posix_rename = false;
    ChannelSlot slot = std::move(*channel);
    const auto source = dir / "local" / "r.bin";
    write_file(source, random_bytes(5000, 8));
    const auto target = dir / "remote" / "r.bin";
    write_file(target, random_bytes(10, 9));
    auto r = upload_file(
        *entry, source.string(), target.string(), 0640u, std::nullopt, [](std::uint64_t) {}, slot);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(sha256(read_file(target)), sha256(read_file(source)));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(slot);
    EXPECT_FALSE(slot->posix_rename) << "the slot holds the same channel";

    // A target that is a folder with something in it cannot be removed.
    fs::remove(target);
    fs::create_directories(target / "inside");
    r = upload_file(
        *entry, source.string(), target.string(), std::nullopt, std::nullopt, [](std::uint64_t) {},
        slot);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("could not put " + target.string() + " in place: "))
        << r.error().message;
    EXPECT_EQ(fs::file_size(partial_path(target.string())), 5000u) << "the complete copy stays";
    EXPECT_TRUE(slot);
}

// A download never replaces a device, FIFO, socket or folder, nor the one a link names (run as
// root, a rename over it replaces the node for every process): it is refused with the
// placement's text before the file is copied, so no copy is left under the partial name.
TEST_F(TransferTest, DownloadNeverReplacesWhatIsNotARegularFile) {
    const auto remote = dir / "remote" / "f.bin";
    write_file(remote, random_bytes(1000, 10));
    const auto folder = dir / "local" / "nodes";
    fs::create_directories(folder);
    zorva::testing::SpecialNodes nodes(folder);
    for (std::size_t i = 0; i < nodes.all().size(); ++i) {
        const auto& n = nodes.all()[i];
        auto r = sftp_download(sink, sessions, id, remote.string(), n.path);
        EXPECT_EQ(r ? "downloaded" : r.error(),
                  "could not put " + n.path + " in place: not a regular file")
            << n.what;
        EXPECT_EQ(nodes.changed(i), "") << n.what;
        // Refused before the transfer: no copy of the whole file is left beside the node.
        EXPECT_FALSE(fs::exists(fs::symlink_status(partial_path(n.path)))) << n.what;
    }
    EXPECT_EQ(nodes.names(), nodes.names_made());
    if (!nodes.devices_made()) GTEST_SKIP() << "mknod is not permitted here: no device nodes";
}

void touch(const fs::path& p) {
    write_file(p, random_bytes(3, 0));
}

TEST_F(TransferTest, DeleteSingleEntries) {
    const auto root = dir / "remote";
    fs::create_directories(root / "full" / "inner");
    fs::create_directories(root / "empty");
    fs::create_directory_symlink(root / "full", root / "link");
    // A link to a folder flagged as folder too: the link goes, the folder stays.
    ASSERT_TRUE(sftp_delete(sessions, id, (root / "link").string(), true, true));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
    EXPECT_TRUE(fs::exists(root / "full" / "inner"));
    EXPECT_EQ(sftp_delete(sessions, id, (root / "full").string(), true, false).error(),
              "Failure: Failure (only empty directories can be deleted)");
    ASSERT_TRUE(sftp_delete(sessions, id, (root / "empty").string(), true, false));
    EXPECT_FALSE(fs::exists(root / "empty"));
    EXPECT_EQ(sftp_delete(sessions, id, (root / "none").string(), false, false).error(),
              "No such file: No such file");
}

TEST_F(TransferTest, DeleteTrees) {
    const auto root = dir / "remote";
    // A tree of files and folders three deep, with a link to a folder outside it.
    fs::create_directories(root / "tree" / "a" / "b");
    fs::create_directories(root / "tree" / "c");
    fs::create_directories(root / "keep");
    touch(root / "keep" / "k");
    for (int i = 0; i < 30; ++i) touch(root / "tree" / "a" / "b" / fmt::format("f{}", i));
    touch(root / "tree" / "top");
    fs::create_directory_symlink(root / "keep", root / "tree" / "c" / "to-keep");
    auto summary = sftp_delete_dir(sessions, id, (root / "tree").string());
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->files, 32u);
    EXPECT_EQ(summary->directories, 4u);
    EXPECT_EQ(summary->failure_count, 0u);
    EXPECT_FALSE(summary->cancelled);
    EXPECT_FALSE(fs::exists(root / "tree"));
    EXPECT_TRUE(fs::exists(root / "keep" / "k")) << "a link is removed, never followed";

    // The root a link to a folder: only the link.
    fs::create_directory_symlink(root / "keep", root / "link");
    summary = sftp_delete_dir(sessions, id, (root / "link").string());
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->files, 1u);
    EXPECT_EQ(summary->directories, 0u);
    EXPECT_TRUE(fs::exists(root / "keep" / "k"));

    fs::create_directories(root / "empty");
    summary = sftp_delete_dir(sessions, id, (root / "empty").string());
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->files, 0u);
    EXPECT_EQ(summary->directories, 1u);

    EXPECT_EQ(sftp_delete_dir(sessions, id, (root / "none").string()).error(),
              "sftp error: No such file: No such file");
    // A plain file is no folder: its listing fails, nothing is removed.
    EXPECT_TRUE(sftp_delete_dir(sessions, id, (root / "keep" / "k").string())
                    .error()
                    .starts_with("sftp error: "));
    EXPECT_TRUE(fs::exists(root / "keep" / "k"));

    // A set cancel flag lets the walk run and removes nothing.
    entry->cancel = true;
    summary = sftp_delete_dir(sessions, id, (root / "keep").string());
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->cancelled);
    EXPECT_EQ(summary->files + summary->directories, 0u);
    EXPECT_TRUE(fs::exists(root / "keep" / "k"));
}

// Files the server refuses to remove: every folder above them fails too, in order, and only
// the first 20 failures are kept.
TEST_F(TransferTest, DeleteTreeFailuresAreCountedAndKept) {
    const auto no_removes = start({"-P", "remove"});
    ASSERT_NE(no_removes, 0u);
    const auto root = dir / "remote";
    fs::create_directories(root / "one" / "sub");
    touch(root / "one" / "sub" / "stuck");
    auto summary = sftp_delete_dir(sessions, no_removes, (root / "one").string());
    ASSERT_TRUE(summary) << summary.error();
    ASSERT_EQ(summary->failure_count, 3u);
    ASSERT_EQ(summary->failures.size(), 3u);
    EXPECT_EQ(summary->failures[0].path, (root / "one" / "sub" / "stuck").string());
    EXPECT_EQ(summary->failures[0].reason, "Permission denied: Permission denied");
    EXPECT_EQ(summary->failures[1].path, (root / "one" / "sub").string());
    EXPECT_EQ(summary->failures[2].path, (root / "one").string());
    EXPECT_EQ(summary->files + summary->directories, 0u);

    fs::create_directories(root / "many");
    for (int i = 0; i < 25; ++i) touch(root / "many" / fmt::format("f{}", i));
    summary = sftp_delete_dir(sessions, no_removes, (root / "many").string());
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->failure_count, 26u) << "25 files and their folder";
    EXPECT_EQ(summary->failures.size(), 20u);
}

}  // namespace
}  // namespace zorva::sftp
