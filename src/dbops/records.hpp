// Records of the database operations that reach the interface: the engine kind, found engines
// and the shaped answers of queries and table descriptions. Plain values owned by whoever holds
// them; any thread. Their JSON forms are in dbops/json_forms.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::dbops {

enum class DbEngine { Mysql, Postgres, Mongodb, Redis };

// The engine's text name: stored in target rows, written in JSON and in backup file names.
constexpr std::string_view db_engine_name(DbEngine e) {
    switch (e) {
        case DbEngine::Mysql:
            return "mysql";
        case DbEngine::Postgres:
            return "postgres";
        case DbEngine::Mongodb:
            return "mongodb";
        case DbEngine::Redis:
            return "redis";
    }
    return "mysql";
}

// One engine found on a machine by the probe.
struct DetectedEngine {
    DbEngine engine = DbEngine::Mysql;
    std::uint16_t port = 0;
    std::string source;
};

// The shaped answer of a query; cells are never null and rows are not padded.
struct QueryResult {
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::string raw;
};

// One column of a described table, or one field of a sampled collection.
struct ColumnInfo {
    std::string name;
    std::string data_type;
    bool nullable = false;
    std::optional<std::uint32_t> presence;  // percentage of sampled documents; document stores only
};

struct TableDescription {
    std::vector<ColumnInfo> columns;
    std::string raw;
};

// Payload of "db-backup-progress".
struct BackupProgress {
    std::int64_t job_id = 0;
    std::uint64_t bytes_written = 0;
};

// Payload of "db-backup-done"; status is the run's final status ("error" for a failed run).
struct BackupDone {
    std::int64_t job_id = 0;
    std::string status;
    std::optional<std::string> error;
};

}  // namespace zorva::dbops
