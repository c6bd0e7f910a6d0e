// Derived figures of a round: memory, swap, CPU from jiffy deltas, network rates over the
// reports' millisecond stamps, and lists carried over one metrics round.
#include "monitor/snapshot.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zorva::monitor {
namespace {

using namespace std::chrono_literals;

ProbeReport report(std::chrono::milliseconds at, std::optional<CpuJiffies> cpu,
                   std::optional<NetBytes> net) {
    ProbeReport r;
    r.at = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000) + at);
    r.cpu_jiffies = cpu;
    r.net_bytes = net;
    r.mem_kb = MemFigures{1000, 250};
    return r;
}

TEST(DeriveSnapshot, CpuAndNetworkTable) {
    struct Case {
        const char* name;
        bool has_previous;
        ProbeReport previous, current;
        std::optional<double> cpu, rx, tx;
    } cases[] = {
        {"first round",
         false,
         {},
         report(0ms, CpuJiffies{10, 100}, NetBytes{1, 1}),
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"deltas", true, report(0ms, CpuJiffies{10, 100}, NetBytes{1000, 500}),
         report(2500ms, CpuJiffies{35, 200}, NetBytes{6000, 1500}), 25.0, 2000.0, 400.0},
        {"busy beyond total is capped", true, report(0ms, CpuJiffies{0, 100}, std::nullopt),
         report(1s, CpuJiffies{500, 200}, std::nullopt), 100.0, std::nullopt, std::nullopt},
        {"busy went down", true, report(0ms, CpuJiffies{50, 100}, std::nullopt),
         report(1s, CpuJiffies{40, 200}, std::nullopt), 0.0, std::nullopt, std::nullopt},
        {"total unchanged", true, report(0ms, CpuJiffies{50, 100}, std::nullopt),
         report(1s, CpuJiffies{60, 100}, std::nullopt), std::nullopt, std::nullopt, std::nullopt},
        {"rx went down", true, report(0ms, std::nullopt, NetBytes{1000, 100}),
         report(1s, std::nullopt, NetBytes{10, 900}), std::nullopt, std::nullopt, std::nullopt},
        {"same millisecond", true, report(0ms, std::nullopt, NetBytes{1, 1}),
         report(0ms, std::nullopt, NetBytes{2, 2}), std::nullopt, std::nullopt, std::nullopt},
        {"sub-second interval", true, report(0ms, std::nullopt, NetBytes{0, 0}),
         report(250ms, std::nullopt, NetBytes{100, 50}), std::nullopt, 400.0, 200.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ProbeReport> prev;
        if (c.has_previous) prev = c.previous;
        auto s = derive_snapshot(7, prev, c.current);
        EXPECT_EQ(s.cpu_pct, c.cpu);
        EXPECT_EQ(s.net_rx_bps, c.rx);
        EXPECT_EQ(s.net_tx_bps, c.tx);
        EXPECT_EQ(s.vm_id, 7);
    }
}

TEST(DeriveSnapshot, MemoryAndSwap) {
    struct Case {
        std::optional<MemFigures> mem;
        std::int64_t swap_total, swap_free;
        std::optional<std::int64_t> used, total, swap_used, swap_tot;
    } cases[] = {
        {MemFigures{1000, 250}, 0, 0, 750, 1000, std::nullopt, std::nullopt},
        {MemFigures{1000, 1200}, 100, 150, 0, 1000, 0, 100},  // available above total
        {MemFigures{0, 0}, 100, 40, std::nullopt, std::nullopt, 60, 100},
        {std::nullopt, 100, 40, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ProbeReport r;
        r.mem_kb = c.mem;
        r.swap_total_kb = c.swap_total;
        r.swap_free_kb = c.swap_free;
        auto s = derive_snapshot(1, std::nullopt, r);
        EXPECT_EQ(s.mem_used_kb, c.used);
        EXPECT_EQ(s.mem_total_kb, c.total);
        EXPECT_EQ(s.swap_used_kb, c.swap_used);
        EXPECT_EQ(s.swap_total_kb, c.swap_tot);
    }
}

TEST(DeriveSnapshot, ListsAreCarriedFromThePreviousReport) {
    ProbeReport full = report(0ms, std::nullopt, std::nullopt);
    full.procs = {{1, 2, "a"}};
    full.packages = {{"bash", "5", std::nullopt, std::nullopt}};
    full.disks = {{"/", 1, 2, 50}};
    ProbeReport metrics = report(1s, std::nullopt, std::nullopt);
    metrics.procs_mem = {{3, 4, "b"}};

    auto carried = derive_snapshot(1, full, metrics);
    EXPECT_EQ(carried.procs.size(), 1u);
    EXPECT_EQ(carried.procs_mem[0].command, "b");  // its own list wins
    EXPECT_EQ(carried.packages.size(), 1u);
    EXPECT_TRUE(carried.disks.empty());  // disks are never carried
    EXPECT_EQ(carried.at, "2023-11-14T22:13:21Z");

    // The next round's previous report is the metrics one, as parsed: nothing left to carry.
    auto later = derive_snapshot(1, metrics, report(2s, std::nullopt, std::nullopt));
    EXPECT_TRUE(later.procs.empty());
    EXPECT_TRUE(later.packages.empty());
}

TEST(DeriveSnapshot, ListsAreCappedAndTheLeftOutCounted) {
    // A container host: thousands of overlay mounts of one size, a few real disks, and one
    // small disk that is the fullest (the one the disk threshold looks at).
    ProbeReport r = report(0ms, std::nullopt, std::nullopt);
    for (int i = 0; i < 5000; ++i)
        r.disks.push_back({fmt::format("/var/lib/docker/overlay2/{:04}/merged", i), 50, 100, 50});
    r.disks.push_back({"/boot", 99, 100, 99});
    r.disks.push_back({"/", 10, 5000, 0.2});
    r.disks.push_back({"/data", 30, 3000, 1});
    r.disks.push_back({"/srv", 10, 3000, 0.33});
    for (int i = 0; i < 40; ++i) r.procs.push_back({double(40 - i), 0, fmt::format("p{}", i)});
    r.procs_mem = r.procs;
    r.procs_mem.resize(33);

    auto s = derive_snapshot(1, std::nullopt, r);
    ASSERT_EQ(s.disks.size(), SNAPSHOT_DISK_CAP);
    EXPECT_EQ(s.disks_omitted, 5004u - SNAPSHOT_DISK_CAP);
    // Kept in the given order: the fullest, the three largest, then the overlays by mount
    // point (the size ties), so the same 60 overlays every round.
    std::vector<std::string> mounts;
    for (const auto& d : s.disks) mounts.push_back(d.mount);
    std::vector<std::string> want;
    for (int i = 0; i < 60; ++i)
        want.push_back(fmt::format("/var/lib/docker/overlay2/{:04}/merged", i));
    for (auto m : {"/boot", "/", "/data", "/srv"}) want.push_back(m);
    EXPECT_EQ(mounts, want);
    EXPECT_EQ(s.procs.size(), SNAPSHOT_PROCESS_CAP);
    EXPECT_EQ(s.procs.back().command, "p31");
    EXPECT_EQ(s.procs_mem.size(), SNAPSHOT_PROCESS_CAP);
    EXPECT_EQ(s.procs_omitted, 8u + 1u);

    // Within the caps nothing changes and nothing is counted.
    ProbeReport small = report(0ms, std::nullopt, std::nullopt);
    small.disks = {{"/b", 1, 10, 10}, {"/a", 1, 20, 5}};
    small.procs = {{1, 1, "x"}};
    auto kept = derive_snapshot(1, std::nullopt, small);
    EXPECT_EQ(kept.disks, small.disks);
    EXPECT_EQ(kept.disks_omitted, 0u);
    EXPECT_EQ(kept.procs_omitted, 0u);
}

}  // namespace
}  // namespace zorva::monitor
