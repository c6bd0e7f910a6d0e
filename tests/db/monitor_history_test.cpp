// Monitoring settings, samples, hourly disk history, daily roll-ups and thresholds.
#include "db/monitor_history.hpp"

#include <cmath>
#include <limits>

#include "store_fixture.hpp"

namespace zorva::db::testing {
namespace {

using MonitorHistory = StoreTest;

// Fills in what the tests need and leaves the other fields as MetricSample sets them, which later
// tests rely on as absent figures. The disks text is stored as given: some tests pass markers such
// as d1 that are not JSON.
MetricSample sample_at(std::int64_t vm, std::string ts, std::string disks = "[]") {
    MetricSample s;
    s.vm_id = vm;
    s.ts = std::move(ts);
    s.disks = std::move(disks);
    return s;
}

TEST_F(MonitorHistory, ConfigUpsertRaisesShortIntervalsAndKeepsOneRow) {
    const auto v = vm(project());
    const auto cred = credential(v);
    // Each pair is the interval given and the one stored. Anything below 10 is raised to 10, so 9
    // becomes 10 while 11 stays 11, and the large value shows that no upper limit applies up to
    // 100000.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 10},  {-5, 10}, {9, 10},
                                                           {10, 10}, {11, 11}, {100000, 100000}};
    for (const auto& [given, stored] : cases) {
        ASSERT_TRUE(monitor_config_upsert(*db, v, true, cred, given));
        auto cfg = monitor_config_for_vm(*db, v);
        // The first check is for a successful read, the second for a row being there.
        ASSERT_TRUE(cfg && *cfg);
        EXPECT_EQ((*cfg)->interval_secs, stored) << "given " << given;
    }
    // Passing nullopt has to clear the credential stored by the six calls above, not keep it. The
    // count of 1 below shows that all seven upserts hit the same row.
    ASSERT_TRUE(monitor_config_upsert(*db, v, false, std::nullopt, 60));
    auto cfg = monitor_config_for_vm(*db, v).value();
    EXPECT_FALSE(cfg->enabled);
    EXPECT_FALSE(cfg->credential_id);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM vm_monitoring"), 1);
    // Reading an unknown machine succeeds with an empty optional, whereas writing to one, as
    // below, is a database error.
    EXPECT_FALSE(monitor_config_for_vm(*db, v + 100).value());

    EXPECT_EQ(error_of(monitor_config_upsert(*db, v + 100, true, std::nullopt, 60)).value().kind,
              DbError::Kind::Sqlite);
    // The machine exists here but the credential id does not, and that alone is enough to refuse
    // the write.
    EXPECT_FALSE(monitor_config_upsert(*db, v, true, cred + 100, 60));
}

TEST_F(MonitorHistory, MonitoredMachinesNeedBothTheFlagAndACredential) {
    const auto p = project();
    const auto no_cred = vm(p, "a");
    const auto disabled = vm(p, "b");
    const auto polled = vm(p, "c");
    // The first two machines each miss one condition, the credential or the flag, so a query that
    // forgets either check would list more than the one polled machine.
    ASSERT_TRUE(monitor_config_upsert(*db, no_cred, true, std::nullopt, 60));
    ASSERT_TRUE(monitor_config_upsert(*db, disabled, false, credential(disabled), 60));
    ASSERT_TRUE(monitor_config_upsert(*db, polled, true, credential(polled), 30));

    auto listed = monitored_vms(*db);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().vm_id, polled);
    EXPECT_EQ(listed->front().name, "c");
    EXPECT_EQ(listed->front().interval_secs, 30);
    // The id list looks at the flag alone, so no_cred appears here although monitored_vms leaves
    // it out.
    EXPECT_EQ(monitor_enabled_vm_ids(*db).value(), (std::vector<std::int64_t>{no_cred, polled}));
}

