// Projects, machines, SSH credentials, trusted host keys and settings.
#include "db/inventory.hpp"

#include <initializer_list>
#include <string>
#include <utility>

#include "common/json.hpp"
#include "db/statement.hpp"

namespace zorva::db {

using detail::change_by_id;
using detail::DbAccess;
using detail::execute;
using detail::found_or;
using detail::query_list;
using detail::query_one;
using detail::query_opt;
using detail::Row;

namespace {

// Stores and reads the inventory tables through the one shared connection. An operation that
// writes names, tags, host keys or secrets first checks their sizes and builds the tags text, and
// then enters DbAccess::locked, so bad input is refused without holding up other threads. Inside
// the lock it runs its statement, and inserts and updates of projects and machines read the row
// back through the _row_by_id helpers. Tags are kept as JSON text in one column, written by
// tags_json and read by parse_tags. Credentials have two forms, with and without the encrypted
// parts.
constexpr const char* PROJECT_COLUMNS = "SELECT id, name, color, created_at FROM projects";
// Ends without a space, so each clause appended to it has to begin with one. The column order is
// the one read_vm expects.
constexpr const char* VM_COLUMNS =
    "SELECT id, project_id, name, host, port, protocol, tags, last_connected_at FROM vms";

Project read_project(Row& r) {
    return {r.i64(0), r.text(1), r.text(2), r.text(3)};
}

// A tags column that is not a JSON array of strings reads as no tags.
std::vector<std::string> parse_tags(const std::string& text) {
    // The false argument turns exceptions off: malformed text gives a discarded value, which is
    // not an array and so falls into the empty result below.
    const Json parsed = Json::parse(text, nullptr, false);
    std::vector<std::string> tags;
    if (!parsed.is_array()) return tags;
    for (const auto& item : parsed) {
        // One element that is not a string discards the whole list: ["a", 3] reads as no tags, not
        // as "a".
        if (!item.is_string()) return {};
        tags.push_back(item.get<std::string>());
    }
    return tags;
}

// A damaged tags column does not make the machine unreadable, because parse_tags answers with an
// empty list instead of an error.
Vm read_vm(Row& r) {
    Vm vm;
    vm.id = r.i64(0);
    vm.project_id = r.i64(1);
    vm.name = r.text(2);
    vm.host = r.text(3);
    vm.port = r.u16(4);
    vm.protocol = r.text(5);
    vm.tags = parse_tags(r.text(6));
    vm.last_connected_at = r.opt_text(7);
    return vm;
}

// Matches the short SELECT without secrets, where secret_type is column 3. In
// STORED_CREDENTIAL_COLUMNS it is column 4, so the two readers cannot be exchanged.
Credential read_credential(Row& r) {
    return {r.i64(0), r.i64(1), r.text(2), r.text(3)};
}

// The secret is required, while the pass phrase may be NULL.
StoredCredential read_stored_credential(Row& r) {
    return {r.i64(0), r.i64(1), r.text(2), r.blob(3), r.text(4), r.opt_blob(5)};
}

// Holds just the key, as the caller already has the host and port it asked for.
KnownHost read_known_host(Row& r) {
    return {r.text(0), r.text(1)};
}

// Compact JSON array of the tags, written before the lock is taken.
DbResult<std::string> tags_json(const std::vector<std::string>& tags) {
    Json arr = Json::array();
    for (const auto& t : tags) {
        // Each tag has its own limit, so one oversized tag is refused even when the whole list
        // would fit.
        if (auto r = check_size("tags", t.size(), MAX_NAME_BYTES); !r) return fail(r.error());
        arr.push_back(t);
    }
    std::string text;
    // With the strict handler dump throws on text that is not valid UTF-8. The exception is turned
    // into InvalidData here, so callers see a DbError as for other bad input.
    try {
        text = arr.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return fail(DbError::invalid_data("tags", e.what()));
    }
    // Measures the finished JSON, including quotes, commas and escapes. 64 tags of 4096 plain
    // bytes each pass the check above and add up to exactly 262144, but 128 quotes, 63 commas and
    // 2 brackets make it 262337, which is over the limit.
    if (auto r = check_size("tags", text.size(), MAX_TAGS_BYTES); !r) return fail(r.error());
    return text;
}

// The first single-line text over its bound, checked before the lock is taken.
DbResult<void> check_names(std::initializer_list<std::pair<const char*, std::string_view>> fields) {
    // Fields are checked in the order given and the first failure is returned, so the error names
    // one column even when several are too long. A text of 4096 bytes passes and one of 4097 does
    // not.
    for (const auto& [column, value] : fields)
        if (auto r = check_size(column, value.size(), MAX_NAME_BYTES); !r) return r;
    return {};
}

// Takes the raw connection, so it must be called from inside a DbAccess::locked lambda. It is
// meant for a row just written under that same lock; lookups of an id from outside go through
// query_opt and found_or.
DbResult<Project> project_row_by_id(sqlite3* c, std::int64_t id) {
    return query_one(c, std::string(PROJECT_COLUMNS) + " WHERE id = ?1", &read_project, id);
}

// The same rule as for project_row_by_id: the caller holds the lock and has just written the row.
DbResult<Vm> vm_row_by_id(sqlite3* c, std::int64_t id) {
    return query_one(c, std::string(VM_COLUMNS) + " WHERE id = ?1", &read_vm, id);
}

}  // namespace

// ---- settings ----

DbResult<std::optional<std::string>> setting_get(Db& db, std::string_view key) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // A key that was never stored gives an empty optional, not a NotFound error, so the caller
        // can fall back to its own default.
        return query_opt(c, "SELECT value FROM settings WHERE key = ?1", &detail::read_text, key);
    });
}

