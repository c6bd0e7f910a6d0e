// The local store: `Db` is the one SQLite connection of the process behind one mutex, and
// `DbError` the error of every store operation. `Db::open` runs once on the UI thread at
// start-up; afterwards any thread may call the operations declared in the query headers.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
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

// Bounds on what enters the store, far above any legitimate value, so that no input can make a
// row too large to read back (every read runs under the store's lock). A single-line text: a
// name, host, user name, colour or one tag (a DNS name is at most 253 bytes).
inline constexpr std::size_t MAX_NAME_BYTES = 4096;
// A machine's whole tag list as stored (JSON).
inline constexpr std::size_t MAX_TAGS_BYTES = 256 * 1024;
// One encrypted secret or pass phrase (a 16384-bit RSA key file is about 13 KiB).
inline constexpr std::size_t MAX_SECRET_BYTES = 1024 * 1024;
// Any one value the connection reads or writes (SQLite's length limit), for what has no bound
// of its own.
inline constexpr int MAX_VALUE_BYTES = 16 * 1024 * 1024;

// "invalid data in column `{column}`: {n} bytes, more than the limit of {max}" when `value` is
// longer than `max`.
DbResult<void> check_size(std::string_view column, std::size_t size, std::size_t max);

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

// How long operations waited for the store's lock and then held it, counted since the store
// was opened: for benchmarks and diagnostics, since every store operation of every thread
// passes through that one lock.
struct LockTimes {
    // Bucket i counts times below 2^i microseconds; the last also counts everything longer.
    static constexpr std::size_t BUCKETS = 24;
    struct Histogram {
        std::uint64_t total_us = 0;
        std::uint64_t max_us = 0;
        std::array<std::uint64_t, BUCKETS> buckets{};
        void add(std::uint64_t us);
        // The upper bound of the bucket holding the p-th percentile (0 < p <= 100), in
        // microseconds; 0 when nothing was counted.
        std::uint64_t percentile_us(double p) const;
    };
    std::uint64_t count = 0;
    Histogram wait;
    Histogram hold;
};

// A copy of the counts so far (waits for the lock like any operation).
LockTimes lock_times(Db& db);

// Copies the write-ahead journal into the store file and truncates it, so what was replaced
// since (an old vault row, secrets under an old key) leaves the disk: the store runs with
// secure delete on, so freed space in the file is zeroed. Fails when a reader in another
// process held the journal back.
DbResult<void> checkpoint(Db& db);

// The same at the program's exit, which it must never delay: waits at most `bound` for the
// store's lock and not at all for the file. False when it did not run or did not complete.
bool checkpoint_at_exit(Db& db, std::chrono::milliseconds bound);

}  // namespace zorva::db
