// Store internals, included only by src/db and its tests: RAII handles for the SQLite
// connection and statements, binding by position, typed column reads, and the locked entry
// through which every operation reaches the connection. Callers hold the store's lock.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "db/db.hpp"
#include "db/records.hpp"

namespace zorva::db::detail {

struct ConnectionCloser {
    void operator()(sqlite3* c) const { sqlite3_close_v2(c); }
};
using ConnectionPtr = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// The connection's last error as `Sqlite`, with SQLite's own message.
DbError last_error(sqlite3* conn);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Typed reads of the current row. The first failure is remembered and later reads answer
// defaults, so a record can be read field by field and checked once at the end.
class Row {
  public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

    std::int64_t i64(int col);
    std::optional<std::int64_t> opt_i64(int col);
    std::uint16_t u16(int col);
    std::uint32_t u32(int col);
    bool boolean(int col);
    double f64(int col);
    std::optional<double> opt_f64(int col);
    std::string text(int col);
    std::optional<std::string> opt_text(int col);
    Bytes blob(int col);
    std::optional<Bytes> opt_blob(int col);

    const std::optional<DbError>& error() const { return error_; }

  private:
    bool expect(int col, int type, const char* wanted);
    std::int64_t ranged(int col, std::int64_t lo, std::int64_t hi, const char* wanted);
    sqlite3_stmt* stmt_;
    std::optional<DbError> error_;
};

class Stmt {
  public:
    static DbResult<Stmt> prepare(sqlite3* conn, std::string_view sql);

    // Binds every parameter by position (?1, ?2, ...); the count must match the statement's.
    template <class... A>
    DbResult<void> bind(const A&... args) {
        sqlite3_reset(stmt_.get());
        sqlite3_clear_bindings(stmt_.get());
        const int want = sqlite3_bind_parameter_count(stmt_.get());
        if (want != static_cast<int>(sizeof...(A))) {
            return fail(DbError::sqlite("statement expects " + std::to_string(want) +
                                        " parameter(s) but " + std::to_string(sizeof...(A)) +
                                        " were bound"));
        }
        int idx = 0;
        int rc = SQLITE_OK;
        ((rc == SQLITE_OK ? (rc = bind_value(++idx, args)) : rc), ...);
        if (rc != SQLITE_OK) return fail(last_error(conn_));
        return {};
    }

    // Advances one row: true while a row is there, false once the statement is done.
    DbResult<bool> step();
    // Runs to completion and answers the number of rows changed.
    DbResult<std::int64_t> run();
    Row row() { return Row(stmt_.get()); }

  private:
    Stmt(sqlite3* conn, StatementPtr stmt) : conn_(conn), stmt_(std::move(stmt)) {}

    template <class T>
    int bind_value(int i, const T& v) {
        using U = std::remove_cvref_t<T>;
        sqlite3_stmt* s = stmt_.get();
        if constexpr (std::is_same_v<U, std::nullopt_t>) {
            return sqlite3_bind_null(s, i);
        } else if constexpr (is_optional<U>::value) {
            return v ? bind_value(i, *v) : sqlite3_bind_null(s, i);
        } else if constexpr (std::is_same_v<U, bool>) {
            return sqlite3_bind_int64(s, i, v ? 1 : 0);
        } else if constexpr (std::is_integral_v<U>) {
            return sqlite3_bind_int64(s, i, static_cast<sqlite3_int64>(v));
        } else if constexpr (std::is_floating_point_v<U>) {
            return sqlite3_bind_double(s, i, static_cast<double>(v));
        } else if constexpr (std::is_same_v<U, Bytes>) {
            // A null pointer would bind NULL; an empty byte string must stay a BLOB.
            if (v.empty()) return sqlite3_bind_zeroblob(s, i, 0);
            return sqlite3_bind_blob64(s, i, v.data(), v.size(), SQLITE_TRANSIENT);
        } else {
            const std::string_view t(v);
            return sqlite3_bind_text64(s, i, t.data() ? t.data() : "", t.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
        }
    }

    sqlite3* conn_;
    StatementPtr stmt_;
};

// A reader turns the current row into one record.
template <class T>
using RowReader = T (*)(Row&);

template <class T>
DbResult<T> read_checked(Stmt& st, RowReader<T> read) {
    Row r = st.row();
    T value = read(r);
    if (r.error()) return fail(*r.error());
    return value;
}

// Every row, in the order SQLite returns them; the first unreadable row fails the whole list.
template <class T, class... A>
DbResult<std::vector<T>> query_list(sqlite3* conn, std::string_view sql, RowReader<T> read,
                                    const A&... args) {
    auto st = Stmt::prepare(conn, sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind(args...); !b) return fail(b.error());
    std::vector<T> out;
    for (;;) {
        auto more = st->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        auto value = read_checked(*st, read);
        if (!value) return fail(value.error());
        out.push_back(std::move(*value));
    }
    return out;
}

// The first row, or none.
template <class T, class... A>
DbResult<std::optional<T>> query_opt(sqlite3* conn, std::string_view sql, RowReader<T> read,
                                     const A&... args) {
    auto st = Stmt::prepare(conn, sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind(args...); !b) return fail(b.error());
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) return std::optional<T>{};
    auto value = read_checked(*st, read);
    if (!value) return fail(value.error());
    return std::optional<T>(std::move(*value));
}

// Exactly one row is required; none fails with `Sqlite`.
template <class T, class... A>
DbResult<T> query_one(sqlite3* conn, std::string_view sql, RowReader<T> read, const A&... args) {
    auto row = query_opt(conn, sql, read, args...);
    if (!row) return fail(row.error());
    if (!*row) return fail(DbError::sqlite("query returned no rows"));
    return std::move(**row);
}

// Runs one statement; answers the number of rows it changed.
template <class... A>
DbResult<std::int64_t> execute(sqlite3* conn, std::string_view sql, const A&... args) {
    auto st = Stmt::prepare(conn, sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind(args...); !b) return fail(b.error());
    return st->run();
}

// A statement's outcome with the count of changed rows dropped.
inline DbResult<void> done(DbResult<std::int64_t> n) {
    if (!n) return fail(n.error());
    return {};
}

// "{kind} {id}": what a `NotFound` of one row names ("vm 7", "backup job 3").
inline std::string missing(std::string_view kind, std::int64_t id) {
    return std::string(kind) + " " + std::to_string(id);
}

// Runs an update or delete by id; no changed row is `NotFound` of that kind.
template <class... A>
DbResult<void> change_by_id(sqlite3* conn, std::string_view sql, std::string_view kind,
                            std::int64_t id, const A&... args) {
    auto n = execute(conn, sql, args...);
    if (!n) return fail(n.error());
    if (*n == 0) return fail(DbError::not_found(missing(kind, id)));
    return {};
}

// The row a look-up by id found; none is `NotFound` of that kind.
template <class T>
DbResult<T> found_or(DbResult<std::optional<T>> row, std::string_view kind, std::int64_t id) {
    if (!row) return fail(row.error());
    if (!*row) return fail(DbError::not_found(missing(kind, id)));
    return std::move(**row);
}

// Runs fixed SQL text (several statements allowed). Never given text built from input.
DbResult<void> execute_batch(sqlite3* conn, const char* sql);

// Rolls back a transaction still open when it goes out of scope, whether the scope ends by a
// returned error or by an exception; a failure of the rollback itself is ignored.
class TransactionGuard {
  public:
    explicit TransactionGuard(sqlite3* conn) : conn_(conn) {}
    TransactionGuard(const TransactionGuard&) = delete;
    TransactionGuard& operator=(const TransactionGuard&) = delete;
    ~TransactionGuard() {
        if (!sqlite3_get_autocommit(conn_))
            sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

  private:
    sqlite3* conn_;
};

// Common readers.
std::int64_t read_i64(Row& r);
std::string read_text(Row& r);

}  // namespace zorva::db::detail

namespace zorva::db {

namespace detail {

// The store's lock. The thread that made the store, the UI thread (`Db::open`), goes before
// every waiting background thread: each of its waits freezes the window, so it should wait for
// the hold in progress only, never for a queue of sampler and transfer threads.
class StoreLock {
  public:
    void lock();
    // Timed for the exit's bounded try.
    bool try_lock_for(std::chrono::steady_clock::duration bound);
    void unlock();
    // Threads waiting now (for tests).
    int waiting();

