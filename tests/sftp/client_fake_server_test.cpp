// The SFTP client against a scripted server: start-up of both roles, time-outs, answers out of
// order or late, and servers that break the protocol.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

#include "fake_server.hpp"
#include "sftp/protocol/client.hpp"
#include "sftp/protocol/startup.hpp"

namespace zorva::sftp {
namespace {

using namespace std::chrono_literals;
using testing::after_version;
using testing::Bytes;
using testing::FakeServer;
using testing::Request;

constexpr auto SHORT = 2000ms;

std::size_t count_of(const FakeServer& server, std::uint8_t type) {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.type == type;
    return n;
}

TEST(FakeServerTest, ExtensionCountsOnlyWithDataOne) {
    FakeServer server(after_version({{"limits@openssh.com", "1"},
                                     {"posix-rename@openssh.com", "2"},
                                     {"statvfs@openssh.com", "11"},
                                     {"hardlink@openssh.com", ""}},
                                    nullptr));
    auto client = SftpClient::create(server.client_stream(), SHORT);
    auto extensions = client->init();
    ASSERT_TRUE(extensions) << extensions.error().text();
    EXPECT_EQ(extensions->size(), 4u);
    EXPECT_TRUE(client->has_extension("limits@openssh.com"));
    for (auto name : {"posix-rename@openssh.com", "statvfs@openssh.com", "hardlink@openssh.com",
                      "fsync@openssh.com"})
        EXPECT_FALSE(client->has_extension(name)) << name;
}

TEST(FakeServerTest, VersionOtherThanThreeIsRefused) {
    FakeServer server([](FakeServer& s, const Request&) { s.send(FakeServer::version({}, 6)); });
    auto client = SftpClient::create(server.client_stream(), SHORT);
    auto init = client->init();
    ASSERT_FALSE(init);
    EXPECT_EQ(init.error().text(), "the server speaks SFTP version 6, not 3");
}

TEST(FakeServerTest, InitAnsweredWithSomethingElse) {
    FakeServer server([](FakeServer& s, const Request&) { s.send(FakeServer::status(0, 4, "x")); });
    auto client = SftpClient::create(server.client_stream(), SHORT);
    auto init = client->init();
    ASSERT_FALSE(init);
    EXPECT_EQ(init.error().text(), "Unexpected packet");
}

// The transfer channel's start-up: which extensions count, whether the limits are asked for,
// and what becomes of the request sizes.
TEST(FakeServerTest, TransferChannelStartUp) {
    using LimitsAnswer = std::function<Bytes(std::uint32_t id)>;
    auto limits = [](std::uint64_t p, std::uint64_t r, std::uint64_t w) -> LimitsAnswer {
        return [=](std::uint32_t id) { return FakeServer::limits(id, p, r, w, 0); };
    };
    struct Case {
        const char* what;
        std::vector<Extension> extensions;
        LimitsAnswer answer;  // null: never answer
        std::size_t limits_requests;
        std::string error;
        std::uint64_t read_size, write_size;
        bool posix_rename;
    };
    const std::string too_small =
        "this server limits SFTP requests to 0 bytes for reads and 0 for writes, too small to "
        "transfer files with";
    const Case cases[] = {
        {"no limits at all",
         {{"limits@openssh.com", "1"}},
         limits(0, 0, 0),
         1,
         "",
         261120,
         261120,
         false},
        {"small packets",
         {{"limits@openssh.com", "1"}},
         limits(32768, 0, 0),
         1,
         "",
         31744,
         31744,
         false},
        {"packets below the headroom",
         {{"limits@openssh.com", "1"}},
         limits(1000, 0, 0),
         1,
         too_small,
         0,
         0,
         false},
        {"reads limited below the minimum",
         {{"limits@openssh.com", "1"}},
         limits(0, 4095, 0),
         1,
         "this server limits SFTP requests to 4095 bytes for reads and 261120 for writes, too "
         "small to transfer files with",
         0,
         0,
         false},
        {"reads limited above the default",
         {{"limits@openssh.com", "1"}},
         limits(0, 300000, 0),
         1,
         "",
         261120,
         261120,
         false},
        {"limits under other data",
         {{"limits@openssh.com", "2"}},
         limits(1000, 0, 0),
         0,
         "",
         261120,
         261120,
         false},
        {"limits refused",
         {{"limits@openssh.com", "1"}},
         [](std::uint32_t id) { return FakeServer::status(id, 8, "nope"); },
         1,
         "",
         261120,
         261120,
         false},
        {"limits garbled",
         {{"limits@openssh.com", "1"}},
         [](std::uint32_t id) { return FakeServer::extended_reply(id, Bytes(31)); },
         1,
         "",
         261120,
         261120,
         false},
        {"limits never answered",
         {{"limits@openssh.com", "1"}},
         nullptr,
         1,
         "",
         261120,
         261120,
         false},
        {"posix rename offered",
         {{"posix-rename@openssh.com", "1"}},
         nullptr,
         0,
         "",
         261120,
         261120,
         true},
        {"posix rename under other data",
         {{"posix-rename@openssh.com", "2"}},
         nullptr,
         0,
         "",
         261120,
         261120,
         false},
    };
    for (const auto& c : cases) {
        FakeServer server(after_version(c.extensions, [&](FakeServer& s, const Request& r) {
            if (r.type == FXP_EXTENDED && c.answer) s.send(c.answer(r.id));
        }));
        // The start-up's one deadline is spent in full only by the server that never answers
        // the limits; the others get room for a loaded machine.
        const auto limit = (c.answer || c.limits_requests == 0) ? 30000ms : 3000ms;
        auto channel = start_transfer_client(server.client_stream(), limit);
        EXPECT_EQ(count_of(server, FXP_EXTENDED), c.limits_requests) << c.what;
        if (!c.error.empty()) {
            ASSERT_FALSE(channel) << c.what;
            EXPECT_EQ(channel.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(channel) << c.what << ": " << channel.error().text();
        EXPECT_EQ(channel->read_size, c.read_size) << c.what;
        EXPECT_EQ(channel->write_size, c.write_size) << c.what;
        EXPECT_EQ(channel->posix_rename, c.posix_rename) << c.what;
    }
}

TEST(FakeServerTest, SlowVersionAnswer) {
    // Answers the initialisation only after 600 ms.
    auto slow = [](FakeServer& s, const Request& r) {
        if (r.type != FXP_INIT) return;
        std::this_thread::sleep_for(600ms);
        s.send(FakeServer::version({}));
    };
    {
        FakeServer server(slow);
        auto browser = start_browsing_client(server.client_stream(), 200ms, SHORT);
        ASSERT_FALSE(browser);
        EXPECT_EQ(browser.error().text(), "Timeout");
    }
    {
        // A transfer channel waits its whole (longer) time-out for the same answer.
        FakeServer server(slow);
        auto channel = start_transfer_client(server.client_stream(), SHORT);
        ASSERT_TRUE(channel) << channel.error().text();
    }
}

TEST(FakeServerTest, BrowserStartUpAsksForLimits) {
    {
        FakeServer server(
            after_version({{"limits@openssh.com", "1"}}, [](FakeServer& s, const Request& r) {
                s.send(FakeServer::limits(r.id, 32768, 0, 1000, 0));
            }));
        auto browser = start_browsing_client(server.client_stream(), 300ms, 1234ms);
        ASSERT_TRUE(browser) << browser.error().text();
        EXPECT_EQ((*browser)->limits(), (ServerLimits{32768, 0, 1000, 0}));
        EXPECT_EQ((*browser)->timeout(), 1234ms);
    }
    {
        FakeServer server(
            after_version({{"limits@openssh.com", "1"}}, [](FakeServer& s, const Request& r) {
                s.send(FakeServer::status(r.id, 4, "no limits"));
            }));
        auto browser = start_browsing_client(server.client_stream(), 300ms, SHORT);
        ASSERT_FALSE(browser);
        EXPECT_EQ(browser.error().text(), "Failure: no limits");
    }
}

TEST(FakeServerTest, NameAnswerWithoutNames) {
    FakeServer server(after_version(
        {}, [](FakeServer& s, const Request& r) { s.send(FakeServer::names(r.id, {})); }));
    auto client = SftpClient::create(server.client_stream(), SHORT);
    ASSERT_TRUE(client->init());
    auto real = client->realpath(".");
    ASSERT_FALSE(real);
    EXPECT_EQ(real.error().text(), "no file");
    EXPECT_TRUE(real.error().retryable());
    auto link = client->readlink("l");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().text(), "no file");
}

TEST(FakeServerTest, AnswersOutOfOrderReachTheirRequests) {
    // Holds four reads, then answers them newest first, each with bytes naming its offset.
    std::mutex m;
    std::vector<Request> held;
    FakeServer server(after_version({}, [&](FakeServer& s, const Request& r) {
        if (r.type != FXP_READ) return;
        std::lock_guard lock(m);
        held.push_back(r);
        if (held.size() < 4) return;
        for (auto it = held.rbegin(); it != held.rend(); ++it) {
            auto reader = it->reader();
            reader.string();
            auto offset = *reader.u64();
            auto text = std::string(100, static_cast<char>('a' + offset / 100));
            s.send(FakeServer::data(it->id, as_bytes(text)));
        }
    }));
    auto client = SftpClient::create(server.client_stream(), SHORT);
    ASSERT_TRUE(client->init());
    std::vector<std::array<char, 100>> buffers(4);
    std::vector<ReadRequest> reads;
    for (std::size_t i = 0; i < 4; ++i)
        reads.push_back(
            client->begin_read("h", i * 100, std::as_writable_bytes(std::span(buffers[i]))));
    for (std::size_t i = 0; i < 4; ++i) {
        auto n = reads[i].wait();
        ASSERT_TRUE(n) << n.error().text();
        EXPECT_EQ(*n, 100u);
        EXPECT_EQ(std::string(buffers[i].data(), 100), std::string(100, char('a' + i)));
    }
}

TEST(FakeServerTest, LateAnswerAfterTimeoutIsIgnored) {
    // The slow answer goes out once the client has given its request up, and before the quick
    // request is answered: the same stream carries them in that order.
    std::promise<std::uint32_t> slow_id;
    std::promise<void> timed_out;
    std::promise<void> late_sent;
    std::thread late;  // sends the late answer
    FakeServer server(after_version({}, [&](FakeServer& s, const Request& r) {
        if (r.first_string() == "slow") {
            slow_id.set_value(r.id);
            late = std::thread([&s, &timed_out, &late_sent, id = r.id] {
                timed_out.get_future().wait();
                s.send(FakeServer::attrs(id, {.size = 1}));
                late_sent.set_value();
            });
        } else {
            late_sent.get_future().wait();
            s.send(FakeServer::attrs(r.id, {.size = 2}));
        }
    }));
    // Only the slow request has a short time-out: nothing else depends on the machine's speed.
    auto client = SftpClient::create(server.client_stream(), 3600s);
    // Joined before the client and the server it writes to go, however the test ends.
    struct JoinFirst {
        std::thread& t;
        ~JoinFirst() {
            if (t.joinable()) t.join();
        }
    } join_late{late};
    ASSERT_TRUE(client->init());
    client->set_timeout(150ms);
    auto slow = client->stat("slow");
    client->set_timeout(3600s);
    timed_out.set_value();
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().text(), "Timeout");
    auto quick = client->stat("quick");
    ASSERT_TRUE(quick) << quick.error().text();
    EXPECT_EQ(quick->size, 2u);
}

// A stop (the session's cancel flag or the command's stop) ends the wait for an answer that
// does not come, long before the time-out; the answer that comes after is dropped and the client
// goes on serving later requests.
TEST(FakeServerTest, AStopEndsTheWaitAndTheLateAnswerIsDropped) {
    for (bool by_flag : {true, false}) {
        SCOPED_TRACE(by_flag ? "cancel flag" : "command stop");
        std::atomic<bool> cancel{false};
        std::stop_source stop;
        std::promise<std::uint32_t> held;  // the open's id, answered only later
        FakeServer server(after_version({}, [&](FakeServer& s, const Request& r) {
            if (r.type == FXP_OPEN) {
                held.set_value(r.id);
                if (by_flag)
                    cancel = true;
                else
                    stop.request_stop();
                return;
            }
            s.send(FakeServer::attrs(r.id, {.size = 2}));
        }));
        auto client = SftpClient::create(server.client_stream(), 3600s);
        ASSERT_TRUE(client->init());
        auto opened = client->open("/fifo", OPEN_READ, {}, SessionStop{&cancel, stop.get_token()});
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text(), REQUEST_STOPPED);
        EXPECT_FALSE(opened.error().retryable());
        server.send(FakeServer::handle(held.get_future().get(), "late"));
        auto after = client->stat("/x");
        ASSERT_TRUE(after) << after.error().text();
        EXPECT_EQ(after->size, 2u);
    }
}

// A handle that comes after its open or opendir was given up (stopped, or timed out) is closed:
// the close goes out with the client's next request, and nobody waits for its answer.
TEST(FakeServerTest, AHandleThatComesAfterItsOpenWasGivenUpIsClosed) {
    enum class How { OpenStopped, OpendirStopped, OpenTimedOut };
    for (auto how : {How::OpenStopped, How::OpendirStopped, How::OpenTimedOut}) {
        SCOPED_TRACE(static_cast<int>(how));
        std::atomic<bool> cancel{false};
        std::promise<std::uint32_t> held;  // the open's id, answered only later
        FakeServer server(after_version({}, [&](FakeServer& s, const Request& r) {
            if (r.type == FXP_OPEN || r.type == FXP_OPENDIR) {
                held.set_value(r.id);
                if (how != How::OpenTimedOut) cancel = true;
                return;
            }
            if (r.type == FXP_CLOSE) return;  // never answered: nobody waits
            s.send(FakeServer::attrs(r.id, {.size = 2}));
        }));
        auto client = SftpClient::create(server.client_stream(), 3600s);
        ASSERT_TRUE(client->init());
        const SessionStop stop{&cancel, {}};
        ClientResult<std::string> opened;
        if (how == How::OpendirStopped) {
            opened = client->opendir("/slow", stop);
        } else if (how == How::OpenStopped) {
            opened = client->open("/fifo", OPEN_READ, {}, stop);
        } else {
            client->set_timeout(150ms);
            opened = client->open("/fifo", OPEN_READ);
            client->set_timeout(3600s);
        }
        ASSERT_FALSE(opened);
        server.send(FakeServer::handle(held.get_future().get(), "late-handle"));
        // Answered after the late handle on the same stream: the reader has seen it when this
        // returns, so the close goes out with this request or the next.
        ASSERT_TRUE(client->stat("/x"));
        ASSERT_TRUE(client->stat("/y"));
        std::vector<std::string> closed;
        for (const auto& r : server.requests())
            if (r.type == FXP_CLOSE) closed.push_back(r.first_string());
        EXPECT_EQ(closed, std::vector<std::string>{"late-handle"});
        // A late answer that is no handle, and a handle nobody opened, close nothing.
        server.send(FakeServer::handle(0x7ffffff0, "stray"));
        ASSERT_TRUE(client->stat("/z"));
        ASSERT_TRUE(client->stat("/w"));
        EXPECT_EQ(count_of(server, FXP_CLOSE), 1u);
    }
}

// Answers the reader decoded wait in memory until their requests take them. A server that
// answers each of many pipelined stats with a packet of megabytes (here an extended reply, which
// nothing asked for) gets the answers past MAX_HELD_ANSWER_BYTES refused rather than kept, also
// when they come on another client of the same room (a session's other channel); once the held
// ones are taken the room is there again.
TEST(FakeServerTest, AnswersHeldForTheirRequestsAreBounded) {
    // 3 MiB each: 21 fit in 64 MiB, the 22nd does not.
    const Bytes huge(std::size_t{3} << 20, std::byte{'x'});
    auto handler = [&huge] {
        auto waiting = std::make_shared<std::vector<std::uint32_t>>();
        return after_version({}, [&huge, waiting](FakeServer& s, const Request& r) {
            if (r.first_string() != "/sync") return waiting->push_back(r.id);
            // The big answers first, then this one: when it is taken the reader has decoded them.
            for (auto id : *waiting) s.send(FakeServer::extended_reply(id, huge));
            waiting->clear();
            s.send(FakeServer::attrs(r.id, {.size = 2}));
        });
    };
    FakeServer first_server(handler());
    FakeServer second_server(handler());
    auto first = SftpClient::create(first_server.client_stream(), 3600s);
    auto second = SftpClient::create(second_server.client_stream(), 3600s, first->answer_room());
    ASSERT_TRUE(first->init());
    ASSERT_TRUE(second->init());
    // Kept, then refused, of the stats sent; the answers stay until taken.
    auto send = [](SftpClient& client, std::size_t n) {
        std::vector<StatRequest> stats;
        for (std::size_t i = 0; i < n; ++i) stats.push_back(client.begin_stat("/big"));
        EXPECT_TRUE(client.stat("/sync"));
        return stats;
    };
    auto take = [](std::vector<StatRequest>& stats) {
        std::pair<std::size_t, std::size_t> kept_refused{0, 0};
        for (auto& stat : stats) {
            auto r = stat.wait();
            EXPECT_FALSE(r);
            if (!r && r.error().text() == ANSWERS_TOO_BIG)
                ++kept_refused.second;
            else if (!r && r.error().kind() == ClientErrorKind::UnexpectedPacket)
                ++kept_refused.first;
        }
        return kept_refused;
    };
    auto held = send(*first, 30);
    auto crowded = send(*second, 5);
    EXPECT_EQ(take(held), std::make_pair(std::size_t{21}, std::size_t{9}));
    EXPECT_EQ(take(crowded), std::make_pair(std::size_t{0}, std::size_t{5}));
    auto again = send(*second, 30);
    EXPECT_EQ(take(again), std::make_pair(std::size_t{21}, std::size_t{9}));
}

TEST(FakeServerTest, ShortReadIsFollowedUpForTheRest) {
    FakeServer server(after_version({}, [](FakeServer& s, const Request& r) {
        auto reader = r.reader();
        reader.string();
        auto offset = *reader.u64();
        auto length = *reader.u32();
        if (offset >= 1000) return s.send(FakeServer::status(r.id, STATUS_EOF, "End of file"));
        // At most 40 bytes per answer, and the file ends at 1000.
        auto n = std::min<std::uint64_t>({length, 40, 1000 - offset});
        s.send(FakeServer::data(r.id, Bytes(n, std::byte{'x'})));
    }));
    auto client = SftpClient::create(server.client_stream(), SHORT);
    ASSERT_TRUE(client->init());
    Bytes buffer(100);
    auto full = client->read("h", 0, buffer);
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, 100u);
    EXPECT_EQ(count_of(server, FXP_READ), 3u);
    auto tail = client->read("h", 980, buffer);  // 20 bytes, then end of file
    ASSERT_TRUE(tail);
    EXPECT_EQ(*tail, 20u);
    auto past = client->read("h", 5000, buffer);
    ASSERT_TRUE(past);
    EXPECT_EQ(*past, 0u);
}

