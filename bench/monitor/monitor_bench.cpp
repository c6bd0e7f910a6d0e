// Monitoring under load: N monitored machines (default 200) at a 10 s interval, spread over a
// few private loopback sshd copies that answer every command with a recorded full-probe output
// (ForceCommand). The real scheduler, sampler tasks and rounds run for the given time while the
// main thread, standing in for the UI thread, calls `monitor_overview` and `monitor_latest_all`
// through the command dispatcher (answers encoded as the page gets them) every 200 ms. Prints
// round latency, those commands' latency while polling, the store lock's wait and hold times, and
// the process's memory once a minute.
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/app_handle.hpp"
#include "app/dispatcher.hpp"
#include "bench_util.hpp"
#include "db/db.hpp"
#include "db/inventory.hpp"
#include "db/monitor_history.hpp"
#include "monitor/context.hpp"
#include "monitor/forced_sshd.hpp"
#include "monitor/monitor_state.hpp"
#include "monitor/poll_round.hpp"
#include "monitor/scheduler.hpp"
#include "vault/secrets.hpp"
#include "vault/vault_state.hpp"

namespace {

using namespace zorva;
using namespace zorva::bench;
using Clock = std::chrono::steady_clock;

// Room for every figure is taken at the start, so the bench's own bookkeeping does not grow the
// process while its memory is watched.
struct Samples {
    explicit Samples(std::size_t room) { ms.reserve(room); }
    std::mutex mutex;
    std::vector<double> ms;
    void add(double v) {
        std::lock_guard lock(mutex);
        ms.push_back(v);
    }
    std::vector<double> sorted() {
        std::lock_guard lock(mutex);
        auto v = ms;
        std::sort(v.begin(), v.end());
        return v;
    }
};

double pct(const std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * v.size()))];
}

// The process's resident size, the heap's bytes in use (what a leak grows; the rest of the
// resident size is freed memory the allocator keeps, caches and mapped files) and SQLite's own
// share of that heap, in kB.
struct Memory {
    int at = 0;
    long rss_kb = 0;
    long heap_kb = 0;
    long sqlite_kb = 0;
};

