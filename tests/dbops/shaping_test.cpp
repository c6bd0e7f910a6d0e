// Output shaping over outputs captured from the real clients (fixtures/) and over the edge
// rows of each rule. MongoDB outputs are written by hand: no MongoDB runs on the harness.
#include "dbops/shaping.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dbops/builders.hpp"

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
    std::optional<std::string> raw = std::nullopt;  // when it is not the output itself
};

TEST(Shaping, QueryOutputs) {
    using enum DbEngine;
    const std::vector<ShapeCase> cases = {
        {"mysql captured",
         Mysql,
         fixture("mysql_select.txt"),
         {"id", "name", "note"},
         {{"1", "alice", "first"}, {"2", "bob", "NULL"}, {"3", "O'Brien", "tab\there"}}},
        {"pg captured with footer",
         Postgres,
         fixture("pg_select.txt"),
         {"id", "name", "note"},
         {{"1", "alice", "first"}, {"2", "bob", "NULL"}, {"3", "O'Brien", "x"}},
         "id\tname\tnote\n1\talice\tfirst\n2\tbob\tNULL\n3\tO'Brien\tx\n(3 rows)\n"},
        {"pg captured empty",
         Postgres,
         fixture("pg_select_empty.txt"),
         {"id", "name", "note"},
         {},
         "id\tname\tnote\n(0 rows)\n"},
        {"leading empty line", Mysql, "\na\tb\n1\t2\n", {"a", "b"}, {{"1", "2"}}},
        {"ragged rows kept", Mysql, "a\tb\n1\t2\t3\n4\n", {"a", "b"}, {{"1", "2", "3"}, {"4"}}},
        // After the header every line is a row: an empty one holds the empty text.
        {"blank and empty lines are rows",
         Mysql,
         "a\n1\n  \n\n2\n",
         {"a"},
         {{"1"}, {"  "}, {""}, {"2"}}},
        {"blank header", Mysql, "  \n1\n", {"  "}, {{"1"}}},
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
        EXPECT_EQ(r.raw, c.raw.value_or(c.output));
    }
}

// Values that hold the separators of the usual forms, as each client prints them: the MySQL
// client escapes them (a CR passes as it is), psql separates with zero bytes.
TEST(Shaping, ValuesHoldingTabsAndLineBreaksArriveWhole) {
    using namespace std::string_literals;
    const Rows values = {
        {"1", "tab\there"}, {"2", "line\nbreak"},   {"3", "cr\r\nlf"}, {"4", "back\\slash"},
        {"5", "a\\tb"},     {"6", "NULL"},          {"7", ""},         {"8", "caf\u00e9 \u2713"},
        {"9", "\n"},        {"10", "ends in cr\r"}, {"11", "nul\0in"s}};
    const std::string mysql =
        "id\tnote\n1\ttab\\there\n2\tline\\nbreak\n3\tcr\r\\nlf\n4\tback\\\\slash\n"
        "5\ta\\\\tb\n6\tNULL\n7\t\n8\tcaf\u00e9 \u2713\n9\t\\n\n10\tends in cr\r\n"
        "11\tnul\\0in\n";
    auto my = shape_query_output(DbEngine::Mysql, mysql);
    EXPECT_EQ(my.columns, Cols({"id", "note"}));
    EXPECT_EQ(my.rows, values);
    EXPECT_EQ(my.raw, mysql);
    // An unknown escape and a lone backslash at the end stay as they came.
    EXPECT_EQ(mysql_unescape("a\\qb\\"), "a\\qb\\");

    std::string body;
    for (const auto& row : values)
        if (row[1].find('\0') == std::string::npos) body += row[0] + '\0' + row[1] + '\0';
    auto pg = shape_query_output(DbEngine::Postgres, "id\0note\0"s + body + "(10 rows)\0");
    EXPECT_EQ(pg.columns, Cols({"id", "note"}));
    EXPECT_EQ(pg.rows, Rows(values.begin(), values.end() - 1));
    EXPECT_TRUE(pg.raw.starts_with("id\tnote\n1\ttab\there\n2\tline\nbreak\n")) << pg.raw;
    EXPECT_TRUE(pg.raw.ends_with("\n10\tends in cr\r\n(10 rows)\n")) << pg.raw;
    // The header-less form: the caller knows the width.
    EXPECT_EQ(headerless_records(DbEngine::Postgres, body, 2),
              Rows(values.begin(), values.end() - 1));
    EXPECT_EQ(record_names(headerless_records(DbEngine::Postgres, "a\0 b \0\0tab\tname\0"s, 1)),
              Cols({"a", "b", "tab\tname"}));
    EXPECT_EQ(record_names(headerless_records(DbEngine::Mysql, "a\nb\\tc\n\nd\\\\e\n", 1)),
              Cols({"a", "b\tc", "d\\e"}));
}