  private:
    bool first() const { return std::this_thread::get_id() == first_; }
    // Waits until the lock is free for this thread (or the deadline passes) and takes it.
    bool acquire(std::optional<std::chrono::steady_clock::time_point> deadline);

    const std::thread::id first_ = std::this_thread::get_id();
    std::mutex m_;
    std::condition_variable first_cv_;
    std::condition_variable others_cv_;
    bool held_ = false;
    int first_waiting_ = 0;
    int others_waiting_ = 0;
};

}  // namespace detail

struct Db::State {
    detail::StoreLock mutex;
    bool poisoned = false;  // final once set
    detail::ConnectionPtr conn;
    LockTimes times;  // guarded by `mutex`
};

namespace detail {

// Counts one lock hold: the wait from `asked` at construction, the hold at destruction, which
// comes before the lock's release because it is made after the lock.
class LockTimer {
  public:
    using Clock = std::chrono::steady_clock;
    LockTimer(LockTimes& times, Clock::time_point asked);
    ~LockTimer();
    LockTimer(const LockTimer&) = delete;
    LockTimer& operator=(const LockTimer&) = delete;

  private:
    LockTimes& times_;
    Clock::time_point got_;
};

struct DbAccess {
    // Runs `body` on the connection under the store's lock. A poisoned lock answers
    // `LockPoisoned` without running it; anything thrown out of `body` poisons the lock
    // for the rest of the run and travels on to the caller's edge.
    // Like `locked`, but waits at most `bound` for the lock; none when it was not had in time
    // (or the lock is poisoned).
    template <class F, class Rep, class Period>
    static auto try_locked_for(Db& db, std::chrono::duration<Rep, Period> bound, F&& body)
        -> std::optional<decltype(body(std::declval<sqlite3*>()))> {
        if (!db.state_) return std::nullopt;
        Db::State& st = *db.state_;
        const auto asked = LockTimer::Clock::now();
        std::unique_lock lock(st.mutex, std::defer_lock);
        if (!lock.try_lock_for(bound) || st.poisoned) return std::nullopt;
        LockTimer timer(st.times, asked);
        try {
            return body(st.conn.get());
        } catch (...) {
            st.poisoned = true;
            throw;
        }
    }

    static StoreLock& lock(Db& db) { return db.state_->mutex; }

    // A copy of the lock's counts, taken under the lock without counting that hold.
    static LockTimes times(Db& db) {
        if (!db.state_) return {};
        std::lock_guard lock(db.state_->mutex);
        return db.state_->times;
    }

    template <class F>
    static auto locked(Db& db, F&& body) -> decltype(body(std::declval<sqlite3*>())) {
        if (!db.state_) return fail(DbError::lock_poisoned());
        Db::State& st = *db.state_;
        const auto asked = LockTimer::Clock::now();
        std::unique_lock lock(st.mutex);
        LockTimer timer(st.times, asked);
        if (st.poisoned) return fail(DbError::lock_poisoned());
        try {
            return body(st.conn.get());
        } catch (...) {
            st.poisoned = true;
            throw;
        }
    }
};

}  // namespace detail
}  // namespace zorva::db
