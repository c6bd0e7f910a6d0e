// The typed row access and positional binding every query relies on.
#include "store_fixture.hpp"

namespace zorva::db::testing {
namespace {

using Statements = StoreTest;

// Runs the query while holding the store's lock and passes the row to the given reader, so a type
// error in the reader comes back as a failed result. T cannot always be deduced from a lambda, so
// callers name it.
template <class T>
DbResult<T> read_one(Db& db, const std::string& sql, detail::RowReader<T> read) {
    return detail::DbAccess::locked(db,
                                    [&](sqlite3* c) { return detail::query_one(c, sql, read); });
}

TEST_F(Statements, TypedReadsRefuseNullsWrongClassesAndOutOfRangeIntegers) {
    struct Case {
        std::string select;
        bool ok;
    };
    // SQLite's own column access would turn 'x' into 0 and 1.5 into 1. The typed read has to
    // refuse both, and NULL as well.
    const Case i64_cases[] = {
        {"SELECT 5", true}, {"SELECT NULL", false}, {"SELECT 'x'", false}, {"SELECT 1.5", false}};
    for (const auto& c : i64_cases) {
        // The plus sign turns the lambda, which captures nothing, into a plain function pointer.
        EXPECT_EQ(read_one<std::int64_t>(
                      *db, c.select, +[](detail::Row& r) { return r.i64(0); })
                      .has_value(),
                  c.ok)
            << c.select;
    }
    // Both ends of the range are accepted. One step above, 65536 would wrap to 0 in an unchecked
    // cast.
    const Case u16_cases[] = {
        {"SELECT 0", true}, {"SELECT 65535", true}, {"SELECT 65536", false}, {"SELECT -1", false}};
    for (const auto& c : u16_cases) {
        EXPECT_EQ(read_one<std::uint16_t>(
                      *db, c.select, +[](detail::Row& r) { return r.u16(0); })
                      .has_value(),
                  c.ok)
            << c.select;
    }
    // The second value is 2 to the power of 32, one more than fits.
    const Case u32_cases[] = {{"SELECT 4294967295", true}, {"SELECT 4294967296", false}};
    for (const auto& c : u32_cases) {
        EXPECT_EQ(read_one<std::uint32_t>(
                      *db, c.select, +[](detail::Row& r) { return r.u32(0); })
                      .has_value(),
                  c.ok)
            << c.select;
    }
    // An integer is the one conversion allowed into a real-number field.
    const Case f64_cases[] = {{"SELECT 2", true}, {"SELECT 2.5", true}, {"SELECT '2'", false}};
    for (const auto& c : f64_cases) {
        EXPECT_EQ(read_one<double>(
                      *db, c.select, +[](detail::Row& r) { return r.f64(0); })
                      .has_value(),
                  c.ok)
            << c.select;
    }
    // SQLite could hand out the bytes of a text too, but only a real blob is accepted.
    const Case blob_cases[] = {{"SELECT x'00'", true}, {"SELECT 'text'", false}};
    for (const auto& c : blob_cases) {
        EXPECT_EQ(read_one<Bytes>(
                      *db, c.select, +[](detail::Row& r) { return r.blob(0); })
                      .has_value(),
                  c.ok)
            << c.select;
    }
    // NULL is a valid answer for an optional field, so the read succeeds and the value is empty.
    auto none = read_one<std::optional<std::string>>(
        *db, "SELECT NULL", +[](detail::Row& r) { return r.opt_text(0); });
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // The condition is never true, so there is no row at all. Unlike a NULL, that is an error.
    auto missing = read_one<std::int64_t>(
        *db, "SELECT 1 WHERE 0", +[](detail::Row& r) { return r.i64(0); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, DbError::Kind::Sqlite);
}

TEST_F(Statements, ParameterCountMustMatch) {
    // Two placeholders get one value. SQLite treats an unbound parameter as NULL, so without a
    // count check the update would match no row and report success.
    auto r = detail::DbAccess::locked(*db, [](sqlite3* c) {
        return detail::execute(c, "UPDATE settings SET value = ?1 WHERE key = ?2", "v");
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DbError::Kind::Sqlite);
}

TEST_F(Statements, InputTextIsBoundNeverSpliced) {
    // The quote would end a string literal if the name were pasted into the SQL. Bound as a value,
    // it comes back unchanged and the table still holds its one row.
    const std::string hostile = "x'); DROP TABLE projects; --";
    auto p = project_insert(*db, hostile, "#fff");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->name, hostile);
    EXPECT_EQ(projects_all(*db).value().size(), 1u);
}

}  // namespace
}  // namespace zorva::db::testing