TEST_F(MonitorHistory, SamplesRoundTripAndRespectTheCutOff) {
    const auto v = vm(project());
    // A machine without samples gives an empty optional here and an empty list below, both as
    // successful reads.
    EXPECT_FALSE(sample_latest(*db, v).value());
    EXPECT_TRUE(samples_since(*db, v, "2000-01-01T00:00:00Z").value().empty());

    MetricSample full = sample_at(v, "2024-05-08T12:00:00Z", R"([{"mount":"/"}])");
    // Every figure has a different value, so two columns swapped in the insert or the read would
    // break the whole-sample comparison below.
    full.cpu_pct = 12.5;
    full.mem_used_kb = 1;
    full.mem_total_kb = 2;
    full.swap_used_kb = 3;
    full.swap_total_kb = 4;
    full.load1 = 0.25;
    full.uptime_secs = 5;
    full.net_rx_bps = 6.5;
    full.net_tx_bps = 7.5;
    full.disk_max_pct = 80;
    // The three samples lie one second apart around the cut-off of 12:00:00, which is what makes
    // an off-by-one in the comparisons show.
    ASSERT_TRUE(sample_insert(*db, sample_at(v, "2024-05-08T11:59:59Z")));
    ASSERT_TRUE(sample_insert(*db, full));
    ASSERT_TRUE(sample_insert(*db, sample_at(v, "2024-05-08T12:00:01Z")));
    EXPECT_EQ(sample_latest(*db, v).value()->ts, "2024-05-08T12:00:01Z");

    auto since = samples_since(*db, v, "2024-05-08T12:00:00Z");
    ASSERT_TRUE(since);
    // The start is inclusive: 12:00:00 and 12:00:01 are returned and 11:59:59 is not.
    ASSERT_EQ(since->size(), 2u);
    EXPECT_EQ(since->front(), full);

    // The sample at the cut-off stays; the one a second older goes.
    EXPECT_EQ(samples_prune_before(*db, "2024-05-08T12:00:00Z").value(), 1);
    EXPECT_EQ(samples_since(*db, v, "2000-01-01T00:00:00Z").value().size(), 2u);

    EXPECT_FALSE(sample_insert(*db, sample_at(v + 100, "2024-05-08T12:00:00Z")));
}

TEST_F(MonitorHistory, LatestPerMachineIsOneWholeSample) {
    const auto p = project();
    const auto a = vm(p, "a");
    const auto b = vm(p, "b");
    auto newer = sample_at(a, "2024-05-08T11:00:00Z", "[\"new\"]");
    // The figures pull in opposite directions: the newer sample has disk 91 and processor 1, the
    // older has 10 and 99. Taking the maximum of each column would give 91 with 99, a mix that
    // neither sample holds.
    newer.disk_max_pct = 91;
    newer.cpu_pct = 1;
    auto older = sample_at(a, "2024-05-08T10:00:00Z", "[\"old\"]");
    older.disk_max_pct = 10;
    older.cpu_pct = 99;
    // The newest by time stamp, not by insertion; a machine without samples is left out.
    ASSERT_TRUE(sample_insert(*db, newer));
    ASSERT_TRUE(sample_insert(*db, older));
    ASSERT_TRUE(sample_insert(*db, sample_at(b, "2024-05-08T09:00:00Z")));
    vm(p, "c");

    auto latest = samples_latest_per_vm(*db);
    ASSERT_TRUE(latest);
    ASSERT_EQ(latest->size(), 2u);
    // The result is matched by machine id because this test does not fix the order in which
    // machines come back.
    for (const auto& s : *latest) {
        if (s.vm_id == a)
            EXPECT_EQ(s, newer);
        else
            EXPECT_EQ(s.ts, "2024-05-08T09:00:00Z");
    }
}

TEST_F(MonitorHistory, DiskHistoryGivesTheEarliestSampleOfEachHour) {
    const auto v = vm(project());
    // This sample is one second before the cut-off and must not appear. Within the 14 o'clock
    // hour, 14:35 is inserted before 14:05, so taking the first row stored would give d2 instead
    // of d1.
    ASSERT_TRUE(sample_insert(*db, sample_at(v, "2024-05-08T13:59:59Z", "d0")));
    ASSERT_TRUE(sample_insert(*db, sample_at(v, "2024-05-08T14:35:00Z", "d2")));
    ASSERT_TRUE(sample_insert(*db, sample_at(v, "2024-05-08T14:05:00Z", "d1")));
    ASSERT_TRUE(sample_insert(*db, sample_at(v, "2024-05-08T15:10:00Z", "d3")));

    auto points = disk_history_hourly(*db, v, "2024-05-08T14:00:00Z");
    ASSERT_TRUE(points);
    ASSERT_EQ(points->size(), 2u);
    // The point carries the sample's own time, not the start of the hour, and the disks text has
    // to come from that same sample.
    EXPECT_EQ((*points)[0].ts, "2024-05-08T14:05:00Z");
    EXPECT_EQ((*points)[0].disks, "d1");
    EXPECT_EQ((*points)[1].ts, "2024-05-08T15:10:00Z");
    EXPECT_EQ((*points)[1].disks, "d3");
}

