// Every remote command line and statement of the database operations, and the content of the
// private credential file. Pure text builders; any thread. Every outside value on a command line
// goes through shell_quote, ports are bare decimals, and no password ever appears on a command
// line: it travels in a credential file (MySQL, PostgreSQL, Redis) or on standard input (MongoDB).
// Every client moves text as UTF-8 whatever the machine's locale (an SSH command has none, and
// the MySQL client then falls back to latin1): the MySQL tools ask for utf8mb4, the PostgreSQL
// tools for the UTF8 client encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/secret.hpp"
#include "dbops/engine.hpp"

namespace zorva::dbops {

inline constexpr std::string_view MYSQL_DEFAULT_USER = "root";
inline constexpr std::string_view PG_DEFAULT_USER = "postgres";
inline constexpr std::string_view PG_DEFAULT_DATABASE = "postgres";
inline constexpr std::string_view MKTEMP_COMMAND = "umask 077 && mktemp";
inline constexpr std::string_view PG_LIST_TABLES_STATEMENT =
    "SELECT schemaname || '.' || tablename FROM pg_tables WHERE schemaname NOT IN "
    "('pg_catalog', 'information_schema');";
// The PostgreSQL description statement's columns: name, type, nullable.
inline constexpr std::size_t PG_DESCRIBE_COLUMNS = 3;
inline constexpr std::string_view MONGO_DOCUMENT_PRINTER =
    "d => print(typeof EJSON !== 'undefined' ? EJSON.stringify(d) : JSON.stringify(d))";

using OptText = std::optional<std::string>;

// Helpers.
std::string mysql_ident_quote(std::string_view value);
std::string pg_ident_quote(std::string_view value);
std::string pg_literal_quote(std::string_view value);
std::string js_string_escape(std::string_view value);
std::string pgpass_escape(std::string_view value);
// Schema and table; the schema is "public" when the text has no ".".
std::pair<std::string, std::string> split_pg_table(std::string_view table);

// Why the MongoDB shell cannot be given this database name, or nothing when it can: the shell
// takes a word that begins with "-" for an option (not every version honours "--"), and one
// that looks like an address for where to connect.
OptText mongo_database_refusal(std::string_view database);

// Commands. `file` is the remote credential file's path (absent without a password).
std::string build_dump_command(DbEngine engine, const TargetAccess& access, const OptText& file,
                               const OptText& database);
std::string build_dump_to_file_command(DbEngine engine, const TargetAccess& access,
                                       const OptText& file, const OptText& database,
                                       std::string_view tmp);
std::string build_client_command(DbEngine engine, const TargetAccess& access, const OptText& file,
                                 const OptText& database, bool no_header);
std::string build_client_command_with_headers(DbEngine engine, const TargetAccess& access,
                                              const OptText& file, const OptText& database);
std::string build_restore_command(DbEngine engine, const TargetAccess& access, const OptText& file,
                                  const OptText& database, bool gzipped);
// `gunzip -c | client` that fails when either stage fails.
std::string build_checked_gunzip_pipe(std::string_view client);
std::string build_write_file_command(std::string_view path);
std::string build_remove_command(std::string_view path);
std::string build_gzip_stream_command(std::string_view path);
// A backup job's remote temporary files carry its id ("zorva-job{id}-" and ten mktemp
// characters in the temporary folder), so that a later run can find what a killed run left
// there (the credential file holds the password).
std::string build_job_mktemp_command(std::int64_t job_id);
// Removes the job's own temporary files older than a day: regular files of exactly that name
// form, directly in the temporary folder. One command; links are never followed.
std::string build_job_stale_temp_cleanup_command(std::int64_t job_id);

// Statements; absent where the engine has none.
OptText build_table_data_statement(DbEngine engine, std::string_view database,
                                   std::string_view table, std::uint32_t limit);
OptText build_list_tables_statement(DbEngine engine, std::string_view database);
OptText build_describe_statement(DbEngine engine, std::string_view database,
                                 std::string_view table);
std::string build_mongo_find_statement(std::string_view database, std::string_view collection,
                                       std::uint32_t limit);

// The credential file's bytes; absent for MongoDB, which has no file mechanism.
std::optional<SecretString> credential_file_content(DbEngine engine, const TargetAccess& access,
                                                    std::string_view password);

}  // namespace zorva::dbops
