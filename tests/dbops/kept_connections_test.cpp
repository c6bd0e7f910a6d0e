// KeptConnections' own rules with made-up connects and commands, no server: the calls that wait
// for another call's connect, the ends that reach connections taken out while in use, and the
// channel limit learned from a refusal.
#include "dbops/kept_connections.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/eventually.hpp"
#include "dbops/commands.hpp"

namespace zorva::dbops {
namespace {

using namespace std::chrono_literals;

// Waits for a condition, as long as a loaded machine may need.
bool eventually(const std::function<bool()>& done) {
    return zorva::testing::eventually(60s, done);
}

// A gate a test opens once; opened at the latest when it goes, so no thread stays held.
class Gate {
  public:
    ~Gate() { open(); }
    void open() {
        if (!opened_.exchange(true)) promise_.set_value();
    }
    void wait() const { future_.wait(); }

  private:
    std::atomic<bool> opened_{false};
    std::promise<void> promise_;
    std::shared_future<void> future_ = promise_.get_future().share();
};

const KeptKey KEY{1, 2, "db.local", 22, "ops"};

// A connection as the connect hands it over; these tests never use it.
ssh::SshResult<ssh::SshConnection> made(TaskGroup&) {
    return ssh::SshConnection{};
}

// A call waiting for the connect another call has under way is ended with it by a vault lock or
// the deletion of the SSH credential, at once rather than when that connect ends.
TEST(KeptConnectionsRules, AnEndFailsTheCallsWaitingForAConnectAtOnce) {
    const std::pair<const char*, std::function<void(KeptConnections&)>> ends[] = {
        {"vault is locked", [](KeptConnections& kept) { end_kept_on_vault_lock(kept); }},
        {"not found: credential 2",
         [](KeptConnections& kept) { end_kept_of_credential(kept, KEY.credential_id); }},
    };
    for (const auto& [text, end] : ends) {
        SCOPED_TRACE(text);
        KeptConnections kept(1h);
        Gate connected;
        std::atomic<int> connects{0};
        KeptConnections::Connect connect = [&](TaskGroup& owner) {
            ++connects;
            connected.wait();
            return made(owner);
        };
        auto first_ticket = kept.ticket();
        auto second_ticket = kept.ticket();
        auto first = std::async(std::launch::async,
                                [&] { return kept.acquire(first_ticket, 7, KEY, connect); });
        ASSERT_TRUE(eventually([&] { return connects.load() == 1; }));
        auto second = std::async(std::launch::async,
                                 [&] { return kept.acquire(second_ticket, 7, KEY, connect); });
        ASSERT_TRUE(eventually([&] { return kept.waiting() == 1; }));
        end(kept);
        const bool answered = second.wait_for(60s) == std::future_status::ready;
        connected.open();
        EXPECT_TRUE(answered) << "the waiting call was held until the connect ended";
        auto waited = second.get();
        ASSERT_FALSE(waited);
        EXPECT_EQ(waited.error().text(), text);
        auto connecting = first.get();
        ASSERT_FALSE(connecting);
        EXPECT_EQ(connecting.error().text(), text);
        EXPECT_EQ(connects.load(), 1);
        EXPECT_EQ(kept.kept(), 0u);
    }
}

// A connection taken out of the map while a call still runs on it (its target or machine
// deleted, or the target now naming another credential) is still ended by a vault lock or the
// deletion of the credential it was made with: the call fails with the end's text, whatever its
// command answers, and its next command does not run. Another credential's deletion leaves it be.
TEST(KeptConnectionsRules, AnEndReachesConnectionsRetiredWhileInUse) {
    const KeptKey other_credential{1, 3, "db.local", 22, "ops"};
    const std::pair<const char*,
                    std::function<void(KeptConnections&, const KeptConnections::Ticket&)>>
        retires[] = {
            {"target deleted", [](KeptConnections& kept, const auto&) { kept.close_target(7); }},
            {"machine deleted",
             [](KeptConnections& kept, const auto&) { kept.close_vm(KEY.vm_id); }},
            {"credential changed",
             [&](KeptConnections& kept, const KeptConnections::Ticket& ticket) {
                 ASSERT_TRUE(kept.acquire(ticket, 7, other_credential, made));
             }},
        };
    const std::pair<const char*, std::function<void(KeptConnections&)>> ends[] = {
        {"vault is locked", [](KeptConnections& kept) { end_kept_on_vault_lock(kept); }},
        {"not found: credential 2",
         [](KeptConnections& kept) { end_kept_of_credential(kept, KEY.credential_id); }},
        {"rows",
         [&](KeptConnections& kept) {
             end_kept_of_credential(kept, other_credential.credential_id);
         }},
    };
    using Result = ssh::SshResult<std::string>;
    auto text = [](const Result& r) { return r ? *r : r.error().text(); };
    for (const auto& [retired, retire] : retires)
        for (const auto& [expected, end] : ends) {
            SCOPED_TRACE(std::string(retired) + ", then " + expected);
            KeptConnections kept(1h);
            auto ticket = kept.ticket();
            auto lease = kept.acquire(ticket, 7, KEY, made);
            ASSERT_TRUE(lease) << lease.error().text();
            Gate answer;
            std::atomic<bool> running{false};
            auto call = std::async(std::launch::async, [&] {
                return lease->run({},
                                  [&](ssh::SshConnection&, const ssh::ExecControl& c) -> Result {
                                      c.on_channel_open();
                                      running = true;
                                      answer.wait();
                                      return "rows";
                                  });
            });
            ASSERT_TRUE(eventually([&] { return running.load(); }));
            retire(kept, ticket);
            end(kept);
            answer.open();
            EXPECT_EQ(text(call.get()), expected);
            std::atomic<int> ran{0};
            auto next =
                lease->run({}, [&](ssh::SshConnection&, const ssh::ExecControl& c) -> Result {
                    ++ran;
                    c.on_channel_open();
                    return "rows";
                });
            EXPECT_EQ(text(next), expected);
            EXPECT_EQ(ran.load(), expected == std::string("rows") ? 1 : 0);
        }
}

// A refusal met before the channels the server had confirmed were counted (their callers not yet
// run) first sets too low a limit; those channels, once counted, raise it, so calls that fit are
// never held back behind a slow one.
TEST(KeptConnectionsRules, ChannelsCountedAfterARefusalRaiseTheLimit) {
    KeptConnections kept(1h);
    auto ticket = kept.ticket();
    auto lease = kept.acquire(ticket, 7, KEY, made);
    ASSERT_TRUE(lease) << lease.error().text();
    using Result = ssh::SshResult<std::string>;
    auto text = [](const Result& r) { return r ? *r : r.error().text(); };
    auto run = [&](std::function<Result(const ssh::ExecControl&)> body) {
        return std::async(std::launch::async, [&lease, body = std::move(body)] {
            return lease->run(
                {}, [&](ssh::SshConnection&, const ssh::ExecControl& c) { return body(c); });
        });
    };

    // Three channels confirmed, their callers held before they count them.
    Gate count, finish;
    std::atomic<int> held{0}, counted{0};
    std::vector<std::future<Result>> holders;
    for (int i = 0; i < 3; ++i)
        holders.push_back(run([&](const ssh::ExecControl& c) -> Result {
            ++held;
            count.wait();
            c.on_channel_open();
            ++counted;
            finish.wait();
            return "held";
        }));
    ASSERT_TRUE(eventually([&] { return held.load() == 3; }));
    // A fourth refused: from then on nothing more runs while the three hold their channels, as a
    // command whose wait has already passed its deadline finds.
    std::atomic<int> tries{0};
    auto refused = run([&](const ssh::ExecControl& c) -> Result {
        if (tries++ == 0) return std::unexpected(ssh::SshError::ChannelRefused{"refused"});
        c.on_channel_open();
        return "later";
    });
    ASSERT_TRUE(eventually([&] {
        auto probe = lease->run(
            {{}, std::chrono::steady_clock::now()},
            [](ssh::SshConnection&, const ssh::ExecControl&) -> Result { return "ran"; });
        return !probe &&
               probe.error().text() == std::string("connection failed: ") + ssh::EXEC_DEADLINE_TEXT;
    }));
    count.open();
    ASSERT_TRUE(eventually([&] { return counted.load() == 3; }));
    finish.open();
    for (auto& h : holders) EXPECT_EQ(text(h.get()), "held");
    EXPECT_EQ(text(refused.get()), "later");

    // Three were open at once: a call holding one channel does not hold back the next.
    Gate release;
    std::atomic<bool> slow_open{false};
    auto slow = run([&](const ssh::ExecControl& c) -> Result {
        c.on_channel_open();
        slow_open = true;
        release.wait();
        return "slow";
    });
    ASSERT_TRUE(eventually([&] { return slow_open.load(); }));
    auto quick = run([](const ssh::ExecControl& c) -> Result {
        c.on_channel_open();
        return "quick";
    });
    const bool ran_beside = quick.wait_for(60s) == std::future_status::ready;
    release.open();
    EXPECT_TRUE(ran_beside) << "held back behind the slow call";
    EXPECT_EQ(text(quick.get()), "quick");
    EXPECT_EQ(text(slow.get()), "slow");
}

// A connect or a command that throws (no thread or memory left) leaves nothing behind: the
// calls after it connect and get channels as before.
TEST(KeptConnectionsRules, AThrowingConnectOrCommandHoldsNothingBack) {
    using Result = ssh::SshResult<std::string>;
    KeptConnections kept(1h);
    auto ticket = kept.ticket();
    KeptConnections::Connect throwing = [](TaskGroup&) -> ssh::SshResult<ssh::SshConnection> {
        throw std::runtime_error("no thread left");
    };
    EXPECT_THROW((void)kept.acquire(ticket, 7, KEY, throwing), std::runtime_error);
    std::stop_source give_up;
    auto again = std::async(std::launch::async, [&] {
        return kept.acquire(ticket, 7, KEY, made, give_up.get_token());
    });
    const bool connected = again.wait_for(60s) == std::future_status::ready;
    give_up.request_stop();
    EXPECT_TRUE(connected) << "held by the connect that threw";
    auto lease = again.get();
    ASSERT_TRUE(lease) << lease.error().text();

    // One channel allowed (the first asked for was refused with none other open).
    std::atomic<int> tries{0};
    auto first = lease->run({}, [&](ssh::SshConnection&, const ssh::ExecControl& c) -> Result {
        if (tries++ == 0) return std::unexpected(ssh::SshError::ChannelRefused{"refused"});
        c.on_channel_open();
        return "one";
    });
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_THROW((void)lease->run({},
                                  [](ssh::SshConnection&, const ssh::ExecControl& c) -> Result {
                                      c.on_channel_open();
                                      throw std::runtime_error("no thread left");
                                  }),
                 std::runtime_error);
    auto next = lease->run({{}, std::chrono::steady_clock::now() + 60s},
                           [](ssh::SshConnection&, const ssh::ExecControl& c) -> Result {
                               c.on_channel_open();
                               return "next";
                           });
    EXPECT_TRUE(next) << "the channel of the command that threw was never given back";
}

}  // namespace
}  // namespace zorva::dbops
