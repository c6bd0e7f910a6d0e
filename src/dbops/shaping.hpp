// Turns what an engine's client printed into the records the interface receives. Pure functions
// of the text that never fail: output of an unexpected form shapes to less. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "dbops/records.hpp"

namespace zorva::dbops {

std::vector<std::string> split_tab_fields(std::string_view line);

struct TabularOutput {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};
TabularOutput parse_tabular_output(std::string_view text);

using Records = std::vector<std::vector<std::string>>;

// The MySQL client's batch output (without raw): lines end at LF only, since a CR inside a value
// is printed as it is; fields end at tabs; tab, line feed, backslash and NUL inside a value come
// escaped and are read back. The header line is printed unescaped and is kept as it is.
std::string mysql_unescape(std::string_view field);
TabularOutput parse_mysql_batch(std::string_view text);

// psql's unaligned output with zero bytes between fields and after records: a text value cannot
// hold a zero byte. The header form has no other record boundary, so each table's width comes
// from its row-count footer; the first table becomes the result. `readable` is the same output
// with tabs between fields and line feeds after records, as psql's usual form prints it.
struct PgZeroOutput {
    TabularOutput table;
    std::string readable;
};
PgZeroOutput parse_pg_zero_output(std::string_view text);

// The records of the header-less clients (lists, descriptions, versions). PostgreSQL's records
// are `pg_columns` fields wide; empty lines of the other engines give nothing.
Records headerless_records(DbEngine engine, std::string_view text, std::size_t pg_columns);
// The first field of each record, trimmed; empty names are dropped.
std::vector<std::string> record_names(const Records& records);

// One MongoDB document of one output line: the top-level members in line order, duplicates
// kept. Nested objects are plain JSON values whose members are written in ascending order.
// A member nested deeper than MAX_DOCUMENT_DEPTH is never parsed (copying, printing and shaping a
// value recurse once per level): it is kept as its raw text and shown as it came. MongoDB
// itself stores at most 100 levels.
inline constexpr std::size_t MAX_DOCUMENT_DEPTH = 1000;
using OutputDocument = std::vector<std::pair<std::string, nlohmann::json>>;
std::vector<OutputDocument> json_lines(std::string_view text);
std::vector<std::string> render_document_cells(const OutputDocument& doc,
                                               const std::vector<std::string>& columns);
std::vector<ColumnInfo> infer_document_columns(std::string_view text);

QueryResult shape_query_output(DbEngine engine, std::string output);
std::vector<ColumnInfo> describe_records(const Records& records);
std::string parse_version_output(DbEngine engine, std::string_view output);
std::string first_non_empty_line(std::string_view text);
std::vector<std::string> trimmed_lines(std::string_view text);
std::vector<std::string> redis_db_names(std::string_view text);
// redis-cli exits 0 after an error reply. The first error reply of the output (without the
// client's "(error) " mark; INFO's replies come without it), or nothing.
std::optional<std::string> redis_error_reply(std::string_view text);
// The same, only for a refused login (NOAUTH, WRONGPASS).
std::optional<std::string> redis_auth_refusal(std::string_view text);
// redis-cli writes every byte of a quoted string outside printable ASCII as \xHH, whatever the
// locale, so UTF-8 text reads as escapes. Inside quoted strings, escapes that spell whole UTF-8
// characters become those characters; every other escape stays as printed.
std::string redis_readable_output(std::string_view text);

}  // namespace zorva::dbops