Memory memory_at(int at) {
    Memory m{at};
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:")) m.rss_kb = std::atol(line.c_str() + 6);
    m.heap_kb = static_cast<long>(mallinfo2().uordblks / 1024);
    m.sqlite_kb = static_cast<long>(sqlite3_memory_used() / 1024);
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    int machines = argc > 1 ? std::atoi(argv[1]) : 200;
    int seconds = argc > 2 ? std::atoi(argv[2]) : 120;
    const char* user = std::getenv("ZORVA_SSH_USER_DASH");
    const char* password = std::getenv("ZORVA_SSH_PASSWORD_DASH");
    if (!user || !password || !std::getenv("ZORVA_SSHD_DIR")) {
        std::fprintf(stderr, "needs the loopback sshd of scripts/services\n");
        return 2;
    }
    std::random_device rd;
    auto dir =
        std::filesystem::temp_directory_path() / ("zorva-monitor-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);

    const int daemons = 4;
    std::vector<std::unique_ptr<monitor::testing::ForcedSshd>> sshds;
    for (int i = 0; i < daemons; ++i) {
        auto d = dir / ("sshd" + std::to_string(i));
        std::filesystem::create_directories(d);
        sshds.push_back(std::make_unique<monitor::testing::ForcedSshd>(
            d, "cat '" + std::string(ZORVA_MONITOR_FIXTURES) + "/debian12.txt'"));
        if (!sshds.back()->running()) {
            std::fprintf(stderr, "a private sshd did not start (needs root)\n");
            return 2;
        }
    }

    auto db = std::make_shared<db::Db>(std::move(*db::Db::open(dir / "zorva.db")));
    auto vault = std::make_shared<vault::VaultState>();
    (void)vault->set_key(vault::DataKey::random());
    auto project = db::project_insert(*db, "Bench", "#000000");
    for (int i = 0; i < machines; ++i) {
        auto vm = db::vm_insert(*db, project->id, "m" + std::to_string(i), "127.0.0.1",
                                sshds[i % daemons]->port(), "ssh", {});
        auto cred =
            vault::store_credential(*db, *vault, vm->id, user, password, "password", std::nullopt);
        (void)db::monitor_config_upsert(*db, vm->id, true, cred->id, 10);
    }

    // Rounds: one per machine and interval with room to spare; commands: five calls a second.
    const auto round_room = static_cast<std::size_t>(machines) * seconds / 10 * 3 / 2 + 1000;
    const auto call_room = static_cast<std::size_t>(seconds) * 6 + 100;
    Samples rounds(round_room), failures(round_room), overview_ms(call_room),
        latest_all_ms(call_room);
    // The same two commands after the first minute, when every machine's first round (connect,
    // full probe, baselines) is behind.
    Samples overview_steady(call_room), latest_all_steady(call_room);
    monitor::RoundRunner timed = [&](const monitor::MonitorContext& app, const db::MonitoredVm& vm,
                                     ssh::SshConnection& slot, bool full, std::stop_token stop) {
        auto t0 = Clock::now();
        auto r = monitor::poll_round(app, vm, slot, full, stop);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        (r ? rounds : failures).add(ms);
        return r;
    };
    auto state = std::make_shared<monitor::MonitorState>(nullptr, timed);
    auto states = std::make_shared<app::AppStates>();
    states->db = db;
    states->vault = vault;
    states->monitor = state;
    app::AppHandle app(std::make_shared<app::Runtime>(), states, std::make_shared<NullSink>());

    // One UI-thread command as the page calls it; answers its time and whether it succeeded.
    auto command_ms = [&](const char* name, Samples& into, Samples* steady) {
        auto t0 = Clock::now();
        bool ok = false;
        std::size_t bytes = 0;
        app::dispatch_command(app,
                              {name, *app::CommandArgs::parse("{}"), [&](app::CommandAnswer a) {
                                   ok = a.ok;
                                   bytes = app::answer_envelope(a).size();
                               }});
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        into.add(ms);
        if (steady) steady->add(ms);
        if (!ok) std::fprintf(stderr, "%s failed\n", name);
        return bytes;
    };

    std::vector<Memory> memory{memory_at(0)};
    memory.reserve(static_cast<std::size_t>(seconds) / 60 + 3);
    monitor::start_monitor_loop(app::monitor_context(app));
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    auto next_memory = start + std::chrono::minutes(1);
    std::size_t latest_bytes = 0;
    std::optional<db::LockTimes> lock_at_minute;
    while (Clock::now() < end) {
        const bool warm = lock_at_minute.has_value();
        command_ms("monitor_overview", overview_ms, warm ? &overview_steady : nullptr);
        latest_bytes =
            command_ms("monitor_latest_all", latest_all_ms, warm ? &latest_all_steady : nullptr);
        if (!lock_at_minute && Clock::now() >= start + std::chrono::minutes(1))
            lock_at_minute = db::lock_times(*db);
        if (Clock::now() >= next_memory) {
            memory.push_back(memory_at(static_cast<int>(
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count())));
            next_memory += std::chrono::minutes(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    memory.push_back(memory_at(seconds));
    state->shutdown();
    const db::LockTimes lock = db::lock_times(*db);

    auto r = rounds.sorted(), f = failures.sorted();
    auto o = overview_ms.sorted(), l = latest_all_ms.sorted();
    auto os = overview_steady.sorted(), ls = latest_all_steady.sorted();
    std::printf("machines %d, interval 10 s, %d s, %d sshd copies\n", machines, seconds, daemons);
    std::printf("rounds ok %zu, failed %zu (%.1f rounds/s)\n", r.size(), f.size(),
                r.size() / static_cast<double>(seconds));
    std::printf("round latency ms: p50 %.1f  p99 %.1f  max %.1f\n", pct(r, 50), pct(r, 99),
                r.empty() ? 0 : r.back());
    std::printf("while polling, ms (goal < 50):\n");
    std::printf("  monitor_overview    p50 %.2f  p99 %.2f  max %.2f  (%zu calls)\n", pct(o, 50),
                pct(o, 99), o.empty() ? 0 : o.back(), o.size());
    std::printf("  monitor_latest_all  p50 %.2f  p99 %.2f  max %.2f  (%zu calls, %zu bytes)\n",
                pct(l, 50), pct(l, 99), l.empty() ? 0 : l.back(), l.size(), latest_bytes);
    std::printf("after the first minute, ms (goal < 50):\n");
    std::printf("  monitor_overview    p50 %.2f  p99 %.2f  max %.2f  (%zu calls)\n", pct(os, 50),
                pct(os, 99), os.empty() ? 0 : os.back(), os.size());
    std::printf("  monitor_latest_all  p50 %.2f  p99 %.2f  max %.2f  (%zu calls)\n", pct(ls, 50),
                pct(ls, 99), ls.empty() ? 0 : ls.back(), ls.size());
    // `exact_max`: the histogram's own maximum; otherwise (a difference of two copies) only the
    // bound of its highest bucket is known.
    auto lock_line = [](const char* what, const db::LockTimes::Histogram& h, std::uint64_t n,
                        bool exact_max) {
        std::printf("  %s  mean %.3f  p50 < %.3f  p99 < %.3f  p99.9 < %.3f  max %s %.3f\n", what,
                    n ? h.total_us / 1000.0 / n : 0.0, h.percentile_us(50) / 1000.0,
                    h.percentile_us(99) / 1000.0, h.percentile_us(99.9) / 1000.0,
                    exact_max ? "=" : "<", (exact_max ? h.max_us : h.percentile_us(100)) / 1000.0);
    };
    std::printf("store lock, ms (%llu holds, %.0f/s; percentiles are power-of-two bounds):\n",
                static_cast<unsigned long long>(lock.count),
                lock.count / static_cast<double>(seconds));
    lock_line("wait", lock.wait, lock.count, true);
    lock_line("hold", lock.hold, lock.count, true);
    if (lock_at_minute) {
        // Counts since the first minute: the difference of the two copies (the maxima are those
        // of the whole run unless the later part set them).
        auto since = [](db::LockTimes::Histogram h, const db::LockTimes::Histogram& then) {
            h.total_us -= then.total_us;
            for (std::size_t i = 0; i < h.buckets.size(); ++i) h.buckets[i] -= then.buckets[i];
            return h;
        };
        const std::uint64_t n = lock.count - lock_at_minute->count;
        std::printf("store lock after the first minute, ms (%llu holds):\n",
                    static_cast<unsigned long long>(n));
        lock_line("wait", since(lock.wait, lock_at_minute->wait), n, false);
        lock_line("hold", since(lock.hold, lock_at_minute->hold), n, false);
    }
    std::printf("memory kB by second (resident / heap in use / SQLite's part of the heap):\n");
    for (std::size_t i = 0; i < memory.size(); ++i)
        std::printf("%s%d:%ld/%ld/%ld", i % 6 == 0 ? (i ? "\n  " : "  ") : "  ", memory[i].at,
                    memory[i].rss_kb, memory[i].heap_kb, memory[i].sqlite_kb);
    std::printf("\n");
    std::filesystem::remove_all(dir);
    return 0;
}
