// Opening the store: folders, connection settings, migrations; and the display texts of
// `DbError`.
#include "db/db.hpp"

#include <fmt/format.h>

#include "common/text.hpp"
#include "db/migrations.hpp"
#include "db/statement.hpp"

namespace zorva::db {

namespace {

// read-write | create | URI names | no SQLite mutex: the store's own mutex guards the
// connection.
constexpr int OPEN_FLAGS =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(OPEN_FLAGS == 0x8046);

constexpr int BUSY_TIMEOUT_MS = 5000;

DbResult<void> configure_connection(sqlite3* conn) {
    if (auto r = detail::execute_batch(conn, "PRAGMA foreign_keys = ON"); !r) return r;
    if (sqlite3_busy_timeout(conn, BUSY_TIMEOUT_MS) != SQLITE_OK) {
        return fail(detail::last_error(conn));
    }
    if (auto v = check_schema_not_newer(conn); !v) return fail(v.error());
    // The answer is the mode now in force; a file system without WAL keeps its own mode.
    {
        auto st = detail::Stmt::prepare(conn, "PRAGMA journal_mode = WAL");
        if (!st) return fail(st.error());
        if (auto b = st->bind(); !b) return b;
        for (;;) {
            auto more = st->step();
            if (!more) return fail(more.error());
            if (!*more) break;
        }
    }
    if (auto r = detail::execute_batch(conn, "PRAGMA synchronous = NORMAL"); !r) return r;
    return run_migrations(conn);
}

}  // namespace

DbError DbError::sqlite(std::string message, int code) {
    DbError e;
    e.kind = Kind::Sqlite;
    e.message = std::move(message);
    e.sqlite_code = code;
    return e;
}

DbError DbError::io(std::error_code code) {
    DbError e;
    e.kind = Kind::Io;
    e.message = code.message();
    e.io_code = code;
    return e;
}

DbError DbError::invalid_data(std::string column, std::string reason) {
    DbError e;
    e.kind = Kind::InvalidData;
    e.column = std::move(column);
    e.reason = std::move(reason);
    return e;
}

DbError DbError::lock_poisoned() {
    DbError e;
    e.kind = Kind::LockPoisoned;
    return e;
}

DbError DbError::not_found(std::string what) {
    DbError e;
    e.kind = Kind::NotFound;
    e.message = std::move(what);
    return e;
}

DbError DbError::schema_too_new(std::int64_t found, std::uint64_t supported) {
    DbError e;
    e.kind = Kind::SchemaTooNew;
    e.found = found;
    e.supported = supported;
    return e;
}

std::string DbError::text() const {
    switch (kind) {
        case Kind::Sqlite:
            return "database error: " + message;
        case Kind::Io:
            return "io error: " + message;
        case Kind::InvalidData:
            return fmt::format("invalid data in column `{}`: {}", column, reason);
        case Kind::LockPoisoned:
            return "database lock poisoned";
        case Kind::NotFound:
            return "not found: " + message;
        case Kind::SchemaTooNew:
            return fmt::format(
                "this database was written by a newer version of the app (schema {}, this "
                "build understands {})",
                found, supported);
    }
    return "database error";
}

std::string DbError::debug() const {
    switch (kind) {
        case Kind::Sqlite:
            return fmt::format("Sqlite({:?}, code {})", message, sqlite_code);
        case Kind::Io:
            return fmt::format("Io({:?}, errno {})", message, io_code.value());
        case Kind::InvalidData:
            return fmt::format("InvalidData {{ column: {:?}, reason: {:?} }}", column, reason);
        case Kind::LockPoisoned:
            return "LockPoisoned";
        case Kind::NotFound:
            return fmt::format("NotFound({:?})", message);
        case Kind::SchemaTooNew:
            return fmt::format("SchemaTooNew {{ found: {}, supported: {} }}", found, supported);
    }
    return "DbError";
}

Db::Db(std::unique_ptr<State> state) : state_(std::move(state)) {}
Db::Db(Db&&) noexcept = default;
Db& Db::operator=(Db&&) noexcept = default;
Db::~Db() = default;

DbResult<Db> Db::open(const std::filesystem::path& path) {
    const std::string name = path.string();
    if (!is_valid_utf8(name) || name.find('\0') != std::string::npos) {
        return fail(DbError::sqlite("the database path is not valid UTF-8 or holds a NUL"));
    }

    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return fail(DbError::io(ec));
    }

    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &raw, OPEN_FLAGS, nullptr);
    detail::ConnectionPtr conn(raw);
    if (rc != SQLITE_OK) {
        if (conn) return fail(detail::last_error(conn.get()));
        return fail(DbError::sqlite(sqlite3_errstr(rc), rc));
    }

    if (auto r = configure_connection(conn.get()); !r) return fail(r.error());

    auto state = std::make_unique<State>();
    state->conn = std::move(conn);
    return Db(std::move(state));
}

}  // namespace zorva::db
