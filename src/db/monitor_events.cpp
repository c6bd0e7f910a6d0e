// Monitoring events, login sources, fingerprints, security score history and overrides.
#include "db/monitor_events.hpp"

#include <string>

#include "db/statement.hpp"

namespace zorva::db {

using detail::DbAccess;
using detail::done;
using detail::execute;
using detail::query_list;
using detail::query_one;
using detail::query_opt;
using detail::Row;

namespace {

// The columns are read by position in read_event, so a change to this list must be made there too.
// The name comes from the join, so an event shows the machine's present name, not the one it had
// at the time. The closing space separates the text from the tail that events_where adds.
constexpr const char* EVENT_SELECT =
    "SELECT e.id, e.vm_id, v.name, e.ts, e.kind, e.severity, e.title, e.detail, "
    "e.acknowledged FROM vm_events e JOIN vms v ON v.id = e.vm_id ";

// Indexes follow the column order of EVENT_SELECT and the values follow the member order of
// VmEvent; swapping two text columns would still compile.
VmEvent read_event(Row& r) {
    return {r.i64(0),  r.i64(1),  r.text(2), r.text(3),   r.text(4),
            r.text(5), r.text(6), r.text(7), r.boolean(8)};
}

LoginSource read_login_source(Row& r) {
    return {r.text(0), r.text(1), r.i64(2)};
}

// Column 2 is read as optional because overall_pct may be NULL in the table.
SecurityScorePoint read_score(Row& r) {
    return {r.i64(0), r.text(1), r.opt_f64(2), r.i64(3), r.i64(4)};
}

SecurityOverride read_override(Row& r) {
    return {r.text(0), r.text(1)};
}

// The tail is fixed SQL that starts at WHERE; values stay out of it and are bound to ?1, ?2 by the
// caller.
std::string events_where(const char* tail) {
    return std::string(EVENT_SELECT) + tail;
}

}  // namespace

// ---- events ----

DbResult<VmEvent> event_insert(Db& db, std::int64_t vm_id, std::string_view kind,
                               std::string_view severity, std::string_view title,
                               std::string_view detail) {
    const std::string read_back = events_where("WHERE e.id = ?1");
    // Insert and read-back share one locked call, because the returned event needs the time set by
    // SQL and the machine name from the join, and neither is known before the insert.
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<VmEvent> {
        // The project is stamped now, so the event stays with it if the machine moves later.
        auto n = execute(c,
                         "INSERT INTO vm_events (vm_id, ts, kind, severity, title, detail, "
                         "project_id) VALUES (?1, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), ?2, "
                         "?3, ?4, ?5, (SELECT project_id FROM vms WHERE id = ?1))",
                         vm_id, kind, severity, title, detail);
        if (!n) return fail(n.error());
        // The last rowid belongs to the connection, so it must be read before another insert runs
        // on it; holding the lock ensures that.
        return query_one(c, read_back, &read_event, sqlite3_last_insert_rowid(c));
    });
}

// With the flag false, ?1 = 0 holds for each row and the filter drops out; with it true, only open
// events match. Times have one-second resolution, so the id puts the later of two events from the
// same second first. SQLite treats a negative limit as no limit.
DbResult<std::vector<VmEvent>> events_recent(Db& db, bool unacknowledged_only, std::int64_t limit) {
    const std::string sql =
        events_where("WHERE ?1 = 0 OR e.acknowledged = 0 ORDER BY e.ts DESC, e.id DESC LIMIT ?2");
    return DbAccess::locked(db, [&](sqlite3* c) {
        return query_list(c, sql, &read_event, unacknowledged_only, limit);
    });
}

// The month must have the form YYYY-MM, as it is compared with the first seven characters of ts;
// another form matches nothing. The filter uses the project stamped on the event, so a machine
// moved from project 1 to 2 leaves its earlier events in the reports of project 1.
DbResult<std::vector<VmEvent>> events_for_month(Db& db, std::int64_t project_id,
                                                std::string_view month) {
    const std::string sql =
        events_where("WHERE e.project_id = ?1 AND substr(e.ts, 1, 7) = ?2 ORDER BY e.ts ASC");
    return DbAccess::locked(
        db, [&](sqlite3* c) { return query_list(c, sql, &read_event, project_id, month); });
}

