// Monitoring events, login sources, fingerprints, security scores and overrides.
#include "db/monitor_events.hpp"

#include "common/time.hpp"
#include "store_fixture.hpp"

namespace zorva::db::testing {
namespace {

using MonitorEvents = StoreTest;

// Reduces events to their ids in the order given, so that one vector comparison checks both which
// rows a query returned and how it sorted them.
std::vector<std::int64_t> ids(const std::vector<VmEvent>& events) {
    std::vector<std::int64_t> out;
    for (const auto& e : events) out.push_back(e.id);
    return out;
}

TEST_F(MonitorEvents, InsertReadsTheEventBackWithTheMachinesCurrentName) {
    const auto v = vm(project(), "web-1");
    auto e = event_insert(*db, v, "threshold", "warning", "Disk high", "");
    ASSERT_TRUE(e) << e.error().text();
    EXPECT_GT(e->id, 0);
    EXPECT_EQ(e->vm_name, "web-1");
    EXPECT_EQ(e->detail, "");
    EXPECT_FALSE(e->acknowledged);
    // Both stamps are parsed before they are compared, and the assertion on the pair keeps the
    // dereferences below from touching an empty result.
    const auto ts = parse_utc(e->ts);
    const auto now = parse_utc(utc_now());
    ASSERT_TRUE(ts && now);
    // The clock may tick between the insert and the reading above, so a gap of up to 5 in either
    // direction passes instead of strict equality.
    EXPECT_LE(std::abs(*now - *ts), 5);

    // The rename happens after the event is stored, and the event must then report web-2. The name
    // therefore has to come from the machine at read time, not from a copy made at insert. The
    // project id is read back and passed in so that the machine stays where it is.
    ASSERT_TRUE(vm_update(*db, v, "web-2", "h", 22, {}, vm_get(*db, v)->project_id));
    EXPECT_EQ(events_recent(*db, false, 10).value().front().vm_name, "web-2");

    // This test creates a single machine, so v + 100 names none. The insert must fail as a
    // database error, and the count of 1 below shows that no row was left behind.
    EXPECT_EQ(error_of(event_insert(*db, v + 100, "drift", "info", "t", "d")).value().kind,
              DbError::Kind::Sqlite);
    EXPECT_EQ(events_unacknowledged_count(*db).value(), 1);
}

TEST_F(MonitorEvents, RecentListsNewestFirstWithFlagAndLimit) {
    const auto v = vm(project());
    const auto old_open = event_insert(*db, v, "drift", "info", "a", "")->id;
    const auto newer_acked = event_insert(*db, v, "drift", "info", "b", "")->id;
    const auto same_second = event_insert(*db, v, "drift", "info", "c", "")->id;
    // Inserts stamp the current time, so the order is set by hand: old_open moves to 1 May and the
    // other two share 2 May. Between equal stamps the later insert, same_second, has to come
    // first.
    exec(*db,
         "UPDATE vm_events SET ts = '2024-05-01T00:00:00Z' WHERE id = " + std::to_string(old_open));
    exec(*db, "UPDATE vm_events SET ts = '2024-05-02T00:00:00Z' WHERE id <> " +
                  std::to_string(old_open));
    // Acknowledging both newer events leaves the oldest as the single open one, which the filtered
    // query below depends on.
    ASSERT_TRUE(events_acknowledge(*db, newer_acked));
    ASSERT_TRUE(events_acknowledge(*db, same_second));

    EXPECT_EQ(ids(events_recent(*db, false, 10).value()),
              (std::vector<std::int64_t>{same_second, newer_acked, old_open}));
    // The filter has to apply before the limit. Cutting to one row first would pick same_second,
    // which is acknowledged, and the result would be empty instead of old_open.
    EXPECT_EQ(ids(events_recent(*db, true, 1).value()), (std::vector<std::int64_t>{old_open}));
    EXPECT_EQ(ids(events_recent(*db, false, 1).value()), (std::vector<std::int64_t>{same_second}));
}

TEST_F(MonitorEvents, AcknowledgeOneUnknownOrAll) {
    const auto p = project();
    const auto a = vm(p, "a");
    const auto b = vm(p, "b");
    const auto ea = event_insert(*db, a, "drift", "info", "t", "")->id;
    event_insert(*db, a, "drift", "critical", "t", "");
    event_insert(*db, b, "login", "warning", "t", "");
    EXPECT_EQ(events_unacknowledged_count(*db).value(), 3);

    // Machine a has two events, so acknowledging one takes the total from 3 to 2 and leaves a with
    // 1.
    ASSERT_TRUE(events_acknowledge(*db, ea));
    EXPECT_EQ(events_unacknowledged_count(*db).value(), 2);
    EXPECT_EQ(events_unacknowledged_for_vm(*db, a).value().size(), 1u);
    // An id that matches no event is a success that changes nothing, so the count stays at 2.
    ASSERT_TRUE(events_acknowledge(*db, 9999));
    EXPECT_EQ(events_unacknowledged_count(*db).value(), 2);
    // With nullopt in place of an id the call covers the remaining events of both machines.
    ASSERT_TRUE(events_acknowledge(*db, std::nullopt));
    EXPECT_EQ(events_unacknowledged_count(*db).value(), 0);
    EXPECT_TRUE(events_unacknowledged_for_vm(*db, b).value().empty());
}

TEST_F(MonitorEvents, MonthListFollowsTheProjectStampedWhenStored) {
    const auto p1 = project("one");
    const auto p2 = project("two");
    const auto v = vm(p1);
    const auto in_may = event_insert(*db, v, "drift", "info", "may", "")->id;
    const auto in_april = event_insert(*db, v, "drift", "info", "april", "")->id;
    // The two stamps lie one second apart on either side of the month boundary, so a boundary that
    // is off by one second would put an event in the wrong list.
    exec(*db,
         "UPDATE vm_events SET ts = '2024-05-01T00:00:00Z' WHERE id = " + std::to_string(in_may));
    exec(*db,
         "UPDATE vm_events SET ts = '2024-04-30T23:59:59Z' WHERE id = " + std::to_string(in_april));
    // The machine moves to p2 after its events were stored. They must stay listed under p1, and p2
    // must get none, because the month list goes by the project recorded with the event.
    ASSERT_TRUE(vm_update(*db, v, "vm", "h", 22, {}, p2));

    EXPECT_EQ(ids(events_for_month(*db, p1, "2024-05").value()),
              (std::vector<std::int64_t>{in_may}));
    EXPECT_TRUE(events_for_month(*db, p2, "2024-05").value().empty());
    EXPECT_EQ(ids(events_for_month(*db, p1, "2024-04").value()),
              (std::vector<std::int64_t>{in_april}));
}

TEST_F(MonitorEvents, LoginSourcesCountSightingsPerUserAndSubnet) {
    const auto v = vm(project());
    // The value is true the first time a user and subnet pair is seen on the machine and false for
    // a repeat.
    EXPECT_TRUE(login_source_record(*db, v, "root", "10.0.0.0/24").value());
    // Backdating the row makes a rewritten first_seen visible: after the repeat sighting below it
    // must still read 2000.
    exec(*db,
         "UPDATE vm_login_sources SET first_seen = '2000-01-01T00:00:00Z', "
         "last_seen = '2000-01-01T00:00:00Z'");
    EXPECT_FALSE(login_source_record(*db, v, "root", "10.0.0.0/24").value());
    EXPECT_TRUE(login_source_record(*db, v, "root", "192.168.0.0/24").value());
    // Puts the second subnet at 1999, older than the first one's stamp in either case, so the
    // expected order does not hang on two records made within the same second.
    exec(*db,
         "UPDATE vm_login_sources SET last_seen = '1999-01-01T00:00:00Z' "
         "WHERE subnet = '192.168.0.0/24'");

    EXPECT_EQ(text_of(*db, "SELECT first_seen FROM vm_login_sources WHERE subnet = '10.0.0.0/24'"),
              "2000-01-01T00:00:00Z");
    auto sources = login_sources_for_vm(*db, v).value();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].subnet, "10.0.0.0/24");  // most recently seen first
    // The first record and its repeat make 2 hits, while the other subnet was seen once.
    EXPECT_EQ(sources[0].hits, 2);
    EXPECT_EQ(sources[1].hits, 1);
    // Here the result itself is tested, without value(), so this expects an error for an unknown
    // machine and not the false of a repeat sighting.
    EXPECT_FALSE(login_source_record(*db, v + 100, "root", "x"));
}

