// Opening the store: folders, connection settings, migrations; and the display texts of
// `DbError`.
#include "db/db.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>

#include "common/private_files.hpp"
#include "common/text.hpp"
#include "db/migrations.hpp"
#include "db/statement.hpp"

namespace zorva::db {

namespace {

// read-write | create | URI names | no SQLite mutex: the store's own mutex guards the
// connection.
constexpr int OPEN_FLAGS =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
// The four flags are the bits 0x2, 0x4, 0x40 and 0x8000, together 0x8046; a change of flags has to
// change this line too.
static_assert(OPEN_FLAGS == 0x8046);

constexpr int BUSY_TIMEOUT_MS = 5000;

// The order matters. The schema check comes before the switch to WAL, which is recorded in the
// database file, so a store with too new a schema is refused before that. Migrations come last and
// run with foreign keys and the busy timeout already set. The first failure ends the setup and is
// passed to the caller.
DbResult<void> configure_connection(sqlite3* conn) {
    sqlite3_limit(conn, SQLITE_LIMIT_LENGTH, MAX_VALUE_BYTES);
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
    if (auto r = detail::execute_batch(conn, "PRAGMA secure_delete = ON"); !r) return r;
    return run_migrations(conn);
}

// Checkpoints with truncation; the answer row is (busy, journal frames, frames copied).
DbResult<void> checkpoint_truncate(sqlite3* conn) {
    auto st = detail::Stmt::prepare(conn, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (!st) return fail(st.error());
    if (auto b = st->bind(); !b) return b;
    auto more = st->step();
    if (!more) return fail(more.error());
    if (*more) {
        detail::Row row = st->row();
        // A blocked checkpoint is reported in this column, not as a failed step, so without the
        // test below it would pass for a success.
        const std::int64_t busy = row.i64(0);
        if (row.error()) return fail(*row.error());
        if (busy != 0)
            return fail(
                DbError::sqlite("the journal is in use and was not checkpointed", SQLITE_BUSY));
    }
    return {};
}

}  // namespace

DbResult<void> checkpoint(Db& db) {
    return detail::DbAccess::locked(db, &checkpoint_truncate);
}

bool checkpoint_at_exit(Db& db, std::chrono::milliseconds bound) {
    auto done = detail::DbAccess::try_locked_for(db, bound, [](sqlite3* conn) {
        // With the usual timeout another connection could hold the checkpoint up for 5 seconds; at
        // 0 it answers busy at once. The old value is put back because the connection stays in
        // use.
        sqlite3_busy_timeout(conn, 0);
        auto r = checkpoint_truncate(conn);
        sqlite3_busy_timeout(conn, BUSY_TIMEOUT_MS);
        return r.has_value();
    });
    // No result from the timed lock and a checkpoint that failed both come out as false.
    return done.value_or(false);
}

namespace {

// A negative duration becomes 0; cast straight to unsigned, -1 would turn into a huge time and
// spoil the totals.
std::uint64_t micros(std::chrono::steady_clock::duration d) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::microseconds>(d).count()));
}

}  // namespace

// For 5 us the bit width is 3, so bucket 3 counts it along with 4, 6 and 7; 0 goes to bucket 0.
// The last bucket also takes whatever is too long for the others.
void LockTimes::Histogram::add(std::uint64_t us) {
    total_us += us;
    max_us = std::max(max_us, us);
    // Bucket i holds times below 2^i: the bit width of the value.
    const std::size_t i = std::min<std::size_t>(std::bit_width(us), BUCKETS - 1);
    ++buckets[i];
}

// Finds the bucket holding the sample of the wanted rank and answers its upper edge, so the result
// is an estimate that can be up to twice the real time. For samples 3, 5, 6 and 20 at p = 50 the
// rank is 2; bucket 2 brings seen to 1, bucket 3 to 3, and the answer is 8.
std::uint64_t LockTimes::Histogram::percentile_us(double p) const {
    std::uint64_t n = 0;
    for (auto b : buckets) n += b;
    if (n == 0) return 0;
    const auto rank = static_cast<std::uint64_t>(std::ceil(p / 100.0 * static_cast<double>(n)));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < BUCKETS; ++i) {
        seen += buckets[i];
        // A rank of 0, from p = 0, is raised to 1, or an empty first bucket would match. The last
        // bucket has no upper edge, so the longest time seen stands in for it.
        if (seen >= std::max<std::uint64_t>(rank, 1))
            return i + 1 == BUCKETS ? max_us : (std::uint64_t{1} << i);
    }
    return max_us;
}

LockTimes lock_times(Db& db) {
    return detail::DbAccess::times(db);
}

