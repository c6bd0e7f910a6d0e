// Disk forecast and the hourly upkeep: the least-squares fit and its guards, the forecast over
// the store's hourly history, and the upkeep's hour pacing, roll-up refresh and alerts, all on
// a fake clock.
#include "monitor/disk_forecast.hpp"

#include <fmt/format.h>

#include <cmath>

#include "common/json.hpp"
#include "common/time.hpp"
#include "db/monitor_history.hpp"
#include "db/store_fixture.hpp"
#include "monitor/events.hpp"
#include "monitor_fixture.hpp"

namespace zorva::monitor {
namespace {

using Points = std::vector<std::pair<double, double>>;

// n points, x from x0 in steps of dx days, y from y0 rising by dy per step.
Points line(int n, double dx, double y0, double dy, double x0 = 0) {
    Points p;
    // A dx of 0 puts all points on the same x, which the "identical time stamps" case uses to
    // leave the fit without any spread.
    for (int i = 0; i < n; ++i) p.emplace_back(x0 + i * dx, y0 + i * dy);
    return p;
}

// A forecast needs both six points and a span of 6 hours: five points over four days give none,
// nor do six points over 5 hours. The days left are the free space after the last point divided by
// the growth, so seven daily points ending at 6000 of 16000 KB with 1000 KB a day give 10. A full
// disk gives 0, 365 days is still reported and 400 is not.
TEST(FitDiskGrowth, Table) {
    struct Case {
        const char* name;
        Points points;
        double total;
        double growth;
        std::optional<double> days;
    } cases[] = {
        {"one point", line(1, 1, 100, 0), 1000, 0, std::nullopt},
        {"five points rising", line(5, 1, 0, 1000), 1e6, 1000, std::nullopt},
        {"six hourly points span 5 h", line(6, 1.0 / 24, 0, 100), 1e6, 2400, std::nullopt},
        {"seven daily points", line(7, 1, 0, 1000), 16000, 1000, 10},
        {"span exactly 6 h",
         {{0, 0}, {0.0625, 1}, {0.125, 2}, {0.1875, 3}, {0.25, 4}, {0.25, 4}},
         104,
         16,
         6.25},
        {"constant", line(7, 1, 5000, 0), 10000, 0, std::nullopt},
        {"shrinking", line(7, 1, 10000, -1000), 20000, -1000, std::nullopt},
        {"identical time stamps", line(7, 0, 0, 1000, 3), 1e6, 0, std::nullopt},
        {"already full", line(7, 1, 0, 1000), 6000, 1000, 0},
        {"over full", line(7, 1, 0, 1000), 5000, 1000, 0},
        {"no size", line(7, 1, 0, 1000), 0, 1000, std::nullopt},
        {"exactly 365 days", line(7, 1, 0, 1000), 6000 + 365000, 1000, 365},
        {"400 days", line(7, 1, 0, 1000), 6000 + 400000, 1000, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = fit_disk_growth("/", c.points, c.total);
        EXPECT_EQ(f.mount, "/");
        // The tolerance grows with the expected value, but never falls below 1e-9, so an expected
        // growth of 0 does not demand an exact match.
        EXPECT_NEAR(f.growth_kb_per_day, c.growth, 1e-9 * std::max(1.0, std::abs(c.growth)));
        ASSERT_EQ(f.days_until_full.has_value(), c.days.has_value());
        if (c.days) {
            EXPECT_NEAR(*f.days_until_full, *c.days, 1e-9);
        }
    }
}

// The used size is passed as text and pasted into the JSON unquoted, so a test can also store a
// number such as 1.5. Mount names are not escaped and must not contain quotes.
std::string disks_json(std::vector<std::tuple<std::string, std::string, std::int64_t>> disks) {
    Json a = Json::array();
    for (auto& [mount, used, total] : disks)
        a.push_back(Json::parse(fmt::format(
            R"({{"mount":"{}","usedKb":{},"totalKb":{},"pct":1.0}})", mount, used, total)));
    return a.dump();
}

// Puts one machine and a fake clock around the store. Samples are placed relative to now_, which
// stays at the start time while advance() moves only the clock.
class Forecast : public testing::MonitorTest {
  protected:
    void SetUp() override {
        MonitorTest::SetUp();
        clock_ = std::make_shared<testing::FakeClock>();
        make_app(clock_);
        vm_.vm_id = add_vm("web-1");
        vm_.name = "web-1";
        now_ = clock_->unix_now();
    }
    // Returns void because ASSERT_TRUE can only be used in a function without a result.
    void sample(std::int64_t at, std::string disks) {
        db::MetricSample s;
        s.vm_id = vm_.vm_id;
        s.ts = format_utc(at);
        s.disks = std::move(disks);
        ASSERT_TRUE(db::sample_insert(*db_, s).has_value());
    }
    // Ten hourly points ending now: /srv grows 100 KB an hour, / stays put.
    void growing_history(std::int64_t srv_total) {
        // The first point lies nine hours back with 1000 KB used on /srv, the last one at now_
        // with 1900 KB.
        for (int h = 0; h < 10; ++h)
            sample(now_ - (9 - h) * 3600,
                   disks_json(
                       {{"/srv", std::to_string(1000 + h * 100), srv_total}, {"/", "500", 9000}}));
    }
    void advance(std::int64_t secs) { clock_->sleep({}, std::chrono::seconds(secs)); }
    std::vector<std::string> raised() {
        std::vector<std::string> out;
        // Taking empties the sink, so each call returns just the events since the previous one.
        for (auto& [name, payload] : sink_->take()) {
            if (name != MONITOR_EVENT) continue;
            auto ev = Json::parse(payload);
            EXPECT_EQ(ev["kind"], "threshold");
            out.push_back(fmt::format("{} | {} | {}", ev["severity"].get<std::string>(),
                                      ev["title"].get<std::string>(),
                                      ev["detail"].get<std::string>()));
        }
        return out;
    }
    std::int64_t rolled_samples() {
        // SUM over no rows is NULL in SQL; COALESCE turns that into 0 for a machine without
        // roll-ups.
        return db::testing::scalar(
            *db_,
            fmt::format("SELECT COALESCE(SUM(samples), 0) FROM daily_rollups WHERE vm_id = {}",
                        vm_.vm_id));
    }
    void forecast_days(double days) {
        db::Thresholds t;
        t.diskForecastDays = days;
        ASSERT_TRUE(db::thresholds_save(*db_, t).has_value());
    }

    std::shared_ptr<testing::FakeClock> clock_;
    db::MonitoredVm vm_;
    std::int64_t now_ = 0;
};

TEST_F(Forecast, ReadsTheHourlyHistoryPointByPoint) {
    sample(now_ - 8 * 86400, disks_json({{"/srv", "0", 10000}}));  // older than 7 days
    growing_history(10000);
    sample(now_ - 9 * 3600 + 60, disks_json({{"/srv", "999999", 10000}}));  // not first of hour
    // The fraction makes the /srv entry unreadable. The 99999 for "/" would tilt its flat line, so
    // the growth of 0 expected below shows that the whole sample is dropped, not just the bad
    // entry.
    sample(now_ + 3600, disks_json({{"/srv", "1.5", 10000}, {"/", "99999", 9000}}));
    // Unreadable text skips this sample without failing the forecast.
    sample(now_ + 7200, "not json");
    sample(now_ + 10800, disks_json({{"/Data", "1", 100}, {"/srv", "1900", 20000}}));

    auto f = forecast_disks(*db_, vm_.vm_id, now_ + 10800);
    ASSERT_TRUE(f.has_value()) << f.error().text();
    // Mounts come back sorted, and "/" is still listed although the latest sample does not mention
    // it.
    ASSERT_EQ(f->size(), 3u);
    EXPECT_EQ((*f)[0].mount, "/");
    EXPECT_EQ((*f)[0].growth_kb_per_day, 0);
    EXPECT_FALSE((*f)[0].days_until_full);
    EXPECT_EQ((*f)[1].mount, "/Data");
    // A single point is too little for a forecast, but the mount is listed all the same.
    EXPECT_FALSE((*f)[1].days_until_full);
    // /srv: the ten hourly points plus 1900 KB three hours after the last; the size is the latest.
    Points srv;
    for (int h = 0; h < 10; ++h)
        srv.emplace_back(static_cast<double>(now_ - (9 - h) * 3600) / 86400, 1000 + h * 100);
    srv.emplace_back(static_cast<double>(now_ + 10800) / 86400, 1900);
    // The expected value comes from the same fit, so this checks which points and which size are
    // chosen, not the arithmetic. The x values must be built as days since the epoch for the
    // results to agree this closely.
    auto expected = fit_disk_growth("/srv", srv, 20000);
    EXPECT_EQ((*f)[2].mount, "/srv");
    EXPECT_DOUBLE_EQ((*f)[2].growth_kb_per_day, expected.growth_kb_per_day);
    ASSERT_TRUE((*f)[2].days_until_full);
    EXPECT_DOUBLE_EQ(*(*f)[2].days_until_full, *expected.days_until_full);

    EXPECT_TRUE(forecast_disks(*db_, add_vm("empty"), now_)->empty());
    auto answer = monitor_disk_forecast(*db_, *state_, vm_.vm_id);
    ASSERT_TRUE(answer.has_value());
    // /Data occurs only in the newest sample, so three entries mean that sample was read here too.
    EXPECT_EQ(answer->size(), 3u);
}

TEST_F(Forecast, UpkeepRunsHourlyRefreshesRollupsAndAlerts) {
    // 3.4 days left at 2400 KB a day.
    growing_history(1900 + 8160);
    sample(now_ - 4 * 86400, disks_json({{"/", "500", 9000}}));  // before the refresh window
    hourly_upkeep(*app_, vm_);
    // The texts round: 8160 KB at 2400 KB a day is 3.4 days, shown as 3, and 2400 KB is shown as 2
    // MB.
    EXPECT_EQ(raised(), (std::vector<std::string>{
                            "warning | web-1: /srv will be full in about 3 day(s) | Growing by "
                            "roughly 2 MB/day over the last 7 days."}));
    EXPECT_EQ(rolled_samples(), 10);
    EXPECT_EQ(state_->last_upkeep(vm_.vm_id), now_);

    sample(now_ + 60, disks_json({{"/srv", "1900", 10060}}));
    advance(59 * 60);
    hourly_upkeep(*app_, vm_);
    EXPECT_EQ(rolled_samples(), 10);  // within the hour: nothing done
    // This makes exactly 3600 seconds since the last run, which is already enough for the next
    // one.
    advance(60);
    hourly_upkeep(*app_, vm_);
    EXPECT_EQ(rolled_samples(), 11);
    EXPECT_TRUE(raised().empty());  // still filling: fired once

    // Forecasting off: roll-ups go on, the alert is neither raised nor cleared.
    forecast_days(0);
    sample(now_ + 3660, disks_json({{"/srv", "1900", 10060}}));
    advance(3600);
    hourly_upkeep(*app_, vm_);
    EXPECT_EQ(rolled_samples(), 12);
    EXPECT_TRUE(raised().empty());

    // The flat samples at the end only slow the fitted growth, so the 8160 KB left last at least
    // 3.4 days, above the new limit of 2. The clearing event also shows that the alert was still
    // remembered after the hours with forecasting off.
    forecast_days(2);
    advance(3600);
    hourly_upkeep(*app_, vm_);
    EXPECT_EQ(raised(),
              (std::vector<std::string>{"info | web-1: /srv is no longer filling up | "}));
}

}  // namespace
}  // namespace zorva::monitor