DbResult<void> setting_upsert(Db& db, std::string_view key, std::string_view value) {
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<void> {
        // Inserts or replaces in one statement, so callers need not know whether the key exists.
        // ON CONFLICT(key) requires a unique index on that column, and excluded stands for the row
        // that was to be inserted.
        auto n = execute(c,
                         "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                         key, value);
        if (!n) return fail(n.error());
        return {};
    });
}

// ---- known hosts ----

DbResult<std::optional<KnownHost>> known_host_get(Db& db, std::string_view host,
                                                  std::uint16_t port) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // An entry belongs to a host and port together: the same host on ports 22 and 2222 has two
        // entries.
        return query_opt(c,
                         "SELECT key_type, key_data FROM known_hosts "
                         "WHERE host = ?1 AND port = ?2",
                         &read_known_host, host, port);
    });
}

// Replaces a stored key without comparing it with the new one. Whether a changed key is acceptable
// must be decided before this call.
DbResult<void> known_host_upsert(Db& db, std::string_view host, std::uint16_t port,
                                 std::string_view key_type, std::string_view key_data) {
    if (auto r = check_names({{"host", host}, {"key_type", key_type}}); !r) return r;
    // Key data can be longer than a single-line text, so it gets the larger bound instead of going
    // through check_names.
    if (auto r = check_size("key_data", key_data.size(), MAX_SECRET_BYTES); !r) return r;
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<void> {
        // A replacement also renews added_at, which therefore tells when the present key was
        // stored and not when the host was first seen. The conflict clause needs a unique index
        // over host and port together.
        auto n = execute(c,
                         "INSERT INTO known_hosts (host, port, key_type, key_data) "
                         "VALUES (?1, ?2, ?3, ?4) "
                         "ON CONFLICT(host, port) DO UPDATE SET key_type = excluded.key_type, "
                         "key_data = excluded.key_data, "
                         "added_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')",
                         host, port, key_type, key_data);
        if (!n) return fail(n.error());
        return {};
    });
}

DbResult<void> known_host_delete(Db& db, std::string_view host, std::uint16_t port) {
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<void> {
        // Uses execute instead of change_by_id, so removing an entry that does not exist succeeds.
        auto n = execute(c, "DELETE FROM known_hosts WHERE host = ?1 AND port = ?2", host, port);
        if (!n) return fail(n.error());
        return {};
    });
}

// ---- projects ----

DbResult<std::vector<Project>> projects_all(Db& db) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return query_list(c, std::string(PROJECT_COLUMNS) + " ORDER BY name", &read_project);
    });
}