// Waiters form two groups, and those for which first() holds go ahead of the rest. Without a
// deadline the wait ends only with the lock; with one, false means it was not free for this caller
// at the deadline. No owner is recorded, so a thread that asks again while holding the lock waits
// for itself.
bool detail::StoreLock::acquire(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock l(m_);
    const bool mine = first();
    int& waiting = mine ? first_waiting_ : others_waiting_;
    std::condition_variable& cv = mine ? first_cv_ : others_cv_;
    auto free = [&] { return !held_ && (mine || first_waiting_ == 0); };
    // Counted before the wait, because unlock() reads the counts to choose whom to wake and the
    // other group reads first_waiting_ to stand back.
    ++waiting;
    bool got = true;
    if (deadline)
        got = cv.wait_until(l, *deadline, free);
    else
        cv.wait(l, free);
    --waiting;
    // Set while m_ is still held, so no second thread can find the lock free in between.
    if (got) held_ = true;
    return got;
}

void detail::StoreLock::lock() {
    acquire(std::nullopt);
}

bool detail::StoreLock::try_lock_for(std::chrono::steady_clock::duration bound) {
    // The bound becomes a fixed instant, so waking up early and waiting again does not lengthen
    // it.
    return acquire(std::chrono::steady_clock::now() + bound);
}

// The flag is cleared and the group chosen under m_, so a waiter is either counted already or sees
// the lock free. One notification is enough, since one thread can take the lock. The notify comes
// after m_ is let go, so the woken thread need not block on it.
void detail::StoreLock::unlock() {
    bool first_waits;
    {
        std::lock_guard l(m_);
        held_ = false;
        first_waits = first_waiting_ > 0;
    }
    // Others left waiting now are woken by the first thread's own release.
    (first_waits ? first_cv_ : others_cv_).notify_one();
}

int detail::StoreLock::waiting() {
    std::lock_guard l(m_);
    return first_waiting_ + others_waiting_;
}

// Built once the lock is held: got_ ends the wait that began at asked and starts the hold that the
// destructor measures. The counters are plain numbers with no guard here, so the lock must still
// be held when the timer goes.
detail::LockTimer::LockTimer(LockTimes& times, Clock::time_point asked)
    : times_(times), got_(Clock::now()) {
    ++times_.count;
    times_.wait.add(micros(got_ - asked));
}

detail::LockTimer::~LockTimer() {
    times_.hold.add(micros(Clock::now() - got_));
}

// The limit itself is allowed: with max 10, a size of 10 passes and 11 fails.
DbResult<void> check_size(std::string_view column, std::size_t size, std::size_t max) {
    if (size <= max) return {};
    return fail(DbError::invalid_data(
        std::string(column), fmt::format("{} bytes, more than the limit of {}", size, max)));
}

DbError DbError::sqlite(std::string message, int code) {
    DbError e;
    e.kind = Kind::Sqlite;
    e.message = std::move(message);
    e.sqlite_code = code;
    return e;
}

// Keeps the code beside its message, because debug() prints the number and text() only the words.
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
            // The {:?} form quotes and escapes the text, so line breaks and quotes inside a
            // message stay visible.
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
// Moving takes the state along and leaves the source with none, so a moved-from Db can only be
// assigned to or destroyed.
Db::Db(Db&&) noexcept = default;
Db& Db::operator=(Db&&) noexcept = default;
Db::~Db() = default;

DbResult<Db> Db::open(const std::filesystem::path& path) {
    const std::string name = path.string();
    // A NUL would cut the name short at c_str(), and a different file would be opened.
    if (!is_valid_utf8(name) || name.find('\0') != std::string::npos) {
        return fail(DbError::sqlite("the database path is not valid UTF-8 or holds a NUL"));
    }

    // The store holds the inventory, user names, trusted host keys and the vault row: its
    // folder and files are the owner's alone, also when an older run left them readable.
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) {
        if (auto ec = make_private_dir(folder)) return fail(DbError::io(ec));
    }
    // The empty suffix stands for the store itself; the others are the names SQLite gives its side
    // files.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        if (auto ec = make_private_file(name + suffix)) return fail(DbError::io(ec));
    }
    // Created here with 0600 so SQLite, which gives its journal and shared-memory files the
    // store's own mode, never makes one readable by others.
    if (int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); fd >= 0) {
        ::close(fd);
    } else if (errno != EISDIR && errno != EACCES) {
        // A directory or a denied open is left to sqlite3_open_v2, whose own answer then decides.
        return fail(DbError::io({errno, std::generic_category()}));
    }

    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &raw, OPEN_FLAGS, nullptr);
    // Owned before rc is looked at, since SQLite usually hands out a handle on failure too, and it
    // must be closed. The handle also carries the error text; it is null when it could not be
    // allocated.
    detail::ConnectionPtr conn(raw);
    if (rc != SQLITE_OK) {
        if (conn) return fail(detail::last_error(conn.get()));
        return fail(DbError::sqlite(sqlite3_errstr(rc), rc));
    }

    // No Db exists until the setup has succeeded; on failure conn still owns the connection and
    // lets it go.
    if (auto r = configure_connection(conn.get()); !r) return fail(r.error());

    auto state = std::make_unique<State>();
    state->conn = std::move(conn);
    return Db(std::move(state));
}

}  // namespace zorva::db
