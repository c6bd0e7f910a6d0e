// Typed column reads, statement stepping and the error helpers of the store internals.
#include "db/statement.hpp"

#include <fmt/format.h>

#include <limits>

namespace zorva::db::detail {

namespace {

const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER:
            return "integer";
        case SQLITE_FLOAT:
            return "real";
        case SQLITE_TEXT:
            return "text";
        case SQLITE_BLOB:
            return "blob";
        default:
            return "null";
    }
}

}  // namespace

// Call this straight after the failing SQLite call, because a later call on the same connection
// can replace the message and code.
DbError last_error(sqlite3* conn) {
    return DbError::sqlite(sqlite3_errmsg(conn), sqlite3_extended_errcode(conn));
}

// Compares the storage class before any value is fetched, since SQLite's column functions would
// otherwise convert silently, for example text to 0. Once an error is set, every later check fails
// at once, so the first cause is the one reported.
bool Row::expect(int col, int type, const char* wanted) {
    if (error_) return false;
    const int found = sqlite3_column_type(stmt_, col);
    if (found == type) return true;
    const char* name = sqlite3_column_name(stmt_, col);
    error_ = DbError::sqlite(fmt::format("column {} (`{}`): expected {}, found {}", col,
                                         name ? name : "?", wanted, storage_class_name(found)));
    return false;
}

// The range is checked in 64 bits before the caller narrows the value. For u16, 70000 gives an
// error and 0, where a bare cast would give 4464.
std::int64_t Row::ranged(int col, std::int64_t lo, std::int64_t hi, const char* wanted) {
    if (!expect(col, SQLITE_INTEGER, wanted)) return 0;
    const std::int64_t v = sqlite3_column_int64(stmt_, col);
    if (v < lo || v > hi) {
        const char* name = sqlite3_column_name(stmt_, col);
        error_ = DbError::sqlite(fmt::format("column {} (`{}`): integer {} out of range for {}",
                                             col, name ? name : "?", v, wanted));
        return 0;
    }
    return v;
}

std::int64_t Row::i64(int col) {
    return expect(col, SQLITE_INTEGER, "integer") ? sqlite3_column_int64(stmt_, col) : 0;
}

// An empty result can mean NULL or an earlier failure, so only error() tells them apart. A value
// of the wrong type is recorded as an error by i64.
std::optional<std::int64_t> Row::opt_i64(int col) {
    if (error_ || sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return i64(col);
}

std::uint16_t Row::u16(int col) {
    return static_cast<std::uint16_t>(ranged(col, 0, 65535, "unsigned 16-bit integer"));
}

std::uint32_t Row::u32(int col) {
    return static_cast<std::uint32_t>(
        ranged(col, 0, std::numeric_limits<std::uint32_t>::max(), "unsigned 32-bit integer"));
}

bool Row::boolean(int col) {
    return i64(col) != 0;
}

double Row::f64(int col) {
    // Needed here because the integer branch below does not pass through expect, which otherwise
    // stops reads after a failure.
    if (error_) return 0;
    // An integer is the one conversion allowed into a real-number field.
    if (sqlite3_column_type(stmt_, col) == SQLITE_INTEGER) {
        return static_cast<double>(sqlite3_column_int64(stmt_, col));
    }
    return expect(col, SQLITE_FLOAT, "real") ? sqlite3_column_double(stmt_, col) : 0;
}

std::optional<double> Row::opt_f64(int col) {
    if (error_ || sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return f64(col);
}

std::string Row::text(int col) {
    if (!expect(col, SQLITE_TEXT, "text")) return {};
    // The text is fetched before its length, so the byte count belongs to the UTF-8 form. Copying
    // by length keeps embedded NUL characters, and the copy is needed because SQLite's pointer
    // does not outlive the next step.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> Row::opt_text(int col) {
    if (error_ || sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return text(col);
}

Bytes Row::blob(int col) {
    if (!expect(col, SQLITE_BLOB, "blob")) return {};
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    // SQLite returns a null pointer for a zero-length BLOB, which is a valid empty value here; a
    // NULL column was already refused by expect.
    return p ? Bytes(p, p + n) : Bytes();
}

std::optional<Bytes> Row::opt_blob(int col) {
    if (error_ || sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return blob(col);
}

// The length is passed along, so the text need not end in NUL. Only its first statement is
// compiled; text holding several belongs in execute_batch.
DbResult<Stmt> Stmt::prepare(sqlite3* conn, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const int rc =
        sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    StatementPtr stmt(raw);
    if (rc != SQLITE_OK) return fail(last_error(conn));
    // Blank or comment-only text compiles without an error but yields no statement.
    if (!stmt) return fail(DbError::sqlite("empty statement"));
    return Stmt(conn, std::move(stmt));
}

DbResult<bool> Stmt::step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(last_error(conn_));
}

// Rows the statement returns are stepped over and dropped. The count is meaningful only for
// INSERT, UPDATE and DELETE, as SQLite leaves it unchanged for other statements; rows altered by
// triggers or foreign key actions are not included.
DbResult<std::int64_t> Stmt::run() {
    for (;;) {
        auto more = step();
        if (!more) return fail(more.error());
        if (!*more) break;
    }
    return static_cast<std::int64_t>(sqlite3_changes64(conn_));
}

DbResult<void> execute_batch(sqlite3* conn, const char* sql) {
    char* msg = nullptr;
    const int rc = sqlite3_exec(conn, sql, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        // Copied before the free below, because SQLite allocated the message; without one, the
        // generic text for the code is used. Statements that ran before the failing one stay in
        // effect unless a transaction is rolled back.
        std::string text = msg ? msg : sqlite3_errstr(rc);
        sqlite3_free(msg);
        return fail(DbError::sqlite(std::move(text), rc));
    }
    return {};
}

std::int64_t read_i64(Row& r) {
    return r.i64(0);
}
std::string read_text(Row& r) {
    return r.text(0);
}

}  // namespace zorva::db::detail