// Has no limit, unlike events_recent: every open event of the machine is returned, newest first.
DbResult<std::vector<VmEvent>> events_unacknowledged_for_vm(Db& db, std::int64_t vm_id) {
    const std::string sql =
        events_where("WHERE e.vm_id = ?1 AND e.acknowledged = 0 ORDER BY e.ts DESC, e.id DESC");
    return DbAccess::locked(db, [&](sqlite3* c) { return query_list(c, sql, &read_event, vm_id); });
}

DbResult<std::int64_t> events_unacknowledged_count(Db& db) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // COUNT yields one row even on an empty table, so having no open events is the value 0 and
        // not a missing row.
        return query_one(c, "SELECT COUNT(*) FROM vm_events WHERE acknowledged = 0",
                         &detail::read_i64);
    });
}

// With an id, only that event is marked; without one, the events of all machines are, not just
// those a caller has listed.
DbResult<void> events_acknowledge(Db& db, std::optional<std::int64_t> event_id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        if (event_id) {
            return done(
                execute(c, "UPDATE vm_events SET acknowledged = 1 WHERE id = ?1", *event_id));
        }
        return done(execute(c, "UPDATE vm_events SET acknowledged = 1"));
    });
}

// ---- login sources ----

DbResult<bool> login_source_record(Db& db, std::int64_t vm_id, std::string_view username,
                                   std::string_view subnet) {
    // Returns true when this machine, user and subnet are seen together for the first time. The
    // upsert and the read of its count share one lock, so another thread cannot raise hits in
    // between and hide a first sighting.
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<bool> {
        auto n = execute(c,
                         "INSERT INTO vm_login_sources (vm_id, username, subnet, first_seen, "
                         "last_seen) VALUES (?1, ?2, ?3, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), "
                         "strftime('%Y-%m-%dT%H:%M:%SZ', 'now')) "
                         "ON CONFLICT(vm_id, username, subnet) DO UPDATE SET "
                         "last_seen = excluded.last_seen, hits = hits + 1",
                         vm_id, username, subnet);
        if (!n) return fail(n.error());
        auto hits = query_one(c,
                              "SELECT hits FROM vm_login_sources "
                              "WHERE vm_id = ?1 AND username = ?2 AND subnet = ?3",
                              &detail::read_i64, vm_id, username, subnet);
        if (!hits) return fail(hits.error());
        // A new row starts at the column default of 1, giving true; the next login raises it to 2,
        // giving false.
        return *hits == 1;
    });
}

DbResult<std::vector<LoginSource>> login_sources_for_vm(Db& db, std::int64_t vm_id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return query_list(c,
                          "SELECT username, subnet, hits FROM vm_login_sources "
                          "WHERE vm_id = ?1 ORDER BY last_seen DESC",
                          &read_login_source, vm_id);
    });
}

// ---- fingerprints ----

DbResult<std::optional<std::string>> fingerprint_get(Db& db, std::int64_t vm_id,
                                                     std::string_view kind) {
    // No row gives an empty optional, meaning no baseline, while a stored empty text is still a
    // baseline; callers need to keep the two apart.
    return DbAccess::locked(db, [&](sqlite3* c) {
        return query_opt(c, "SELECT content FROM vm_fingerprints WHERE vm_id = ?1 AND kind = ?2",
                         &detail::read_text, vm_id, kind);
    });
}

// Overwrites the one row per machine and kind, so the previous text is gone afterwards; a caller
// that compares old and new must call fingerprint_get first.
DbResult<void> fingerprint_put(Db& db, std::int64_t vm_id, std::string_view kind,
                               std::string_view content) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return done(execute(c,
                            "INSERT INTO vm_fingerprints (vm_id, kind, content, updated_at) "
                            "VALUES (?1, ?2, ?3, strftime('%Y-%m-%dT%H:%M:%SZ', 'now')) "
                            "ON CONFLICT(vm_id, kind) DO UPDATE SET content = excluded.content, "
                            "updated_at = excluded.updated_at",
                            vm_id, kind, content));
    });
}

