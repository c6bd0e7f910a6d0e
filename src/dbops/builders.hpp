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
// This program's remote temporary files live in the temporary folder, ${TMPDIR:-/tmp}, and only
// when no other user can change it (neither it nor a folder above it is another user's, or
// writable by group or others without the sticky bit): there nobody can swap a file of ours for
// their own. Otherwise every command below that makes, removes or sweeps such files fails with
// CREDENTIAL_FAILURE_MARK and a text asking for a private TMPDIR.
//
// A backup job's remote temporary files carry its id ("zorva-job{id}-" and ten mktemp
// characters in the temporary folder), so that a later run can find what a killed run left
// there (the credential file holds the password).
std::string build_job_mktemp_command(std::int64_t job_id);

// The credential file of every other client run is named "zorva-cred-", a tag the program picks
// for the run (CREDENTIAL_TAG_LENGTH letters and digits), "-" and ten mktemp characters, in the
// temporary folder. No client reads it by that name: the command opens it on a descriptor and
// removes it before the client starts, and the client reads CREDENTIAL_FD_PATH, so the password
// is on the machine's disk only until then, whatever happens to the client or the program. The
// commands work whichever of bash, dash, ksh93, mksh or zsh is the login shell.
inline constexpr std::size_t CREDENTIAL_TAG_LENGTH = 10;
inline constexpr std::string_view CREDENTIAL_FD_PATH = "/dev/fd/7";
// What these commands write on standard error, at the start of a line and followed by the
// reason, when they could not choose the folder or make, fill or open the file. The shell may
// have written its own error before it.
inline constexpr std::string_view CREDENTIAL_FAILURE_MARK = "zorva-credential-file: ";
// The mark of one client run, which holds the run's tag: the client's own error may quote a
// statement or stored data, which can hold the plain mark but not a tag picked for the run.
std::string credential_failure_mark(std::string_view tag);
std::string build_credential_mktemp_command(std::string_view tag);
// Removes the run's file if it is still there (its command was killed before it removed it).
std::string build_credential_remove_command(std::string_view tag);
// For a credential file made beforehand (the restore, backups): opens it on the descriptor and
// removes it, then runs `command`, which reads CREDENTIAL_FD_PATH.
std::string build_with_open_credential(std::string_view path, std::string_view command);
// One client run in one remote command: makes the run's file, opens it once, removes its name,
// fills it from the head of standard input (see client_run_input), all under umask 077, then
// runs `client` (which reads CREDENTIAL_FD_PATH) under the login's umask on the rest of standard
// input. A failure before the client writes credential_failure_mark(tag) and the reason to
// standard error; the client's own failure never does. The file is removed however the command
// ends, unless it is killed in the moments between mktemp and the removal.
std::string build_client_run_with_credential(std::string_view tag, std::string_view client);
// The standard input of that command: the content's size in bytes on a line, the content, then
// the statement, each exactly as given. The command copies the content a byte at a time, so it
// never takes a byte of the statement, and no process of the machine sees the content in its
// arguments.
SecretString client_run_input(std::string_view content, std::string_view statement);

// Removes this program's remote temporary files older than a day (what a run killed with the
// program left): credential files of client runs and, given a job, that job's files. Regular
// files of exactly those name forms owned by the user, directly in the temporary folder; one
// command; links are never followed.
std::string build_stale_temp_sweep_command(std::optional<std::int64_t> job_id = std::nullopt);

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
