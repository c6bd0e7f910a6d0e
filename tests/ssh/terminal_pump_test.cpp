// The terminal's output batching, its pump and its commands, against a scripted port (no
// network): event order at the end of a session, input and size changes, and the failure texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/base64.hpp"
#include "common/events.hpp"
#include "common/json.hpp"
#include "ssh/commands/terminal_commands.hpp"
#include "ssh/terminal.hpp"

namespace zorva::ssh {
namespace {

using namespace std::chrono_literals;
using Clock = OutputBatcher::Clock;

TEST(OutputBatcher, SendsAtOnceFrom32768Bytes) {
    OutputBatcher b(Clock::time_point{});
    EXPECT_FALSE(b.add(std::string(30000, 'a')));
    auto out = b.add(std::string(5000, 'b'));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), 35000u);
    EXPECT_FALSE(b.pending());
    auto exact = b.add(std::string(32768, 'c'));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), 32768u);
}

TEST(OutputBatcher, SmallerOutputWaitsForTheTick) {
    const Clock::time_point t0{};
    OutputBatcher b(t0);
    EXPECT_EQ(b.tick_due(), t0);  // the first tick is due at once
    b.add("x");
    EXPECT_EQ(b.tick(t0), "x");
    EXPECT_EQ(b.tick_due(), t0 + 8ms);
    EXPECT_FALSE(b.add(std::string(32767, 'y')));
    EXPECT_TRUE(b.pending());
    EXPECT_EQ(b.tick_due(), t0 + 8ms);
    EXPECT_EQ(b.tick(t0 + 8ms).size(), 32767u);
    EXPECT_EQ(b.tick_due(), t0 + 16ms);
}

TEST(OutputBatcher, FirstOutputAfterAQuietSpellIsDueAtOnceAndMissedTicksAreSkipped) {
    const Clock::time_point t0{};
    OutputBatcher b(t0);
    b.add("a");
    b.tick(t0);
    auto later = t0 + 103ms;  // nothing pending meanwhile: the ticker did not advance
    b.add("b");
    EXPECT_LE(b.tick_due(), later);
    EXPECT_EQ(b.tick(later), "b");
    EXPECT_GT(b.tick_due(), later);
    EXPECT_LE(b.tick_due(), later + 8ms);
}

// A port whose output, exit status and close the test scripts.
struct FakeState {
    std::mutex m;
    std::deque<std::string> output;
    bool closed = false;
    bool fail_writes = false;
    bool stalled = false;  // written bytes are not going out
    std::optional<std::uint32_t> exit;
    std::vector<std::string> writes;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizes;
    bool disconnected = false;
    std::function<void()> notify;

    void poke(std::function<void(FakeState&)> change) {
        std::function<void()> n;
        {
            std::lock_guard lock(m);
            change(*this);
            n = notify;
        }
        if (n) n();
    }
};

class FakePort : public TerminalPort {
  public:
    explicit FakePort(std::shared_ptr<FakeState> s) : s_(std::move(s)) {}
    void set_notify(std::function<void()> fn) override {
        std::lock_guard lock(s_->m);
        s_->notify = std::move(fn);
    }
    Read read(std::string& out, std::size_t) override {
        std::lock_guard lock(s_->m);
        if (!s_->output.empty()) {
            out += s_->output.front();
            s_->output.pop_front();
            return Read::Data;
        }
        return s_->closed ? Read::Ended : Read::Nothing;
    }
    bool write(std::string bytes) override {
        std::lock_guard lock(s_->m);
        if (s_->fail_writes) return false;
        s_->writes.push_back(std::move(bytes));
        return true;
    }
    void resize(std::uint32_t c, std::uint32_t r) override {
        std::lock_guard lock(s_->m);
        s_->resizes.emplace_back(c, r);
    }
    bool drained() override {
        std::lock_guard lock(s_->m);
        return !s_->stalled;
    }
    std::optional<std::uint32_t> exit_status() const override {
        std::lock_guard lock(s_->m);
        return s_->exit;
    }
    void disconnect() override {
        std::lock_guard lock(s_->m);
        s_->disconnected = true;
    }

  private:
    std::shared_ptr<FakeState> s_;
};

// Records events; at "ssh-exit" also notes whether the session was still registered and the
// connection already told to disconnect.
class RecordingSink : public EventSink {
  public:
    struct Event {
        std::string name;
        Json payload;
        bool registered = false;
        bool disconnected = false;
    };
    std::shared_ptr<SshSessions> sessions;
    std::shared_ptr<FakeState> port;
    std::atomic<std::size_t> backlog{0};
    std::size_t backlog_bytes() const override { return backlog.load(); }