TEST(FakeServerTest, AnnouncedLimitsAreEnforced) {
    FakeServer server(after_version({}, [](FakeServer& s, const Request& r) {
        if (r.type == FXP_OPEN) return s.send(FakeServer::handle(r.id, "h"));
        s.send(FakeServer::status(r.id, STATUS_OK, ""));
    }));
    auto client = SftpClient::create(server.client_stream(), SHORT);
    ASSERT_TRUE(client->init());
    client->set_limits({2000, 1000, 500, 1});
    Bytes buffer(1001);
    auto read = client->read("h", 0, buffer);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), "Limit exceeded: read limit reached");
    EXPECT_FALSE(read.error().retryable());
    auto write = client->write("h", 0, std::span(buffer).first(501));
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().text(), "Limit exceeded: write limit reached");
    EXPECT_TRUE(client->write("h", 0, std::span(buffer).first(500)));
    auto packet = client->stat(std::string(2000, 'p'));
    ASSERT_FALSE(packet);
    EXPECT_EQ(packet.error().text(), "Limit exceeded: packet limit reached");
    ASSERT_TRUE(client->open("f", OPEN_READ));
    auto second = client->open("g", OPEN_READ);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "Limit exceeded: open handle limit reached");
    ASSERT_TRUE(client->close("h"));
    EXPECT_TRUE(client->open("g", OPEN_READ));
    EXPECT_EQ(count_of(server, FXP_READ), 0u);
    EXPECT_EQ(count_of(server, FXP_OPEN), 2u);
}