TEST_F(MonitorHistory, RollupRefreshRecomputesOnlyDaysFromTheCutOff) {
    const auto p = project();
    const auto v = vm(p);
    auto s = sample_at(v, "2024-05-07T10:00:00Z");
    s.cpu_pct = 50;
    ASSERT_TRUE(sample_insert(*db, s));
    ASSERT_TRUE(rollups_refresh(*db, v, "2024-05-01"));
    // One sample can never produce a count of 99. If the value is still there after the later
    // refreshes, the row for 7 May was not recomputed.
    exec(*db, "UPDATE daily_rollups SET samples = 99");  // marks the old day

    auto a = sample_at(v, "2024-05-08T01:00:00Z");
    a.cpu_pct = 10;
    a.mem_used_kb = 50;
    a.mem_total_kb = 100;
    a.disk_max_pct = 70;
    a.uptime_secs = 100;
    auto b = sample_at(v, "2024-05-08T02:00:00Z");
    b.cpu_pct = 30;
    b.mem_used_kb = 10;
    b.mem_total_kb = 0;  // no memory percent: left out of the averages
    b.disk_max_pct = 75;
    b.uptime_secs = 200;
    auto c = sample_at(v, "2024-05-09T00:00:00Z");  // no processor figure at all
    for (const auto& x : {a, b, c}) ASSERT_TRUE(sample_insert(*db, x));

    // The cut-off day itself is included, so 8 and 9 May are built while 7 May keeps its marker.
    ASSERT_TRUE(rollups_refresh(*db, v, "2024-05-08"));
    ASSERT_TRUE(rollups_refresh(*db, v, "2024-05-08"));  // replaces, never duplicates

    auto rows = rollups_for_month(*db, p, "2024-05");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ((*rows)[0].day, "2024-05-07");
    EXPECT_EQ((*rows)[0].samples, 99);
    const auto& d8 = (*rows)[1];
    EXPECT_EQ(d8.samples, 2);
    // The processor average is (10 + 30) / 2 = 20 with a maximum of 30. Memory comes from the
    // first sample alone, 50 of 100 or 50 percent, because the second has a total of 0. Counting
    // that one as zero percent would give 25.
    EXPECT_DOUBLE_EQ(d8.cpu_avg.value(), 20);
    EXPECT_DOUBLE_EQ(d8.cpu_max.value(), 30);
    EXPECT_DOUBLE_EQ(d8.mem_avg_pct.value(), 50);
    EXPECT_DOUBLE_EQ(d8.mem_max_pct.value(), 50);
    EXPECT_DOUBLE_EQ(d8.disk_max_pct.value(), 75);
    EXPECT_EQ(scalar(*db, "SELECT uptime_max_secs FROM daily_rollups WHERE day = '2024-05-08'"),
              200);
    const auto& d9 = (*rows)[2];
    EXPECT_EQ(d9.samples, 1);
    // With no figure to average, the result stays empty instead of becoming 0, although the sample
    // itself is still counted.
    EXPECT_FALSE(d9.cpu_avg);
    EXPECT_FALSE(d9.cpu_max);
    EXPECT_FALSE(d9.mem_avg_pct);

    EXPECT_TRUE(rollups_refresh(*db, v, "2030-01-01"));  // nothing in the window: no error
}

