// The local store: `Db` is the one SQLite connection of the process behind one mutex, and
// `DbError` the error of every store operation. `Db::open` runs once on the UI thread at
// start-up; afterwards any thread may call the operations declared in the query headers.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace zorva::db {

// The error of every store operation. `text()` is the only form that leaves the core.
struct DbError {
    enum class Kind {
        Sqlite,        // "database error: {message}"
        Io,            // "io error: {message}"
        InvalidData,   // "invalid data in column `{column}`: {reason}"
        LockPoisoned,  // "database lock poisoned"
        NotFound,      // "not found: {message}"
        SchemaTooNew,  // "this database was written by a newer version of the app (...)"
    };

    Kind kind = Kind::Sqlite;
    // Sqlite: SQLite's message or the row-access description; Io: the system's text;
    // NotFound: the record kind, a space and the id ("vm 12").
    std::string message;
    std::string column;           // InvalidData
    std::string reason;           // InvalidData
    std::int64_t found = 0;       // SchemaTooNew: version stored in the file
    std::uint64_t supported = 0;  // SchemaTooNew: highest version this build knows
    int sqlite_code = 0;          // Sqlite: SQLite's extended result code, 0 for row access
    std::error_code io_code;      // Io: the operating-system error

    static DbError sqlite(std::string message, int code = 0);
    static DbError io(std::error_code code);
    static DbError invalid_data(std::string column, std::string reason);
    static DbError lock_poisoned();
    static DbError not_found(std::string what);
    static DbError schema_too_new(std::int64_t found, std::uint64_t supported);

    // The display text, exactly as the interface shows it.
    std::string text() const;
    // Variant and field names, for diagnostics only.
    std::string debug() const;
    // The wrapped SQLite or operating-system error, when there is one.
    bool has_cause() const { return kind == Kind::Sqlite || kind == Kind::Io; }

    bool is(Kind k) const { return kind == k; }
};

inline std::string to_string(const DbError& e) {
    return e.text();
}

template <class T>
using DbResult = std::expected<T, DbError>;

namespace detail {
struct DbAccess;
}

// The store handle. Created only by `open`; movable so the set-up step can put it into its
// shared state, never copied. Every operation locks it for its own statements only.
class Db {
  public:
    // Creates missing folders, opens (or creates) the file with the store's connection
    // settings and migrates it to the current schema version.
    static DbResult<Db> open(const std::filesystem::path& path);

    Db(Db&&) noexcept;
    Db& operator=(Db&&) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db();

    struct State;

  private:
    explicit Db(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    friend struct detail::DbAccess;
};

}  // namespace zorva::db
