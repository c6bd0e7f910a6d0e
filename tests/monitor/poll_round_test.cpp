// Probe rounds against real SSH daemons: the loopback sshd running the real script, and private
// daemons answering a recorded output, nothing usable, or nothing in time. Also the pacing of
// the 14-day pruning of samples.
#include "monitor/poll_round.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <vector>

#include "common/json.hpp"
#include "common/time.hpp"
#include "db/inventory.hpp"
#include "db/monitor_events.hpp"
#include "db/monitor_history.hpp"
#include "forced_sshd.hpp"
#include "monitor_fixture.hpp"
#include "ssh/sshd_fixture.hpp"

namespace zorva::monitor {
namespace {

using testing::ForcedSshd;

// Runs whole probe rounds over real SSH connections and checks the snapshot, the stored rows and
// the order of the emitted events. For a recorded host, fixture_command makes the daemon print a
// saved probe output, add_vm points a machine at its port, and row builds the argument that
// poll_round expects. The caller owns the connection slot, so passing the same one again reuses
// the login and passing a new one forces a fresh login. The pruning test needs no daemon and calls
// record_sample directly.
class PollRound : public testing::MonitorTest {
  protected:
    std::int64_t sample_count(std::int64_t vm) {
        // Starting at the epoch takes in every sample; -1 for a failed read can't match an
        // expected count.
        auto all = db::samples_since(*db_, vm, "1970-01-01T00:00:00Z");
        EXPECT_TRUE(all.has_value());
        return all ? static_cast<std::int64_t>(all->size()) : -1;
    }
    // Builds the row by hand with an interval of 60. The machine must exist, as the lookup isn't
    // checked.
    db::MonitoredVm row(std::int64_t vm, std::int64_t credential) {
        auto v = db::vm_get(*db_, vm);
        return {vm, v->name, v->host, v->port, credential, 60};
    }
    // The forced command runs as the test user, who may not enter the checkout (a clone in a
    // private folder): it reads a copy that anyone can read, removed after the test.
    std::string fixture_command(const std::string& name) {
        // The random name of dir_ is part of the file name, which keeps the copies of parallel
        // runs apart.
        auto copy = std::filesystem::temp_directory_path() /
                    ("zorva-fixture-" + dir_.filename().string() + "-" + name);
        std::filesystem::copy_file(std::filesystem::path(ZORVA_MONITOR_FIXTURES) / name, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        // 0644 lets every user read the copy, whatever mode the original has.
        std::filesystem::permissions(copy, std::filesystem::perms(0644));
        copies_.push_back(copy);
        return "cat '" + copy.string() + "'";
    }
    void TearDown() override {
        std::error_code ec;
        // The copies lie beside dir_, not in it, so the base TearDown wouldn't remove them.
        for (const auto& c : copies_) std::filesystem::remove(c, ec);
        MonitorTest::TearDown();
    }
    std::vector<std::filesystem::path> copies_;
};

// A macro, because it declares the daemon in the test's own scope and because FAIL and GTEST_SKIP
// must return from the test itself. A missing daemon is a failure only where the services are
// required; elsewhere the test is skipped.
#define ZORVA_NEED_FORCED(var, command)                                            \
    ForcedSshd var(dir_, command);                                                 \
    if (!var.running()) {                                                          \
        if (::zorva::ssh::testing::services_required())                            \
            FAIL() << "no private sshd (needs root and scripts/services start)";   \
        GTEST_SKIP() << "no private sshd (needs root and scripts/services start)"; \
    }

TEST_F(PollRound, PollNowRunsTheRealScriptAndRecordsTheSample) {
    ZORVA_NEED_SSHD(sshd);
    make_app();
    unlock();
    auto vm = add_vm("loopback", sshd.host, sshd.port);
    EXPECT_EQ(monitor_poll_now(*app_, vm).error().text(),
              "no credential is configured for monitoring this VM");
    auto cred = add_password(vm, sshd.user_dash, sshd.password_dash);
    // Stored as disabled: polling on demand needs the credential, not the switch.
    ASSERT_TRUE(db::monitor_config_upsert(*db_, vm, false, cred, 60).has_value());

    auto snap = monitor_poll_now(*app_, vm);
    ASSERT_TRUE(snap.has_value()) << snap.error().text();
    EXPECT_EQ(snap->vm_id, vm);
    EXPECT_TRUE(snap->mem_total_kb && snap->uptime_secs && !snap->disks.empty());
    EXPECT_FALSE(snap->cpu_pct);        // first round
    EXPECT_FALSE(snap->procs.empty());  // a full probe
    auto stored = db::sample_latest(*db_, vm);
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_EQ((*stored)->ts, snap->at);
    EXPECT_EQ((*stored)->mem_total_kb, snap->mem_total_kb);
    // Holds only while the snapshot lists the fullest disk first.
    EXPECT_EQ((*stored)->disk_max_pct, snap->disks.front().pct);

    // The full round scores the machine before the sample goes out; this host's own disks
    // may raise threshold events too.
    auto events = sink_->take();
    // Threshold events may come before these two, so they are looked up from the end.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].first, "security-sample");
    EXPECT_EQ(events.back().first, "monitor-sample");
    EXPECT_EQ(Json::parse(events.back().second)["snapshot"]["vmId"], vm);
    EXPECT_TRUE(state_->previous_probe(vm).has_value());
    // The command leaves the sampler's full-probe pacing alone.
    EXPECT_TRUE(state_->full_probe_due(vm, state_->clock().unix_now()));

    // A second poll has a previous report, so a CPU figure.
    auto again = monitor_poll_now(*app_, vm);
    ASSERT_TRUE(again.has_value()) << again.error().text();
    EXPECT_TRUE(again->cpu_pct.has_value());
}

TEST_F(PollRound, SamplerRoundsKeepTheirConnection) {
    ZORVA_NEED_SSHD(sshd);
    ZORVA_NEED_FORCED(forced, fixture_command("debian12.txt"));
    make_app();
    unlock();
    auto vm = add_vm("recorded", "127.0.0.1", forced.port());
    auto r = row(vm, add_password(vm, sshd.user_dash, sshd.password_dash));
    ssh::SshConnection slot;
    // The first round opens the connection in slot and the next two find it open, hence one
    // accepted login for three samples.
    for (int i = 0; i < 3; ++i) {
        auto snap = poll_round(*app_, r, slot, false, {});
        ASSERT_TRUE(snap.has_value()) << snap.error().text();
        EXPECT_EQ(snap->uptime_secs, 864321);
        EXPECT_EQ(snap->packages.size(), 5u);
    }
    EXPECT_TRUE(slot.is_open());
    EXPECT_EQ(forced.accepted_logins(), 1);
    EXPECT_EQ(sample_count(vm), 3);
    // Thresholds run every round, the security steps only on the first (full) one.
    std::vector<std::string> raised;
    for (auto& [name, payload] : sink_->take()) {
        if (name == "monitor-event") raised.push_back(Json::parse(payload)["title"]);
        if (name == "security-sample") raised.push_back(name);
    }
    // Three rounds at 89% give one disk event: a threshold that stays crossed isn't announced
    // again.
    EXPECT_EQ(raised,
              (std::vector<std::string>{"recorded: disk /srv/data at 89%", "security-sample"}));
    EXPECT_EQ(db::fingerprint_get(*db_, vm, "sec_root_login").value(), "without-password");
    EXPECT_EQ(db::fingerprint_get(*db_, vm, "sec_status:ssh_root_login").value(), "warn");
    // One score point for three rounds, in step with the single full one.
    EXPECT_EQ(db::security_scores_since(*db_, vm, "1970-01-01T00:00:00Z").value().size(), 1u);
    // With a connection in hand the vault is not asked.
    ASSERT_TRUE(vault_->clear_key().has_value());
    EXPECT_TRUE(poll_round(*app_, r, slot, false, {}).has_value());
    ssh::SshConnection fresh;
    EXPECT_EQ(poll_round(*app_, r, fresh, false, {}).error().text(),
              "the vault must be unlocked before monitoring can run");
}

TEST_F(PollRound, TheChecksRunInTheirOrder) {
    ZORVA_NEED_SSHD(sshd);
    ZORVA_NEED_FORCED(forced, fixture_command("debian12.txt"));
    make_app();
    unlock();
    auto vm = add_vm("recorded", "127.0.0.1", forced.port());
    auto r = row(vm, add_password(vm, sshd.user_dash, sshd.password_dash));
    // History for every check to speak: an old key list, a login cursor that scrolled out of
    // the tail, and /srv/data filling fast over the last hours.
    ASSERT_TRUE(db::fingerprint_put(*db_, vm, "keys", "old-key").has_value());
    ASSERT_TRUE(db::fingerprint_put(*db_, vm, "auth_cursor", "long gone").has_value());
    const std::int64_t now = parse_utc(utc_now()).value();
    // Oldest first, one sample an hour. Usage climbs by 200000 KB each time, from 89972340 at k =
    // 9 to 91572340 at k = 1. At that rate the 11308908 KB between 91772340 and the total last
    // about 56 hours. pct stays at 1 throughout, so the forecast can't come from it.
    for (int k = 9; k >= 1; --k) {
        db::MetricSample s;
        s.vm_id = vm;
        s.ts = format_utc(now - k * 3600);
        s.disks =
            fmt::format(R"([{{"mount":"/srv/data","usedKb":{},"totalKb":103081248,"pct":1}}])",
                        91772340 - k * 200000);
        ASSERT_TRUE(db::sample_insert(*db_, s).has_value());
    }
    ssh::SshConnection slot;
    ASSERT_TRUE(poll_round(*app_, r, slot, false, {}).has_value());
    std::vector<std::string> steps;
    for (auto& [name, payload] : sink_->take()) {
        if (name == "monitor-event") steps.push_back(Json::parse(payload)["title"]);
        if (name == "security-sample" || name == "monitor-sample") steps.push_back(name);
    }
    // Fatal on a wrong count, since the lines below index into the list.
    ASSERT_EQ(steps.size(), 7u) << ::testing::PrintToString(steps);
    EXPECT_EQ(steps[0], "recorded: SSH authorized_keys changed: 2 added, 1 removed");
    EXPECT_EQ(steps[1], "recorded: first login as deploy from 192.0.2.0/24");
    EXPECT_EQ(steps[2], "recorded: first login as root from 2001:db8:0:0::/64");
    EXPECT_EQ(steps[3], "recorded: disk /srv/data at 89%");
    // Only the start is compared, because the rest of the title is the forecast's own estimate.
    EXPECT_TRUE(steps[4].starts_with("recorded: /srv/data will be full in about ")) << steps[4];
    EXPECT_EQ(steps[5], "security-sample");
    EXPECT_EQ(steps[6], "monitor-sample");
    // A first sight of the sudoers is stored without an event: none of the seven steps mentions
    // it.
    EXPECT_TRUE(db::fingerprint_get(*db_, vm, "sudoers").value().has_value());
    EXPECT_TRUE(state_->last_upkeep(vm).has_value());
}

TEST_F(PollRound, UnusableOutputStoresNothingAndKeepsThePreviousReport) {
    ZORVA_NEED_SSHD(sshd);
    ZORVA_NEED_FORCED(good, fixture_command("rhel9.txt"));
    ZORVA_NEED_FORCED(junk, "echo 'sh: 1: cat: not found'");
    make_app();
    unlock();
    auto vm = add_vm("host", "127.0.0.1", good.port());
    auto r = row(vm, add_password(vm, sshd.user_dash, sshd.password_dash));
    ssh::SshConnection slot;
    ASSERT_TRUE(poll_round(*app_, r, slot, true, {}).has_value());
    // Drops the events of the good round, so the empty sink checked below speaks for the failed
    // round alone.
    sink_->take();

    // Moves the machine to the other daemon in the store only. r still carries the old port, so
    // the round reaches the junk output because it takes the address from the store.
    ASSERT_TRUE(db::vm_update(*db_, vm, "host", "127.0.0.1", junk.port(), {}, project_id_));
    // A new connection is needed here; slot is still logged in to the good daemon and would go on
    // reading its output.
    ssh::SshConnection other;
    auto failed = poll_round(*app_, r, other, true, {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().text(),
              "the host answered, but produced no readable metrics (is it Linux?)");
    EXPECT_EQ(sample_count(vm), 1);
    EXPECT_TRUE(sink_->take().empty());
    // The uptime from the first recording is still there, so the next usable round has a report to
    // compare with.
    EXPECT_EQ(state_->previous_probe(vm)->uptime_secs, 12345);
}

TEST_F(PollRound, AProbeOverTheLimitTimesOutAndStoresNothing) {
    ZORVA_NEED_SSHD(sshd);
    ZORVA_NEED_FORCED(slow, "sleep 60");
    make_app();
    unlock();
    // Far below the 60 seconds the command sleeps, so the limit is what ends this round.
    state_->set_probe_limit(std::chrono::seconds(1));
    auto vm = add_vm("slow", "127.0.0.1", slow.port());
    auto r = row(vm, add_password(vm, sshd.user_dash, sshd.password_dash));
    ssh::SshConnection slot;
    auto result = poll_round(*app_, r, slot, false, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "probe timed out after 1s");
    EXPECT_EQ(sample_count(vm), 0);

    // A stop request ends a running probe at once, whatever the limit.
    state_->set_probe_limit(std::chrono::seconds(600));
    std::stop_source stop;
    // stop is declared before the thread and so outlives it; the jthread joins at the end of the
    // test.
    std::jthread stopper([&] {
        // The timed-out round was login 1. Waiting for login 2 makes the stop arrive after the
        // second round has connected, not before it starts.
        while (slow.accepted_logins() < 2 && !stop.stop_requested())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop.request_stop();
    });
    ssh::SshConnection fresh;
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(poll_round(*app_, r, fresh, false, stop.get_token()).has_value());
    // Half the limit of 600 seconds, so the limit can't be what ended the round.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(300));
}

TEST_F(PollRound, PruningRunsOnTheFirstAndEveryTwoHundredthSample) {
    // The fake time never moves in this test, so whatever paces the pruning here must count
    // samples.
    auto clock = std::make_shared<testing::FakeClock>();
    make_app(clock);
    auto vm = add_vm("pruned");
    auto now = clock->unix_now();
    auto old_sample = [&] {
        db::MetricSample s;
        s.vm_id = vm;
        // 15 days back, one day past the 14 that are kept.
        s.ts = format_utc(now - 15 * 86400);
        ASSERT_TRUE(db::sample_insert(*db_, s).has_value());
    };
    Snapshot snap;
    snap.vm_id = vm;
    // All 401 recorded samples share this timestamp, so any row with another one must be an old
    // one.
    snap.at = format_utc(now);
    std::vector<int> pruned_at;
    // 401 rounds cover the first pruning and two full cycles of 200.
    for (int n = 1; n <= 401; ++n) {
        old_sample();
        ASSERT_TRUE(record_sample(*app_, snap).has_value());
        auto left = db::samples_since(*db_, vm, "1970-01-01T00:00:00Z");
        bool old_left =
            std::any_of(left->begin(), left->end(), [&](const auto& s) { return s.ts != snap.at; });
        // The old row went in just before record_sample, so if it is gone, this very call pruned.
        if (!old_left) pruned_at.push_back(n);
        if (!old_left) continue;
        // Clear the old rows by hand so each step starts alike.
        ASSERT_TRUE(db::samples_prune_before(*db_, format_utc(now - 86400)).has_value());
    }
    EXPECT_EQ(pruned_at, (std::vector<int>{1, 201, 401}));

    auto latest = db::sample_latest(*db_, vm);
    // A snapshot without disks is stored as an empty JSON list, and its highest percentage is
    // absent, not 0.
    EXPECT_EQ((*latest)->disks, "[]");
    EXPECT_FALSE((*latest)->disk_max_pct);
}

}  // namespace
}  // namespace zorva::monitor
