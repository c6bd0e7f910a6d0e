// The schema's migration steps and their runner. Only `Db::open` runs them, on the fresh
// connection before it is shared, so no lock is involved.
#pragma once

#include <array>
#include <cstdint>

#include "db/db.hpp"

struct sqlite3;

namespace zorva::db {

// Step n (1-based) brings the schema to version n.
extern const std::array<const char*, 11> MIGRATIONS;
inline constexpr std::uint64_t SCHEMA_VERSION = 11;

// Reads `user_version`, refuses a newer schema and runs each missing step in its own
// transaction with the version set inside it.
DbResult<void> run_migrations(sqlite3* conn);
// Reads `user_version` without writing anything; a version above the last step is
// `SchemaTooNew`. Opening asks this before switching the journal, which would rewrite the
// header of a file it must leave untouched.
DbResult<std::int64_t> check_schema_not_newer(sqlite3* conn);

}  // namespace zorva::db
