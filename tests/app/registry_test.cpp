// The session registries: ids from 1 per registry and never reissued, unknown-id and closed
// texts, the poisoned lock that makes a registry behave as empty, concurrent inserts, and closing
// every session a page opened.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/app_handle.hpp"
#include "app/setup.hpp"
#include "dbops/commands.hpp"
#include "sftp/session.hpp"
#include "ssh/ssh_sessions.hpp"

namespace zorva::app {
namespace {

using ssh::SshSessions;
using ssh::TerminalInput;

// One action on a registry. Both insert kinds check the id they are given, while Poison reads
// neither id nor want.
struct Step {
    enum Op { Insert, InsertDropReceiver, Remove, Send, Poison } op;
    std::uint64_t id = 0;   // Insert: the id expected; Remove/Send: the id used
    const char* want = "";  // Send: "" for delivered, else the failure text
};

// A named list of steps run in order on one registry, so a step's expected id depends on the
// inserts before it.
struct Script {
    const char* name;
    std::vector<Step> steps;
};

// Each script gets its own SshSessions, so its ids begin at 1. In the first script the ids 1, 2, 3
// are given, 2 is removed, and the next insert must give 4 and not 2.
TEST(SessionRegistries, TerminalRegistryScripts) {
    const Script scripts[] = {
        {"ids are never reissued",
         {{Step::Insert, 1},
          {Step::Insert, 2},
          {Step::Insert, 3},
          {Step::Remove, 2},
          {Step::Insert, 4},
          {Step::Send, 2, "unknown session 2"},
          {Step::Send, 42, "unknown session 42"},
          {Step::Send, 3},
          {Step::Remove, 42}}},
        {"a pump that ended refuses sends until its entry goes",
         {{Step::InsertDropReceiver, 1},
          {Step::Send, 1, "session is no longer running"},
          {Step::Remove, 1},
          {Step::Send, 1, "unknown session 1"}}},
        {"a poisoned lock hides every entry but still issues ids",
         {{Step::Insert, 1},
          {Step::Poison},
          {Step::Send, 1, "unknown session 1"},
          {Step::Remove, 1},
          {Step::Insert, 2},
          {Step::Send, 2, "unknown session 2"}}},
    };
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.name);
        SshSessions sessions;
        // Holds the receiving ends until the script is over. A send to an entry whose receiver is
        // gone fails, so sends expected to be delivered need theirs kept here.
        std::vector<ssh::TerminalReceiver> receivers;
        for (const auto& step : script.steps) {
            switch (step.op) {
                case Step::Insert:
                case Step::InsertDropReceiver: {
                    auto [sender, receiver] = ssh::make_terminal_queue();
                    EXPECT_EQ(sessions.insert(std::move(sender)), step.id);
                    // For InsertDropReceiver the receiver stays in this block and is destroyed at
                    // its end, before the next step. The entry is still registered, which is why
                    // the send then says "no longer running" and not "unknown session".
                    if (step.op == Step::Insert) receivers.push_back(std::move(receiver));
                    break;
                }
                case Step::Remove:
                    // Removing an id that is not there, such as 42, or any id after the poisoning,
                    // must simply pass without throwing.
                    sessions.remove(step.id);
                    break;
                case Step::Send: {
                    auto sent = sessions.send(step.id, TerminalInput{TerminalInput::Data{"x"}});
                    if (*step.want == '\0') {
                        EXPECT_TRUE(sent.has_value()) << sent.error().text();
                    } else {
                        // Stops the test here if the send was delivered, since there would be no
                        // error text to read on the next line.
                        ASSERT_FALSE(sent.has_value());
                        EXPECT_EQ(sent.error().text(), step.want);
                    }
                    break;
                }
                case Step::Poison:
                    // An exception leaving the visitor is what poisons the lock, and it must still
                    // reach the caller. Session 1 has to be registered at this point, or the
                    // visitor would have nothing to run on.
                    EXPECT_THROW(sessions.visit(1, [](auto&) { throw std::runtime_error("x"); }),
                                 std::runtime_error);
                    break;
            }
        }
    }
}

// Registry b takes one id before and one after the threads work on a, so its ids must be 1 and 2
// however many a gives out.
TEST(SessionRegistries, ConcurrentInsertsGetDistinctIdsAndRegistriesCountApart) {
    SshSessions a, b;
    EXPECT_EQ(b.insert(ssh::make_terminal_queue().first), 1u);
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread appends only to its own inner vector, so the
    // registry is the only thing they change together.
    std::vector<std::vector<std::uint64_t>> ids(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 250; ++i)
                ids[t].push_back(a.insert(ssh::make_terminal_queue().first));
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::uint64_t> all;
    for (const auto& v : ids) all.insert(v.begin(), v.end());
    // Four threads with 250 inserts each make 1000 ids. A set of 1000 with lowest 1 and highest
    // 1000 can only be 1 to 1000, with no duplicate and no gap.
    EXPECT_EQ(all.size(), 1000u);
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), 1000u);
    EXPECT_EQ(b.insert(ssh::make_terminal_queue().first), 2u);
}

TEST(SessionRegistries, ClosingThePageSessionsClosesEveryTerminalAndConsole) {
    AppStates states;
    states.ssh_sessions = std::make_shared<SshSessions>();
    states.sftp_sessions = std::make_shared<sftp::SftpSessions>();
    states.console_sessions = std::make_shared<dbops::ConsoleSessions>();
    // The receivers outlive the close, so the test can look at what was put in each queue, that of
    // the removed session included.
    std::vector<ssh::TerminalReceiver> receivers;
    for (int i = 0; i < 3; ++i) {
        auto [sender, receiver] = ssh::make_terminal_queue();
        states.ssh_sessions->insert(std::move(sender));
        receivers.push_back(std::move(receiver));
    }
    states.ssh_sessions->remove(2);  // closed by its tab before the page went
    std::vector<std::weak_ptr<dbops::DbConsoleSession>> consoles;
    for (int i = 0; i < 2; ++i) {
        auto console = std::make_shared<dbops::DbConsoleSession>();
        // The weak pointer is taken before the shared one is moved away, so the test keeps no
        // owner itself. It expires only when the registry and everything else has let the session
        // go.
        consoles.push_back(console);
        states.console_sessions->insert(std::move(console));
    }
    EXPECT_EQ(states.ssh_sessions->ids().size(), 2u);

    close_page_sessions(states);

    EXPECT_TRUE(states.ssh_sessions->ids().empty());
    EXPECT_TRUE(states.console_sessions->ids().empty());
    // Each pump still open got its close, so it ends its channel; the removed one got nothing.
    for (std::size_t i : {0u, 2u}) {
        std::optional<TerminalInput> got;
        // Receiver i belongs to id i + 1, so 0 and 2 are the sessions 1 and 3 that were still
        // open. The status is asserted first because got is read on the next line.
        ASSERT_EQ(receivers[i].try_take(got), ssh::TerminalReceiver::Status::Message) << i;
        EXPECT_TRUE(std::holds_alternative<TerminalInput::Close>(got->value)) << i;
    }
    for (const auto& c : consoles) EXPECT_TRUE(c.expired());
    // New sessions of the next page count on from the old ids.
    EXPECT_EQ(states.ssh_sessions->insert(ssh::make_terminal_queue().first), 4u);
}

}  // namespace
}  // namespace zorva::app