Bytes raw_packet(std::uint32_t length, const Bytes& rest) {
    Bytes b;
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(std::byte(length >> shift));
    for (auto x : rest) b.push_back(x);
    return b;
}

// What the first stat gets when the server answers it badly, and whether the client still
// works for the next one.
TEST(FakeServerTest, HostileAnswers) {
    using Make = std::function<Bytes(std::uint32_t id)>;
    struct Case {
        const char* what;
        Make answer;
        bool hang_up;  // the server ends the stream after the answer
        std::string error;
        bool usable_after;
    };
    auto id_bytes = [](std::uint32_t id) {
        return Bytes{std::byte(id >> 24), std::byte(id >> 16), std::byte(id >> 8), std::byte(id)};
    };
    const Case cases[] = {
        {"status", [](std::uint32_t id) { return FakeServer::status(id, 2, "No such file"); },
         false, "No such file: No such file", true},
        {"unknown status", [](std::uint32_t id) { return FakeServer::status(id, 42, "odd"); },
         false, "Status 42: odd", true},
        {"answer of another kind", [](std::uint32_t id) { return FakeServer::handle(id, "h"); },
         false, "Unexpected packet", true},
        {"data for a stat", [](std::uint32_t id) { return FakeServer::data(id, Bytes(3)); }, false,
         "Unexpected packet", true},
        {"unknown type",
         [&](std::uint32_t id) {
             auto rest = id_bytes(id);
             rest.insert(rest.begin(), std::byte{77});
             return raw_packet(5, rest);
         },
         false, "unknown packet type 77", true},
        {"truncated attributes",
         [&](std::uint32_t id) {
             auto rest = id_bytes(id);
             rest.insert(rest.begin(), std::byte{FXP_ATTRS});
             rest.push_back(std::byte{0});
             return raw_packet(6, rest);
         },
         false, "truncated attributes answer", true},
        {"oversized packet", [](std::uint32_t) { return raw_packet(MAX_INBOUND_PACKET + 1, {}); },
         false, "the server sent a packet of 4194305 bytes", false},
        {"empty packet", [](std::uint32_t) { return raw_packet(0, {}); }, false,
         "the server sent a packet of 0 bytes", false},
        {"stream ends inside a packet",
         [](std::uint32_t id) {
             auto b = FakeServer::attrs(id, {.size = 1});
             b.resize(b.size() - 3);
             return b;
         },
         true, "I/O: the server closed the channel", false},
    };
    for (const auto& c : cases) {
        bool first = true;
        FakeServer server(after_version({}, [&](FakeServer& s, const Request& r) {
            if (first) {
                first = false;
                s.send(c.answer(r.id));
                if (c.hang_up) s.hang_up();
            } else {
                s.send(FakeServer::attrs(r.id, {.size = 9}));
            }
        }));
        auto client = SftpClient::create(server.client_stream(), SHORT);
        ASSERT_TRUE(client->init()) << c.what;
        auto bad = client->stat("x");
        ASSERT_FALSE(bad) << c.what;
        EXPECT_EQ(bad.error().text(), c.error) << c.what;
        auto next = client->stat("y");
        EXPECT_EQ(next.has_value(), c.usable_after) << c.what;
        if (!c.usable_after) {
            EXPECT_EQ(next.error().text(), c.error) << c.what;
        }
    }
}

