// record_event: stored, notified unless "info", then exactly one "monitor-event" and one
// "monitor-event-count", in that order; a refused insert shows and sends nothing.
#include "monitor/events.hpp"

#include "common/json.hpp"
#include "db/monitor_events.hpp"
#include "monitor_fixture.hpp"

namespace zorva::monitor {
namespace {

// Calls record_event against a real store and looks at what reaches the notifier and the event
// sink. Both are emptied by take(), so a test reads them after each call and sees only that call's
// output. The cases cover the severities, an event the store refuses and a platform without a
// notifier.
class RecordEvent : public testing::MonitorTest {};

TEST_F(RecordEvent, SeveritiesDecideTheNotification) {
    make_app();
    auto vm = add_vm("web-1");
    struct Case {
        const char* severity;
        const char* title;
        const char* detail;
        std::optional<std::pair<std::string, std::string>> shown;
    } cases[] = {
        {"info", "web-1 is reachable again", "", std::nullopt},
        {"critical",
         "web-1 is unreachable",
         "connection failed: refused",
         {{"web-1 is unreachable", "connection failed: refused"}}},
        {"warning", "Memory high", "", {{"Memory high", "Memory high"}}},
        {"warning", "<b>mount</b>", "a & b", {{"<b>mount</b>", "a & b"}}},
    };
    std::int64_t expected_count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.severity);
        record_event(*app_, vm, "reachability", c.severity, c.title, c.detail);
        // Nothing is acknowledged here, so the count rises with each case, including "info", which
        // shows no notification.
        ++expected_count;
        auto shown = notifier_->take();
        // An empty detail is replaced by the title in the notification, as "Memory high" shows;
        // the stored event keeps the empty detail.
        if (c.shown) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], *c.shown);  // plain text: the notifier escapes it
        } else {
            EXPECT_TRUE(shown.empty());
        }
        auto events = sink_->take();
        // Must stop the test on a wrong size, because both elements are indexed below.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].first, "monitor-event");
        auto ev = Json::parse(events[0].second);
        EXPECT_EQ(ev["vmId"], vm);
        EXPECT_EQ(ev["vmName"], "web-1");
        EXPECT_EQ(ev["severity"], c.severity);
        EXPECT_EQ(ev["title"], c.title);
        EXPECT_EQ(ev["detail"], c.detail);
        EXPECT_EQ(ev["acknowledged"], false);
        EXPECT_EQ(events[1], std::make_pair(std::string("monitor-event-count"),
                                            std::to_string(expected_count)));
    }
}

TEST_F(RecordEvent, ARefusedInsertIsDroppedSilently) {
    make_app();
    // No machine with this id was added, so the store refuses the row.
    record_event(*app_, 424242, "reachability", "critical", "gone", "no such machine");
    EXPECT_TRUE(notifier_->take().empty());
    EXPECT_TRUE(sink_->take().empty());
    auto count = db::events_unacknowledged_count(*db_);
    // The fallback of -1 keeps a failed read from passing as a count of zero.
    EXPECT_EQ(count.value_or(-1), 0);
}

TEST_F(RecordEvent, WithoutANotifierTheEventStillGoesOut) {
    make_app();
    // Has to follow make_app(), which sets the platform up.
    platform().notifier.reset();
    record_event(*app_, add_vm("db-1"), "threshold", "critical", "Disk full", "/ at 99%");
    // The event and its count, even though a critical event would normally notify as well.
    EXPECT_EQ(sink_->take().size(), 2u);
}

}  // namespace
}  // namespace zorva::monitor
