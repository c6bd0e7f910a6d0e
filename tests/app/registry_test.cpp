// The session registries: ids from 1 per registry and never reissued, unknown-id and closed
// texts, the poisoned lock that makes a registry behave as empty, and concurrent inserts.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ssh/ssh_sessions.hpp"

namespace zorva::app {
namespace {

using ssh::SshSessions;
using ssh::TerminalInput;

struct Step {
    enum Op { Insert, InsertDropReceiver, Remove, Send, Poison } op;
    std::uint64_t id = 0;   // Insert: the id expected; Remove/Send: the id used
    const char* want = "";  // Send: "" for delivered, else the failure text
};

struct Script {
    const char* name;
    std::vector<Step> steps;
};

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
        std::vector<ssh::TerminalReceiver> receivers;
        for (const auto& step : script.steps) {
            switch (step.op) {
                case Step::Insert:
                case Step::InsertDropReceiver: {
                    auto [sender, receiver] = ssh::make_terminal_queue();
                    EXPECT_EQ(sessions.insert(std::move(sender)), step.id);
                    if (step.op == Step::Insert) receivers.push_back(std::move(receiver));
                    break;
                }
                case Step::Remove:
                    sessions.remove(step.id);
                    break;
                case Step::Send: {
                    auto sent = sessions.send(step.id, TerminalInput{TerminalInput::Data{"x"}});
                    if (*step.want == '\0') {
                        EXPECT_TRUE(sent.has_value()) << sent.error().text();
                    } else {
                        ASSERT_FALSE(sent.has_value());
                        EXPECT_EQ(sent.error().text(), step.want);
                    }
                    break;
                }
                case Step::Poison:
                    EXPECT_THROW(sessions.visit(1, [](auto&) { throw std::runtime_error("x"); }),
                                 std::runtime_error);
                    break;
            }
        }
    }
}

TEST(SessionRegistries, ConcurrentInsertsGetDistinctIdsAndRegistriesCountApart) {
    SshSessions a, b;
    EXPECT_EQ(b.insert(ssh::make_terminal_queue().first), 1u);
    std::vector<std::thread> threads;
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
    EXPECT_EQ(all.size(), 1000u);
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), 1000u);
    EXPECT_EQ(b.insert(ssh::make_terminal_queue().first), 2u);
}

}  // namespace
}  // namespace zorva::app
