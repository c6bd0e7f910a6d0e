// Shared pieces of the monitor tests: a store with one machine, a vault that can be unlocked, a
// monitoring context over a recording sink, a notifier that records, and a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/platform.hpp"
#include "db/db.hpp"
#include "db/inventory.hpp"
#include "db/monitor_history.hpp"
#include "monitor/context.hpp"
#include "monitor/monitor_state.hpp"
#include "vault/secrets.hpp"
#include "vault/vault_state.hpp"

namespace zorva::monitor::testing {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string fixture(const std::string& name) {
    return read_file(std::filesystem::path(ZORVA_MONITOR_FIXTURES) / name);
}

struct RecordingSink : EventSink {
    void emit(std::string_view name, std::string payload) override {
        std::lock_guard lock(mutex);
        // The name is a view that may not outlive the call, so it is copied.
        events.emplace_back(std::string(name), std::move(payload));
    }
    std::vector<std::pair<std::string, std::string>> take() {
        std::lock_guard lock(mutex);
        // Swaps in an empty list under the lock, so each event is handed out exactly once.
        return std::exchange(events, {});
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
};

struct RecordingNotifier : Notifier {
    void notify(std::string_view title, std::string_view body) override {
        std::lock_guard lock(mutex);
        shown.emplace_back(std::string(title), std::string(body));
    }
    std::vector<std::pair<std::string, std::string>> take() {
        std::lock_guard lock(mutex);
        return std::exchange(shown, {});
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> shown;
};

// Time stands still unless a sleep moves it; every sleep is recorded. A sleep returns at once
// unless `hold` is set, in which case it waits until stopped (a task parked between rounds).
class FakeClock final : public WallClock {
  public:
    std::int64_t unix_now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Records the sleep and moves the time before it waits, so even a parked sleep already counts:
    // from 1'800'000'000 a sleep of 60 makes unix_now 1'800'000'060. The result is false once a
    // stop was requested.
    bool sleep(std::stop_token stop, std::chrono::seconds d) override {
        std::unique_lock lock(mutex_);
        sleeps_.push_back(d.count());
        now_ += d.count();
        cv_.notify_all();
        if (hold_) {
            // The predicate is never true, so only the stop token ends the wait, and
            // set_hold(false) doesn't free a task already parked. The _any variant is needed
            // because the plain condition variable has no wait that takes a stop token. Waiting
            // releases mutex_, so the other methods stay usable.
            std::condition_variable_any cv;
            cv.wait(lock, stop, [] { return false; });
        }
        return !stop.stop_requested();
    }
    void set_hold(bool hold) {
        std::lock_guard lock(mutex_);
        hold_ = hold;
    }
    std::vector<std::int64_t> sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    // Waits until at least n sleeps were asked for.
    void wait_for_sleeps(std::size_t n) {
        std::unique_lock lock(mutex_);
        // Sleeps recorded before the call count too, since the predicate is checked first. There
        // is no time limit.
        cv_.wait(lock, [&] { return sleeps_.size() >= n; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::int64_t> sleeps_;
    std::int64_t now_ = 1'800'000'000;
    bool hold_ = false;
};

class MonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        // Two random numbers keep test processes that run side by side in separate directories.
        dir_ = std::filesystem::temp_directory_path() /
               ("zorva-monitor-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        auto db = db::Db::open(dir_ / "zorva.db");
        ASSERT_TRUE(db.has_value()) << db.error().text();
        db_ = std::make_shared<db::Db>(std::move(*db));
        vault_ = std::make_shared<vault::VaultState>();
        notifier_ = std::make_shared<RecordingNotifier>();
        // platform() is shared by the whole process, so TearDown takes the notifier out again
        // before the next test.
        platform().notifier = notifier_;
        auto project = db::project_insert(*db_, "Fleet", "#123456");
        ASSERT_TRUE(project.has_value());
        project_id_ = project->id;
    }

    void TearDown() override {
        // Comes first, because running tasks still use the store and the context. The check covers
        // tests that never called make_app.
        if (state_) state_->shutdown();
        platform().notifier.reset();
        app_.reset();
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(dir_, ec);
    }

    // Builds the context around a MonitorState with the given clock and round.
    void make_app(std::shared_ptr<WallClock> clock = nullptr, RoundRunner round = {}) {
        // With no arguments the choice of clock and round is left to MonitorState. An earlier
        // state isn't shut down here; a test that calls this twice does so itself.
        state_ = std::make_shared<MonitorState>(std::move(clock), std::move(round));
        // Store, vault and sink are the fixture's own, so they carry over when the context is
        // rebuilt.
        app_.emplace(MonitorContext{db_, vault_, sink_, state_});
    }

    std::int64_t add_vm(const std::string& name, const std::string& host = "127.0.0.1",
                        std::uint16_t port = 22) {
        auto vm = db::vm_insert(*db_, project_id_, name, host, port, "ssh", {});
        // EXPECT and not ASSERT, as ASSERT can't be used in a function that returns a value. A
        // failure answers id 0.
        EXPECT_TRUE(vm.has_value());
        return vm ? vm->id : 0;
    }

    void unlock() { ASSERT_TRUE(vault_->set_key(vault::DataKey::random()).has_value()); }

    std::int64_t add_password(std::int64_t vm_id, const std::string& user,
                              const std::string& password) {
        auto c =
            vault::store_credential(*db_, *vault_, vm_id, user, password, "password", std::nullopt);
        EXPECT_TRUE(c.has_value());
        return c ? c->id : 0;
    }

    std::filesystem::path dir_;
    std::shared_ptr<db::Db> db_;
    std::shared_ptr<vault::VaultState> vault_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<RecordingNotifier> notifier_;
    std::shared_ptr<MonitorState> state_;
    std::optional<MonitorContext> app_;
    std::int64_t project_id_ = 0;
};

}  // namespace zorva::monitor::testing