TEST_F(MonitorHistory, RollupsFollowTheProjectStampedAtRefresh) {
    const auto p1 = project("one");
    const auto p2 = project("two");
    // The machine called twin_b is created first, so the checks below use min and max of the ids
    // and do not assume which variable holds the lower one.
    const auto twin_b = vm(p1, "twin");
    const auto twin_a = vm(p1, "twin");
    for (auto v : {twin_a, twin_b}) {
        ASSERT_TRUE(sample_insert(*db, sample_at(v, "2024-05-01T00:00:00Z")));
        ASSERT_TRUE(sample_insert(*db, sample_at(v, "2024-05-02T00:00:00Z")));
        ASSERT_TRUE(rollups_refresh(*db, v, "2024-05-01"));
    }
    auto rows = rollups_for_month(*db, p1, "2024-05").value();
    // Two machines with two days each make four rows.
    ASSERT_EQ(rows.size(), 4u);
    // Two machines with one name stay separate runs, the lower id first, each by day.
    EXPECT_EQ(rows[0].vm_id, std::min(twin_a, twin_b));
    EXPECT_EQ(rows[1].vm_id, std::min(twin_a, twin_b));
    EXPECT_EQ(rows[1].day, "2024-05-02");
    EXPECT_EQ(rows[2].vm_id, std::max(twin_a, twin_b));
    EXPECT_TRUE(rollups_for_month(*db, p1, "2024-04").value().empty());

    // Only 2 May is refreshed after the move, so only that row takes the new project. The old one
    // keeps three rows: both days of twin_b and 1 May of twin_a.
    ASSERT_TRUE(vm_update(*db, twin_a, "twin", "h", 22, {}, p2));
    ASSERT_TRUE(rollups_refresh(*db, twin_a, "2024-05-02"));
    auto old_project = rollups_for_month(*db, p1, "2024-05").value();
    auto new_project = rollups_for_month(*db, p2, "2024-05").value();
    EXPECT_EQ(old_project.size(), 3u);  // 05-01 keeps its old stamp
    ASSERT_EQ(new_project.size(), 1u);
    EXPECT_EQ(new_project[0].day, "2024-05-02");
}

TEST_F(MonitorHistory, ThresholdsLoadFallsBackPerFieldOrWhole) {
    // The order is disk warning, disk critical, memory warning, processor warning and forecast
    // days, as the JSON cases below show.
    const Thresholds defaults{80, 90, 90, 90, 7};
    // A percentage of 0 or 101 falls back on its own, as do forecast days of -1 or 366, while 0
    // days is accepted. A critical level below the warning is raised to it, so 95 and 85 load as
    // 95 and 95. A missing percentage, a string in place of a number, a repeated key, trailing
    // text or broken JSON discards the whole record.
    struct Case {
        std::optional<std::string> stored;
        Thresholds expected;
    } cases[] = {
        {std::nullopt, defaults},
        {R"({"diskWarnPct":95,"diskCritPct":85,"memWarnPct":70,"cpuWarnPct":60,"diskForecastDays":3})",
         {95, 95, 70, 60, 3}},
        {R"({"diskWarnPct":0,"diskCritPct":91,"memWarnPct":70,"cpuWarnPct":60})",
         {80, 91, 70, 60, 7}},
        {R"({"diskWarnPct":101,"diskCritPct":91,"memWarnPct":70,"cpuWarnPct":60,"diskForecastDays":0})",
         {80, 91, 70, 60, 0}},
        {R"({"diskWarnPct":50,"diskCritPct":60,"memWarnPct":70,"cpuWarnPct":60,"diskForecastDays":366})",
         {50, 60, 70, 60, 7}},
        {R"({"diskWarnPct":50,"diskCritPct":60,"memWarnPct":70,"cpuWarnPct":60,"diskForecastDays":-1})",
         {50, 60, 70, 60, 7}},
        {R"({"diskWarnPct":50,"diskCritPct":60,"memWarnPct":70,"cpuWarnPct":60,"extra":[1]} )",
         {50, 60, 70, 60, 7}},
        {R"({"diskWarnPct":50,"diskCritPct":60,"cpuWarnPct":60})", defaults},
        {R"({"diskWarnPct":"50","diskCritPct":60,"memWarnPct":70,"cpuWarnPct":60})", defaults},
        {R"({"diskWarnPct":50,"diskWarnPct":55,"diskCritPct":60,"memWarnPct":70,"cpuWarnPct":60})",
         defaults},
        {R"({"diskWarnPct":50,"diskCritPct":60,"memWarnPct":70,"cpuWarnPct":60} x)", defaults},
        {"not json", defaults},
    };
    for (const auto& c : cases) {
        // The case without a stored value has to come first, since the later ones overwrite the
        // setting and nothing removes it again.
        if (c.stored) {
            ASSERT_TRUE(setting_upsert(*db, THRESHOLDS_SETTING_KEY, *c.stored));
        }
        EXPECT_EQ(thresholds_load(*db), c.expected) << c.stored.value_or("(none)");
    }
}