TEST(FakeServerTest, DataAnswersThatDoNotFitTheRead) {
    FakeServer server(after_version({}, [](FakeServer& s, const Request& r) {
        auto reader = r.reader();
        reader.string();
        auto offset = *reader.u64();
        if (offset == 0) return s.send(FakeServer::data(r.id, Bytes(11)));  // asked for 10
        // Header of a data answer whose payload never comes.
        auto stalled = FakeServer::data(r.id, Bytes(10));
        stalled.resize(stalled.size() - 5);
        s.send(stalled);
    }));
    auto client = SftpClient::create(server.client_stream(), 200ms);
    ASSERT_TRUE(client->init());
    Bytes buffer(10);
    auto longer = client->read("h", 0, buffer);
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error().text(), "the server sent more data than asked for");
    auto start = std::chrono::steady_clock::now();
    auto stalled = client->read("h", 10, buffer);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().text(), "Timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(FakeServerTest, ServerThatStopsReading) {
    // Takes the first request, then reads nothing for a while: the socket fills up.
    FakeServer server(after_version(
        {}, [](FakeServer&, const Request&) { std::this_thread::sleep_for(1500ms); }));
    auto client = SftpClient::create(server.client_stream(), 200ms);
    ASSERT_TRUE(client->init());
    (void)client->begin_write("h", 0, Bytes(10));
    Bytes big(16 * 1024 * 1024);
    auto start = std::chrono::steady_clock::now();
    auto write = client->write("h", 0, big);
    ASSERT_FALSE(write);
    EXPECT_EQ(write.error().text(), "Timeout");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // Part of the packet may have gone out, so the stream cannot be trusted any more.
    EXPECT_FALSE(client->stat("x"));
}

TEST(FakeServerTest, CloseFailsWaitingRequests) {
    FakeServer server(after_version({}, nullptr));  // answers nothing after the version
    auto client = SftpClient::create(server.client_stream(), 10s);
    ASSERT_TRUE(client->init());
    auto waiting = std::async(std::launch::async, [&] { return client->stat("x"); });
    std::this_thread::sleep_for(100ms);
    client->close();
    auto result = waiting.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "I/O: the client was closed");
    EXPECT_EQ(client->stat("y").error().text(), "I/O: the client was closed");
}

}  // namespace
}  // namespace zorva::sftp