// Puts the section back to having no baseline, so the next fingerprint_get finds nothing.
DbResult<void> fingerprint_delete(Db& db, std::int64_t vm_id, std::string_view kind) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return done(
            execute(c, "DELETE FROM vm_fingerprints WHERE vm_id = ?1 AND kind = ?2", vm_id, kind));
    });
}

// ---- security score history ----

DbResult<void> security_score_record(Db& db, std::int64_t vm_id, std::optional<double> overall_pct,
                                     std::int64_t evaluated, std::int64_t total,
                                     std::int64_t days_to_keep) {
    // At least one day is kept. A negative count would otherwise build a modifier such as "--5
    // days", which SQLite rejects with NULL, and a comparison with NULL deletes no rows.
    const std::int64_t days = days_to_keep < 1 ? 1 : days_to_keep;
    // The query appends ' days', so 30 becomes "-30" here and '-30 days' there.
    const std::string modifier = "-" + std::to_string(days);
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<void> {
        auto n = execute(c,
                         "INSERT INTO security_score_history (vm_id, ts, overall_pct, "
                         "evaluated, total) VALUES (?1, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), "
                         "?2, ?3, ?4)",
                         vm_id, overall_pct, evaluated, total);
        if (!n) return fail(n.error());
        // Prunes this machine's points only, so history of a machine that is no longer scored
        // stays. The cutoff has the same text format as ts, which makes the string comparison one
        // of time; the row just added is at least a day newer than the cutoff.
        return done(execute(c,
                            "DELETE FROM security_score_history WHERE vm_id = ?1 AND "
                            "ts < strftime('%Y-%m-%dT%H:%M:%SZ', 'now', ?2 || ' days')",
                            vm_id, modifier));
    });
}

// The cutoff is inclusive and compared as text, so it must use the format of ts. A bare YYYY-MM-DD
// also works, since it sorts before every time on that day.
DbResult<std::vector<SecurityScorePoint>> security_scores_since(Db& db, std::int64_t vm_id,
                                                                std::string_view cutoff) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return query_list(c,
                          "SELECT vm_id, ts, overall_pct, evaluated, total "
                          "FROM security_score_history WHERE vm_id = ?1 AND ts >= ?2 "
                          "ORDER BY ts ASC",
                          &read_score, vm_id, cutoff);
    });
}

// ---- security overrides ----

DbResult<void> security_override_upsert(Db& db, std::int64_t vm_id, std::string_view check_id,
                                        std::string_view note) {
    // On a conflict only the note changes; created_at keeps the time of the first override,
    // whereas fingerprint_put renews its time.
    return DbAccess::locked(db, [&](sqlite3* c) {
        return done(execute(c,
                            "INSERT INTO security_overrides (vm_id, check_id, note, created_at) "
                            "VALUES (?1, ?2, ?3, strftime('%Y-%m-%dT%H:%M:%SZ', 'now')) "
                            "ON CONFLICT(vm_id, check_id) DO UPDATE SET note = excluded.note",
                            vm_id, check_id, note));
    });
}

DbResult<void> security_override_delete(Db& db, std::int64_t vm_id, std::string_view check_id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return done(execute(c, "DELETE FROM security_overrides WHERE vm_id = ?1 AND check_id = ?2",
                            vm_id, check_id));
    });
}

// The query has no ORDER BY, so callers must not rely on the order of the list.
DbResult<std::vector<SecurityOverride>> security_overrides_for_vm(Db& db, std::int64_t vm_id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return query_list(c, "SELECT check_id, note FROM security_overrides WHERE vm_id = ?1",
                          &read_override, vm_id);
    });
}

}  // namespace zorva::db