DbResult<Project> project_insert(Db& db, std::string_view name, std::string_view color) {
    if (auto r = check_names({{"name", name}, {"color", color}}); !r) return fail(r.error());
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<Project> {
        auto n = execute(c, "INSERT INTO projects (name, color) VALUES (?1, ?2)", name, color);
        if (!n) return fail(n.error());
        // Must stay in the same lambda as the INSERT, because the last row id belongs to the
        // shared connection. The read also fetches created_at, which the INSERT does not set.
        return project_row_by_id(c, sqlite3_last_insert_rowid(c));
    });
}

DbResult<Project> project_update(Db& db, std::int64_t id, std::string_view name,
                                 std::string_view color) {
    if (auto r = check_names({{"name", name}, {"color", color}}); !r) return fail(r.error());
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<Project> {
        // The first id is for the error text, and the last is bound to ?3.
        auto r = change_by_id(c, "UPDATE projects SET name = ?1, color = ?2 WHERE id = ?3",
                              "project", id, name, color, id);
        if (!r) return fail(r.error());
        return project_row_by_id(c, id);
    });
}

DbResult<void> project_delete(Db& db, std::int64_t id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return change_by_id(c, "DELETE FROM projects WHERE id = ?1", "project", id, id);
    });
}

DbResult<bool> project_exists(Db& db, std::int64_t id) {
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<bool> {
        // The selected constant does not matter; a row comes back exactly when the project exists.
        auto row = query_opt(c, "SELECT 1 FROM projects WHERE id = ?1", &detail::read_i64, id);
        // Two levels have to be kept apart: the outer result says whether the query ran, the
        // optional inside it whether there was a row. A failed query must not be reported as
        // false.
        if (!row) return fail(row.error());
        return row->has_value();
    });
}

// ---- machines ----

DbResult<Vm> vm_get(Db& db, std::int64_t id) {
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<Vm> {
        // Uses query_opt with found_or because the id comes from outside and may no longer exist;
        // the error then reads "vm" and the id.
        return found_or(query_opt(c, std::string(VM_COLUMNS) + " WHERE id = ?1", &read_vm, id),
                        "vm", id);
    });
}

DbResult<std::vector<Vm>> vms_for_project(Db& db, std::int64_t project_id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return query_list(c, std::string(VM_COLUMNS) + " WHERE project_id = ?1 ORDER BY name",
                          &read_vm, project_id);
    });
}

DbResult<Vm> vm_insert(Db& db, std::int64_t project_id, std::string_view name,
                       std::string_view host, std::uint16_t port, std::string_view protocol,
                       const std::vector<std::string>& tags) {
    if (auto r = check_names({{"name", name}, {"host", host}, {"protocol", protocol}}); !r)
        return fail(r.error());
    // Serialised before the lock, so a long tag list costs other threads no waiting time. An empty
    // list is stored as [] and reads back as no tags.
    auto tags_text = tags_json(tags);
    if (!tags_text) return fail(tags_text.error());
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<Vm> {
        auto n = execute(c,
                         "INSERT INTO vms (project_id, name, host, port, protocol, tags) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                         project_id, name, host, port, protocol, *tags_text);
        if (!n) return fail(n.error());
        // Reads the tags back through parse_tags, so the caller gets the machine as later reads
        // will show it.
        return vm_row_by_id(c, sqlite3_last_insert_rowid(c));
    });
}

// Replaces the whole tag list and can move the machine to another project. The protocol and
// last_connected_at are not changed.
DbResult<Vm> vm_update(Db& db, std::int64_t id, std::string_view name, std::string_view host,
                       std::uint16_t port, const std::vector<std::string>& tags,
                       std::int64_t project_id) {
    if (auto r = check_names({{"name", name}, {"host", host}}); !r) return fail(r.error());
    auto tags_text = tags_json(tags);
    if (!tags_text) return fail(tags_text.error());
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<Vm> {
        // The values follow ?1 to ?6, with project_id after the tags as in the SET list, and the
        // id once more at the end for the WHERE clause.
        auto r = change_by_id(c,
                              "UPDATE vms SET name = ?1, host = ?2, port = ?3, tags = ?4, "
                              "project_id = ?5 WHERE id = ?6",
                              "vm", id, name, host, port, *tags_text, project_id, id);
        if (!r) return fail(r.error());
        return vm_row_by_id(c, id);
    });
}