TEST(Shaping, PostgresZeroSeparatedTables) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string output;
        Cols columns;
        Rows rows;
        std::string raw;
    };
    const std::vector<Case> cases = {
        {"no rows", "a\0b\0(0 rows)\0"s, {"a", "b"}, {}, "a\tb\n(0 rows)\n"},
        // A value that reads like a footer: only the footer whose count fits closes the table.
        {"footer-like value",
         "v\0(1 row)\0(1 row)\0"s,
         {"v"},
         {{"(1 row)"}},
         "v\n(1 row)\n(1 row)\n"},
        // Status lines of other statements, and a second table: the first table is the result.
        {"statements around tables",
         "SET\nid\0"
         "1\0(1 row)\0INSERT 0 1\nx\0y\0a\0b\0(1 row)\0COMMIT\n"s,
         {"id"},
         {{"1"}},
         "SET\nid\n1\n(1 row)\nINSERT 0 1\nx\ty\na\tb\n(1 row)\nCOMMIT\n"},
        {"footer turned off", "a\0b\0"s, {}, {}, "a\nb\n"},
        {"empty values", "a\0b\0\0\0(1 row)\0"s, {"a", "b"}, {{"", ""}}, "a\tb\n\t\n(1 row)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = shape_query_output(DbEngine::Postgres, c.output);
        EXPECT_EQ(r.columns, c.columns);
        EXPECT_EQ(r.rows, c.rows);
        EXPECT_EQ(r.raw, c.raw);
    }
}