TEST_F(MonitorHistory, ThresholdsSaveStoresAndAnswersTheNormalisedRecord) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The critical level 60 is below the warning 70 and is raised to 70, and the memory value, not
    // being a number, becomes the default 90. Comparing with the raw input would fail in any case,
    // since NaN never equals itself.
    auto saved = thresholds_save(*db, Thresholds{70, 60, nan, 90, 7});
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (Thresholds{70, 70, 90, 90, 7}));
    // Loading must give exactly what the save answered, so a caller can use the answer without
    // reading the setting again.
    EXPECT_EQ(thresholds_load(*db), *saved);
    auto text = setting_get(*db, THRESHOLDS_SETTING_KEY).value().value();
    // The stored text is compact and its keys follow the field order, so a change of JSON writer
    // that reorders or pads them shows up here.
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_LT(text.find("diskWarnPct"), text.find("diskCritPct"));
    EXPECT_LT(text.find("cpuWarnPct"), text.find("diskForecastDays"));
}

TEST(ThresholdsReader, AcceptsObjectsAndArraysAndNamesWhatIsWrong) {
    // The reader parses without normalising: the object case keeps a critical level of 3 below a
    // warning of 4. An array is read by position, and a missing fifth element gives 7 days. In the
    // last case three fields are missing too, yet the repeated key is what gets reported.
    struct Case {
        std::string text;
        std::optional<Thresholds> value;
        // Looked at only when no value is expected, so the successful cases leave it empty.
        std::string error;
    } cases[] = {
        {"[80, 90, 90, 90]", Thresholds{80, 90, 90, 90, 7}, ""},
        {"[80, 90, 90, 90, 3.5]", Thresholds{80, 90, 90, 90, 3.5}, ""},
        {R"({"cpuWarnPct":1,"memWarnPct":2,"diskCritPct":3,"diskWarnPct":4,"x":null})",
         Thresholds{4, 3, 2, 1, 7}, ""},
        {R"({"diskWarnPct":1,"diskCritPct":2,"memWarnPct":3})", std::nullopt,
         "missing field `cpuWarnPct`"},
        {R"({"diskWarnPct":1,"diskCritPct":2,"memWarnPct":3,"cpuWarnPct":null})", std::nullopt,
         "invalid type: null, expected f64"},
        {"null", std::nullopt, "invalid type: null, expected struct Thresholds"},
        {"\"x\"", std::nullopt, "invalid type: string \"x\", expected struct Thresholds"},
        {"5", std::nullopt, "invalid type: integer `5`, expected struct Thresholds"},
        {"true", std::nullopt, "invalid type: boolean `true`, expected struct Thresholds"},
        {"[1, 2, 3]", std::nullopt, "invalid length 3, expected struct Thresholds with 5 elements"},
        {"[1, 2, 3, 4, 5, 6]", std::nullopt, "invalid length 6, expected fewer elements in array"},
        {R"({"diskWarnPct":1,"diskWarnPct":2})", std::nullopt, "duplicate field `diskWarnPct`"},
    };
    for (const auto& c : cases) {
        // The text goes straight to the reader, so the exact message can be checked. Through
        // thresholds_load the same mistakes would show up only as defaults.
        auto r = read_thresholds_text(c.text);
        if (c.value) {
            ASSERT_TRUE(r) << c.text << ": " << r.error();
            EXPECT_EQ(*r, *c.value) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), c.error) << c.text;
        }
    }
}

}  // namespace
}  // namespace zorva::db::testing