DbResult<void> vm_delete(Db& db, std::int64_t id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return change_by_id(c, "DELETE FROM vms WHERE id = ?1", "vm", id, id);
    });
}

DbResult<void> vm_touch_connected(Db& db, std::int64_t id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // Uses the database's clock in UTC, in the same text form as the other times written here.
        return change_by_id(c,
                            "UPDATE vms SET last_connected_at = "
                            "strftime('%Y-%m-%dT%H:%M:%SZ', 'now') WHERE id = ?1",
                            "vm", id, id);
    });
}

// ---- credentials ----

namespace {
// Complete without a WHERE clause: credentials_all_stored runs it as it stands, and
// credential_get_stored appends a condition that begins with a space.
constexpr const char* STORED_CREDENTIAL_COLUMNS =
    "SELECT id, vm_id, username, encrypted_secret, secret_type, encrypted_passphrase "
    "FROM credentials";
}

DbResult<StoredCredential> credential_get_stored(Db& db, std::int64_t id) {
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<StoredCredential> {
        return found_or(query_opt(c, std::string(STORED_CREDENTIAL_COLUMNS) + " WHERE id = ?1",
                                  &read_stored_credential, id),
                        "credential", id);
    });
}

DbResult<std::vector<Credential>> credentials_for_vm(Db& db, std::int64_t vm_id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // Leaves both encrypted columns out, so a list of logins does not carry secrets. A caller
        // that needs one fetches it by id through credential_get_stored.
        return query_list(c,
                          "SELECT id, vm_id, username, secret_type FROM credentials "
                          "WHERE vm_id = ?1 ORDER BY username",
                          &read_credential, vm_id);
    });
}

DbResult<Credential> credential_insert(Db& db, std::int64_t vm_id, std::string_view username,
                                       const Bytes& encrypted_secret, std::string_view secret_type,
                                       const std::optional<Bytes>& encrypted_passphrase) {
    if (auto r = check_names({{"username", username}, {"secret_type", secret_type}}); !r)
        return fail(r.error());
    // Limits the encrypted form, which is what gets stored, and not the plain secret. The pass
    // phrase below has the same limit of its own, so the two are not added together.
    if (auto r = check_size("encrypted_secret", encrypted_secret.size(), MAX_SECRET_BYTES); !r)
        return fail(r.error());
    // An absent pass phrase has no size to check and goes to the INSERT as absent;
    // read_stored_credential reads that column as optional.
    if (encrypted_passphrase) {
        auto r = check_size("encrypted_passphrase", encrypted_passphrase->size(), MAX_SECRET_BYTES);
        if (!r) return fail(r.error());
    }
    return DbAccess::locked(db, [&](sqlite3* c) -> DbResult<Credential> {
        auto n = execute(c,
                         "INSERT INTO credentials (vm_id, username, encrypted_secret, "
                         "secret_type, encrypted_passphrase) VALUES (?1, ?2, ?3, ?4, ?5)",
                         vm_id, username, encrypted_secret, secret_type, encrypted_passphrase);
        if (!n) return fail(n.error());
        // Returns the form without secrets, read under the same lock so that the last row id is
        // still that of this INSERT.
        return query_one(c,
                         "SELECT id, vm_id, username, secret_type FROM credentials "
                         "WHERE id = ?1",
                         &read_credential, sqlite3_last_insert_rowid(c));
    });
}

DbResult<void> credential_delete(Db& db, std::int64_t id) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return change_by_id(c, "DELETE FROM credentials WHERE id = ?1", "credential", id, id);
    });
}

DbResult<std::vector<StoredCredential>> credentials_all_stored(Db& db) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        // Reads the whole table into memory, including each encrypted secret, while the lock is
        // held. The order of the rows is unspecified.
        return query_list(c, STORED_CREDENTIAL_COLUMNS, &read_stored_credential);
    });
}

}  // namespace zorva::db