// Nesting far past what MongoDB stores: shaped without a stack overflow, the deep member shown
// as its raw text; a member at the bound is still parsed.
TEST(Shaping, DeepDocumentsKeepTheirRawText) {
    auto nested = [](std::size_t levels, char open, char close) {
        return std::string(levels, open) + std::string(levels, close);
    };
    std::string deep_objects;
    for (std::size_t i = 0; i < 50000; ++i) deep_objects += "{\"x\":";
    deep_objects += "1" + std::string(50000, '}');
    const std::string deep_array = nested(50000, '[', ']');
    const std::string at_bound = nested(MAX_DOCUMENT_DEPTH - 1, '[', ']');
    const std::string output = "{\"a\":1,\"deep\":" + deep_array + ",\"o\":" + deep_objects +
                               ",\"b\":\"[{\"}\n{\"a\":2,\"edge\":" + at_bound + "}\n";
    auto r = shape_query_output(DbEngine::Mongodb, output);
    EXPECT_EQ(r.columns, Cols({"a", "deep", "o", "b", "edge"}));
    ASSERT_EQ(r.rows.size(), 2u);
    EXPECT_EQ(r.rows[0], Cols({"1", deep_array, deep_objects, "[{", ""}));
    EXPECT_EQ(r.rows[1], Cols({"2", "", "", "", at_bound}));
    auto cols = infer_document_columns(output);
    ASSERT_EQ(cols.size(), 5u);
    EXPECT_EQ(cols[1].data_type, "array");
    EXPECT_EQ(cols[2].data_type, "object");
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

std::vector<ColumnInfo> describe_rows(DbEngine e, const std::string& text) {
    return describe_records(headerless_records(e, text, PG_DESCRIBE_COLUMNS));
}

TEST(Shaping, DescribeRows) {
    auto my = describe_rows(DbEngine::Mysql, fixture("mysql_describe.txt"));
    ASSERT_EQ(my.size(), 3u);
    EXPECT_EQ(my[0].name, "id");
    EXPECT_EQ(my[0].data_type, "int(11)");
    EXPECT_FALSE(my[0].nullable);
    EXPECT_TRUE(my[2].nullable);
    EXPECT_FALSE(my[2].presence);
    auto pg = describe_rows(DbEngine::Postgres, fixture("pg_describe.txt"));
    ASSERT_EQ(pg.size(), 3u);
    EXPECT_EQ(pg[1].data_type, "text");
    EXPECT_FALSE(pg[1].nullable);
    EXPECT_TRUE(pg[2].nullable);
    // Two fields: not nullable; one field: dropped; the third field must be exactly "yes".
    auto edge =
        describe_rows(DbEngine::Mysql, "a\tint\nonly\nb\tt\tYes\nc\tt\tyes \nd\tt\tYES\tx\n\n");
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

    EXPECT_EQ(
        record_names(headerless_records(Postgres, fixture("pg_tables.txt"), 1)),
        Cols({"public.customers", "sales.orders", "public.events", "public.it's \"odd\" $(x)"}));
    EXPECT_EQ(trimmed_lines("\n  a b \n\t\nc\r\n"), Cols({"a b", "c"}));
    EXPECT_EQ(redis_db_names(fixture("redis_keyspace.txt")), Cols({"db0", "db3"}));
    EXPECT_EQ(redis_db_names("# Keyspace\r\n"), Cols{});
    EXPECT_EQ(redis_db_names("dbx\nd:1\n"), Cols({"dbx"}));
}

// redis-cli exits 0 after an error reply; INFO prints its replies without the "(error) " mark.
TEST(Shaping, RedisErrorReplies) {
    using Opt = std::optional<std::string>;
    struct Row {
        std::string output;
        Opt any, auth;
    };
    const std::vector<Row> rows = {
        {fixture("redis_keyspace.txt"), {}, {}},
        {fixture("redis_server.txt"), {}, {}},
        {"", {}, {}},
        {"NOAUTH Authentication required.\n", "NOAUTH Authentication required.",
         "NOAUTH Authentication required."},
        {"(error) WRONGPASS invalid username-password pair\n",
         "WRONGPASS invalid username-password pair", "WRONGPASS invalid username-password pair"},
        {"PONG\n(error) ERR wrong number of arguments for 'get' command\n",
         "ERR wrong number of arguments for 'get' command",
         {}},
        {"\"NOAUTH is a value\"\n", {}, {}},
        {"OK\n", {}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.output);
        EXPECT_EQ(redis_error_reply(r.output), r.any);
        EXPECT_EQ(redis_auth_refusal(r.output), r.auth);
    }
}

// redis-cli escapes every byte of a quoted string outside printable ASCII, whatever the locale:
// whole UTF-8 characters are shown as themselves, every other escape as printed.
TEST(Shaping, RedisTextReadsAsUtf8) {
    const std::pair<std::string, std::string> rows[] = {
        {R"("na\xc3\xafve \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80")"
         "\n",
         "\"na\u00efve \u2014 \u65e5\u672c\u8a9e \U0001F600\"\n"},
        // Other escapes stay whole: an escaped backslash before "xc3" is no byte escape, and an
        // escaped quote does not end the string.
        {R"(1) "\xc3\x84pfel"
2) "tab\there \"q\xc3\xa4\" \\xc3\xa4")",
         "1) \"\u00c4pfel\"\n"
         R"(2) "tab\there \"q)"
         "\u00e4"
         R"(\" \\xc3\xa4")"},
        // Not whole characters: a lone lead byte, a cut one, a byte that never starts one, an
        // over-long form, a control character.
        {R"("\xc3 \xe6\x97 \xff \xc0\xaf \x01\xc3\xa4")", R"("\xc3 \xe6\x97 \xff \xc0\xaf \x01)"
                                                          "\u00e4\""},
        // Outside quoted strings (status and error replies) nothing changes.
        {R"((error) ERR \xc3\xa4 (integer) 1)", R"((error) ERR \xc3\xa4 (integer) 1)"},
    };
    for (const auto& [printed, shown] : rows) {
        SCOPED_TRACE(printed);
        EXPECT_EQ(redis_readable_output(printed), shown);
    }
    EXPECT_EQ(shape_query_output(DbEngine::Redis, "\"\\xc3\\xa4\"\n").raw, "\"\u00e4\"\n");
}

}  // namespace
}  // namespace zorva::dbops