TEST_F(MonitorEvents, FingerprintsKeepOneTextPerMachineAndKind) {
    const auto v = vm(project());
    // A missing fingerprint is a successful read with an empty optional, not an error.
    EXPECT_FALSE(fingerprint_get(*db, v, "keys").value());
    ASSERT_TRUE(fingerprint_put(*db, v, "keys", "first"));
    ASSERT_TRUE(fingerprint_put(*db, v, "keys", "second"));
    ASSERT_TRUE(fingerprint_put(*db, v, "sec_status:ssh_root", "fail"));
    EXPECT_EQ(fingerprint_get(*db, v, "keys").value(), "second");
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM vm_fingerprints WHERE kind = 'keys'"), 1);

    ASSERT_TRUE(fingerprint_delete(*db, v, "keys"));
    // The row is already gone on this second call, and deleting nothing still counts as success.
    ASSERT_TRUE(fingerprint_delete(*db, v, "keys"));
    EXPECT_FALSE(fingerprint_get(*db, v, "keys").value());
    EXPECT_EQ(fingerprint_get(*db, v, "sec_status:ssh_root").value(), "fail");
}

TEST_F(MonitorEvents, ScoreRecordKeepsTheGivenDaysForThatMachineOnly) {
    const auto p = project();
    const auto v = vm(p, "a");
    const auto other = vm(p, "b");
    // A day count of 0 or -3 keeps just the 12 hour point, as a single day would. Two days reach
    // back 48 hours and keep the 36 hour point too, and 14 days keep all three.
    struct Case {
        std::int64_t days;
        std::int64_t kept_old_points;  // of the points aged 12 h, 36 h and 10 days
    } cases[] = {{0, 1}, {-3, 1}, {2, 2}, {14, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE("days " + std::to_string(c.days));
        // Points left from the previous case would upset the counts, so each case starts from an
        // empty table.
        exec(*db, "DELETE FROM security_score_history");
        for (auto id : {v, other}) {
            for (const char* age : {"-12 hours", "-36 hours", "-10 days"}) {
                // Old points are written with plain SQL because security_score_record prunes as it
                // adds and could remove them before the check.
                exec(*db,
                     "INSERT INTO security_score_history (vm_id, ts, evaluated, total) "
                     "VALUES (" +
                         std::to_string(id) + ", strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '" + age +
                         "'), 1, 1)");
            }
        }
        ASSERT_TRUE(security_score_record(*db, v, std::nullopt, 3, 4, c.days));
        auto points = security_scores_since(*db, v, "2000-01-01T00:00:00Z").value();
        // The extra one is the point just recorded. The query starts in the year 2000, long before
        // the oldest point, so pruning alone decides the count.
        ASSERT_EQ(static_cast<std::int64_t>(points.size()), c.kept_old_points + 1);
        EXPECT_FALSE(points.back().overall_pct);  // the new point, newest last
        EXPECT_EQ(points.back().evaluated, 3);
        EXPECT_EQ(points.back().total, 4);
        EXPECT_EQ(security_scores_since(*db, other, "2000-01-01T00:00:00Z").value().size(), 3u);
    }
    ASSERT_TRUE(security_score_record(*db, v, 87.5, 8, 8, 14));
    EXPECT_DOUBLE_EQ(security_scores_since(*db, v, "2000").value().back().overall_pct.value(),
                     87.5);
}

TEST_F(MonitorEvents, OverrideUpsertReplacesOnlyTheNote) {
    const auto v = vm(project());
    EXPECT_TRUE(security_overrides_for_vm(*db, v).value().empty());
    ASSERT_TRUE(security_override_upsert(*db, v, "ssh_root", "first"));
    // Backdating created_at shows whether the second upsert updates the row in place. Deleting and
    // inserting again would give it a new date.
    exec(*db, "UPDATE security_overrides SET created_at = '2000-01-01T00:00:00Z'");
    ASSERT_TRUE(security_override_upsert(*db, v, "ssh_root", "second"));

    auto rows = security_overrides_for_vm(*db, v).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].check_id, "ssh_root");
    EXPECT_EQ(rows[0].note, "second");
    EXPECT_EQ(text_of(*db, "SELECT created_at FROM security_overrides"), "2000-01-01T00:00:00Z");

    ASSERT_TRUE(security_override_delete(*db, v, "ssh_root"));
    ASSERT_TRUE(security_override_delete(*db, v, "ssh_root"));
    EXPECT_TRUE(security_overrides_for_vm(*db, v).value().empty());
    EXPECT_FALSE(security_override_upsert(*db, v + 100, "x", ""));
}

}  // namespace
}  // namespace zorva::db::testing
