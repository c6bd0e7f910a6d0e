// KeptConnections' own rules with made-up connects and commands, no server: the calls that wait
// for another call's connect, and the channel limit learned from a refusal.
#include "dbops/kept_connections.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "dbops/commands.hpp"

namespace zorva::dbops {
namespace {

using namespace std::chrono_literals;

// Waits for a condition, as long as a loaded machine may need.
bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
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

}  // namespace
}  // namespace zorva::dbops
