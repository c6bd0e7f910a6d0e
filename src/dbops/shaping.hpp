// Turns what an engine's client printed into the records the interface receives. Pure functions
// of the text that never fail: output of an unexpected form shapes to less. Any thread.
#pragma once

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

// One MongoDB document of one output line: the top-level members in line order, duplicates
// kept. Nested objects are plain JSON values whose members are written in ascending order.
using OutputDocument = std::vector<std::pair<std::string, nlohmann::json>>;
std::vector<OutputDocument> json_lines(std::string_view text);
std::vector<std::string> render_document_cells(const OutputDocument& doc,
                                               const std::vector<std::string>& columns);
std::vector<ColumnInfo> infer_document_columns(std::string_view text);

QueryResult shape_query_output(DbEngine engine, std::string output);
std::vector<ColumnInfo> describe_rows(std::string_view text);
std::string parse_version_output(DbEngine engine, std::string_view output);
std::string first_non_empty_line(std::string_view text);
std::vector<std::string> trimmed_lines(std::string_view text);
std::vector<std::string> redis_db_names(std::string_view text);

}  // namespace zorva::dbops