    void emit(std::string_view name, std::string payload) override {
        Event e{std::string(name), Json::parse(payload)};
        if (name == "ssh-exit") {
            auto id = e.payload["sessionId"].get<std::uint64_t>();
            e.registered = sessions->get(id).has_value();
            std::lock_guard lock(port->m);
            e.disconnected = port->disconnected;
        }
        std::lock_guard lock(m_);
        events_.push_back(std::move(e));
        cv_.notify_all();
    }
    // Waits until an event with this name arrived; all events so far.
    std::vector<Event> wait_for(std::string_view name) {
        std::unique_lock lock(m_);
        bool ok = cv_.wait_for(lock, 60s, [&] {
            for (auto& e : events_)
                if (e.name == name) return true;
            return false;
        });
        EXPECT_TRUE(ok) << "no " << name;
        return events_;
    }
    // All output bytes received so far, decoded.
    std::string output() {
        std::lock_guard lock(m_);
        std::string all;
        for (auto& e : events_)
            if (e.name == "ssh-output") all += *base64_decode(e.payload["data"].get<std::string>());
        return all;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> events_;
};

class PumpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sink_->sessions = sessions_;
        sink_->port = port_;
        id_ = start_terminal(std::make_unique<FakePort>(port_), sessions_, sink_);
    }
    template <class F>
    bool eventually(F f) {
        for (int i = 0; i < 6000; ++i) {
            if (f()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::shared_ptr<SshSessions> sessions_ = std::make_shared<SshSessions>();
    std::shared_ptr<FakeState> port_ = std::make_shared<FakeState>();
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::uint64_t id_ = 0;
};

TEST_F(PumpTest, RemoteEndSendsLastOutputThenLeavesRegistryThenExit) {
    EXPECT_EQ(id_, 1u);
    port_->poke([](FakeState& s) { s.output.push_back("hello "); });
    EXPECT_TRUE(eventually([&] { return sink_->output() == "hello "; }));
    port_->poke([](FakeState& s) {
        s.output.push_back("bye");
        s.exit = 0;
        s.closed = true;
    });
    auto events = sink_->wait_for("ssh-exit");
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(sink_->output(), "hello bye");
    EXPECT_EQ(events[events.size() - 2].name, "ssh-output");
    const auto& exit = events.back();
    EXPECT_EQ(exit.name, "ssh-exit");
    EXPECT_EQ(dump_json(exit.payload),
              R"j({"sessionId":1,"exitCode":0,"message":"session closed (exit code 0)"})j");
    EXPECT_FALSE(exit.registered);
    EXPECT_TRUE(exit.disconnected);
    EXPECT_EQ(ssh_send_data(*sessions_, id_, "aGk=").error(), "unknown session 1");
}

// The owner's stop (the registry going, or the exit sequence) ends the session at once, with the
// same ending as any other: disconnected, out of the registry, then "ssh-exit".
TEST_F(PumpTest, StopOfTheRegistrysTasksEndsTheSessionTheNormalWay) {
    sessions_->tasks().request_stop();
    auto events = sink_->wait_for("ssh-exit");
    EXPECT_FALSE(events.back().registered);
    EXPECT_TRUE(events.back().disconnected);
    EXPECT_TRUE(sessions_->tasks().wait_until(std::chrono::steady_clock::time_point::max()));
}

TEST_F(PumpTest, InputReachesThePortAndDisconnectEndsWithoutExitCode) {
    ASSERT_TRUE(ssh_send_data(*sessions_, id_, "aGk="));  // "hi"
    ASSERT_TRUE(ssh_send_data(*sessions_, id_, ""));      // an empty write is queued too
    ASSERT_TRUE(ssh_resize(*sessions_, id_, 0, 1));
    ASSERT_TRUE(ssh_resize(*sessions_, id_, 120, 40));
    EXPECT_TRUE(ssh_disconnect(*sessions_, id_));
    auto events = sink_->wait_for("ssh-exit");
    EXPECT_EQ(dump_json(events.back().payload),
              R"({"sessionId":1,"exitCode":null,"message":"session closed"})");
    std::lock_guard lock(port_->m);
    EXPECT_EQ(port_->writes, (std::vector<std::string>{"hi", ""}));
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(port_->resizes, (std::vector<Size>{{2, 2}, {120, 40}}));
    EXPECT_TRUE(port_->disconnected);
    EXPECT_EQ(ssh_disconnect(*sessions_, id_).error(), "unknown session 1");
}

TEST_F(PumpTest, FailedWriteEndsTheSession) {
    port_->poke([](FakeState& s) { s.fail_writes = true; });
    ASSERT_TRUE(ssh_send_data(*sessions_, id_, "eA=="));
    auto events = sink_->wait_for("ssh-exit");
    EXPECT_FALSE(events.back().registered);
}

TEST_F(PumpTest, OutputFlowsWhileALargeWriteWaitsAndLaterInputKeepsItsPlace) {
    port_->poke([](FakeState& s) { s.stalled = true; });
    const std::string paste(600000, 'v');
    ASSERT_TRUE(ssh_send_data(*sessions_, id_, base64_encode(paste)));
    ASSERT_TRUE(ssh_resize(*sessions_, id_, 100, 30));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(port_->m);
        return port_->writes.size() == 1;
    }));
    port_->poke([](FakeState& s) { s.output.push_back("echoed"); });
    EXPECT_TRUE(eventually([&] { return sink_->output() == "echoed"; }));
    {
        std::lock_guard lock(port_->m);
        EXPECT_EQ(port_->writes.size(), 1u);
        EXPECT_TRUE(port_->resizes.empty());
    }
    port_->poke([](FakeState& s) { s.stalled = false; });
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(port_->m);
        return !port_->resizes.empty();
    }));
    std::lock_guard lock(port_->m);
    std::string written;
    for (auto& w : port_->writes) written += w;
    EXPECT_TRUE(written == paste);
    EXPECT_EQ(port_->writes.size(), 3u);
}

