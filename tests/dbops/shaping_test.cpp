// Output shaping over outputs captured from the real clients (fixtures/) and over the edge
// rows of each rule. MongoDB outputs are written by hand: no MongoDB runs on the harness.
#include "dbops/shaping.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zorva::dbops {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using Cols = std::vector<std::string>;

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ZORVA_DBOPS_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return ss.str();
}

struct ShapeCase {
    const char* name;
    DbEngine engine;
    std::string output;
    Cols columns;
    Rows rows;
};

TEST(Shaping, QueryOutputs) {
    using enum DbEngine;
    const std::vector<ShapeCase> cases = {
        {"mysql captured",
         Mysql,
         fixture("mysql_select.txt"),
         {"id", "name", "note"},
         // --raw prints a tab inside a value as is: that row gets one cell more.
         {{"1", "alice", "first"}, {"2", "bob", "NULL"}, {"3", "O'Brien", "tab", "here"}}},
        {"pg captured with footer",
         Postgres,
         fixture("pg_select.txt"),
         {"id", "name", "note"},
         {{"1", "alice", "first"}, {"2", "bob", ""}, {"3", "O'Brien", "x"}}},
        {"pg captured empty", Postgres, fixture("pg_select_empty.txt"), {"id", "name", "note"}, {}},
        {"leading empty line", Mysql, "\na\tb\n1\t2\n", {"a", "b"}, {{"1", "2"}}},
        {"ragged rows kept", Mysql, "a\tb\n1\t2\t3\n4\n", {"a", "b"}, {{"1", "2", "3"}, {"4"}}},
        {"blank line is a row, empty is not",
         Mysql,
         "a\n1\n  \n\n2\n",
         {"a"},
         {{"1"}, {"  "}, {"2"}}},
        {"blank header", Mysql, "  \n1\n", {"  "}, {{"1"}}},
        {"crlf", Mysql, "a\tb\r\n1\tx\ry\r\n", {"a", "b"}, {{"1", "x\ry"}}},
        {"empty fields", Mysql, "a\t\tb\t\n", {"a", "", "b", ""}, {}},
        {"footer only for pg", Mysql, "a\n(2 rows)\n", {"a"}, {{"(2 rows)"}}},
        {"footer and many LFs", Postgres, "a\n1\n(1 row)\n\n\n", {"a"}, {{"1"}}},
        {"(1 rows) counts", Postgres, "a\n1\n(1 rows)", {"a"}, {{"1"}}},
        {"(1,000 rows) stays", Postgres, "a\n(1,000 rows)\n", {"a"}, {{"(1,000 rows)"}}},
        {"( row) stays", Postgres, "a\n( row)\n", {"a"}, {{"( row)"}}},
        {"only a footer", Postgres, "(0 rows)\n\n", {}, {}},
        {"redis carries raw only", Redis, fixture("redis_keyspace.txt"), {}, {}},
        {"empty", Mysql, "", {}, {}},
        // MongoDB, by hand: a warning line first, extended-JSON wrappers, differing members.
        {"mongo worked example",
         Mongodb,
         "Warning: something odd\n"
         "{\"_id\":{\"$oid\":\"65a0f1\"},\"n\":{\"$numberLong\":\"5\"},\"tags\":[\"a\",\"b\"],"
         "\"note\":null}\n"
         "{\"_id\":{\"$oid\":\"65a0f2\"},\"extra\":true}\n",
         {"_id", "n", "tags", "note", "extra"},
         {{"65a0f1", "5", "[\"a\",\"b\"]", "null", ""}, {"65a0f2", "", "", "", "true"}}},
        {"mongo wrappers and numbers",
         Mongodb,
         "{\"a\":{\"$oid\":\"x\",\"y\":1},\"b\":{\"$binary\":{\"base64\":\"AA\"}},"
         "\"c\":{\"z\":1,\"a\":[1.0,2]},\"d\":1e21,\"e\":0.25,\"f\":-3,"
         "\"g\":{\"$date\":{\"$numberLong\":\"17\"}},\"h\":{\"k\":\"v\"},\"i\":1.0}\n",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i"},
         {{"{\"$oid\":\"x\",\"y\":1}", "<binary>", "{\"a\":[1.0,2],\"z\":1}", "1e21", "0.25", "-3",
           "{\"$numberLong\":\"17\"}", "{\"k\":\"v\"}", "1.0"}}},
        {"float forms at the switch points",
         Mongodb,
         "{\"a\":1e15,\"b\":123456789012345.6,\"c\":0.0001,\"d\":1e-5,\"e\":-2.5e-7}\n",
         {"a", "b", "c", "d", "e"},
         {{"1e15", "123456789012345.6", "0.0001", "1e-5", "-2.5e-7"}}},
        {"mongo duplicate member: first wins",
         Mongodb,
         "{\"a\":1,\"a\":2}\n{\"a\":3} trailing\n",
         {"a"},
         {{"1"}}},
        {"mongo non-objects skipped", Mongodb, "[1]\n{bad\n  {\"a\":\"x\"}  \n", {"a"}, {{"x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = shape_query_output(c.engine, c.output);
        EXPECT_EQ(r.columns, c.columns);
        EXPECT_EQ(r.rows, c.rows);
        EXPECT_EQ(r.raw, c.output);
    }
}

TEST(Shaping, DocumentColumns) {
    const std::string sample =
        "{\"_id\":{\"$oid\":\"1\"},\"n\":1,\"tag\":\"a\",\"v\":null,\"m\":{\"$numberDecimal\":"
        "\"1\"}}\n"
        "{\"_id\":{\"$oid\":\"2\"},\"n\":2.5,\"v\":1,\"m\":{\"$date\":1}}\n"
        "{\"_id\":{\"$oid\":\"3\"},\"n\":{\"$numberLong\":\"3\"},\"tag\":\"c\",\"v\":2,"
        "\"m\":{\"x\":1}}\n";
    auto cols = infer_document_columns(sample);
    ASSERT_EQ(cols.size(), 5u);
    auto check = [&](std::size_t i, const char* name, const char* type, bool nullable,
                     std::uint32_t presence) {
        SCOPED_TRACE(name);
        EXPECT_EQ(cols[i].name, name);
        EXPECT_EQ(cols[i].data_type, type);
        EXPECT_EQ(cols[i].nullable, nullable);
        EXPECT_EQ(cols[i].presence, presence);
    };
    check(0, "_id", "objectId", false, 100);
    check(1, "n", "int | double", false, 100);
    check(2, "tag", "string", true, 66);
    check(3, "v", "null | int", true, 100);
    check(4, "m", "decimal | date | object", false, 100);
    EXPECT_TRUE(infer_document_columns("no documents\n").empty());
}

TEST(Shaping, DescribeRows) {
    auto my = describe_rows(fixture("mysql_describe.txt"));
    ASSERT_EQ(my.size(), 3u);
    EXPECT_EQ(my[0].name, "id");
    EXPECT_EQ(my[0].data_type, "int(11)");
    EXPECT_FALSE(my[0].nullable);
    EXPECT_TRUE(my[2].nullable);
    EXPECT_FALSE(my[2].presence);
    auto pg = describe_rows(fixture("pg_describe.txt"));
    ASSERT_EQ(pg.size(), 3u);
    EXPECT_EQ(pg[1].data_type, "text");
    EXPECT_FALSE(pg[1].nullable);
    EXPECT_TRUE(pg[2].nullable);
    // Two fields: not nullable; one field: dropped; the third field must be exactly "yes".
    auto edge = describe_rows("a\tint\nonly\nb\tt\tYes\nc\tt\tyes \nd\tt\tYES\tx\n\n");
    ASSERT_EQ(edge.size(), 4u);
    EXPECT_FALSE(edge[0].nullable);
    EXPECT_TRUE(edge[1].nullable);
    EXPECT_FALSE(edge[2].nullable);
    EXPECT_TRUE(edge[3].nullable);
}

TEST(Shaping, VersionsAndNames) {
    using enum DbEngine;
    struct V {
        DbEngine e;
        std::string out, expected;
    };
    const std::vector<V> versions = {
        {Postgres, fixture("pg_version.txt"), "PostgreSQL 15.18 (Debian 15.18-0+deb12u1)"},
        {Postgres, "PostgreSQL 16.2\n", "PostgreSQL 16.2"},
        {Postgres, "", ""},
        {Mysql, fixture("mysql_version.txt"), "10.11.19-MariaDB-0+deb12u1"},
        {Redis, fixture("redis_server.txt"), "7.0.15"},
        {Redis, "# Server\r\nredis_version:\r\n", ""},
        {Redis, "\n  odd line  \nx\n", "odd line"},
        {Mongodb, "\n 7.0.4 \n", "7.0.4"},
    };
    for (const auto& v : versions) EXPECT_EQ(parse_version_output(v.e, v.out), v.expected);

    EXPECT_EQ(trimmed_lines(fixture("pg_tables.txt")),
              Cols({"public.customers", "sales.orders", "public.events"}));
    EXPECT_EQ(trimmed_lines("\n  a b \n\t\nc\r\n"), Cols({"a b", "c"}));
    EXPECT_EQ(redis_db_names(fixture("redis_keyspace.txt")), Cols({"db0", "db3"}));
    EXPECT_EQ(redis_db_names("# Keyspace\r\n"), Cols{});
    EXPECT_EQ(redis_db_names("dbx\nd:1\n"), Cols({"dbx"}));
}

}  // namespace
}  // namespace zorva::dbops