TEST_F(PumpTest, OutputStaysInTheChannelWhileThePageLags) {
    sink_->backlog = OUTPUT_BACKLOG_LIMIT;
    port_->poke([](FakeState& s) { s.output.push_back("held"); });
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sink_->output(), "");
    {
        std::lock_guard lock(port_->m);
        EXPECT_EQ(port_->output.size(), 1u);  // not taken from the channel
    }
    // Input is still applied meanwhile.
    ASSERT_TRUE(ssh_resize(*sessions_, id_, 90, 30));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(port_->m);
        return port_->resizes.size() == 1;
    }));
    sink_->backlog = OUTPUT_BACKLOG_LIMIT - 1;
    EXPECT_TRUE(eventually([&] { return sink_->output() == "held"; }));
}

TEST_F(PumpTest, LargeOutputIsSplitIntoEventsInOrder) {
    std::string big;
    for (int i = 0; i < 200000; ++i) big.push_back(static_cast<char>('a' + i % 26));
    port_->poke([&](FakeState& s) {
        for (std::size_t at = 0; at < big.size(); at += 5000)
            s.output.push_back(big.substr(at, 5000));
        s.closed = true;
    });
    auto events = sink_->wait_for("ssh-exit");
    EXPECT_EQ(sink_->output(), big);
    for (auto& e : events) {
        if (e.name == "ssh-output") {
            EXPECT_LT(base64_decode(e.payload["data"].get<std::string>())->size(), 32768u + 5000u);
        }
    }
}

TEST(TerminalCommands, InputMustBeCanonicalBase64WhateverTheId) {
    SshSessions sessions;
    for (const char* bad :
         {"AAE", "AAF=", "AA==AA==", "AAAA\nAAAA", " AAAA", "A===", "====", "@@@@"}) {
        EXPECT_EQ(ssh_send_data(sessions, 7, bad).error(), INVALID_INPUT_TEXT) << bad;
    }
    EXPECT_EQ(ssh_send_data(sessions, 7, "AAE=").error(), "unknown session 7");
}

TEST(TerminalCommands, UnknownAndStoppedSessions) {
    SshSessions sessions;
    EXPECT_EQ(ssh_send_data(sessions, 42, "AAAA").error(), "unknown session 42");
    EXPECT_EQ(ssh_resize(sessions, 42, 80, 24).error(), "unknown session 42");
    EXPECT_EQ(ssh_disconnect(sessions, 42).error(), "unknown session 42");

    auto [tx, rx] = make_terminal_queue();
    auto id = sessions.insert(std::move(tx));
    EXPECT_EQ(id, 1u);
    rx.close();  // the pump has stopped taking input but has not removed its entry yet
    EXPECT_EQ(ssh_send_data(sessions, id, "AAAA").error(), "session is no longer running");
    EXPECT_EQ(ssh_resize(sessions, id, 80, 24).error(), "session is no longer running");
    EXPECT_EQ(ssh_disconnect(sessions, id).error(), "session is no longer running");
    EXPECT_FALSE(sessions.get(id));  // removed all the same
}

TEST(TerminalCommands, QueuedCloseIsDeliveredAfterTheEntryIsGone) {
    SshSessions sessions;
    auto [tx, rx] = make_terminal_queue();
    auto id = sessions.insert(std::move(tx));
    ASSERT_TRUE(ssh_send_data(sessions, id, "AAE="));
    ASSERT_TRUE(ssh_disconnect(sessions, id));
    std::optional<TerminalInput> msg;
    ASSERT_EQ(rx.try_take(msg), TerminalReceiver::Status::Message);
    EXPECT_EQ(std::get<TerminalInput::Data>(msg->value).bytes, std::string("\0\1", 2));
    ASSERT_EQ(rx.try_take(msg), TerminalReceiver::Status::Message);
    EXPECT_TRUE(std::holds_alternative<TerminalInput::Close>(msg->value));
    EXPECT_EQ(rx.try_take(msg), TerminalReceiver::Status::Closed);
}

}  // namespace
}  // namespace zorva::ssh
