#include "dbops/builders.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/text.hpp"

namespace zorva::dbops {

namespace {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        auto hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string q(std::string_view v) {
    return shell_quote(v);
}

std::string user_of(const TargetAccess& a, std::string_view fallback) {
    return q(a.user ? std::string_view(*a.user) : fallback);
}

std::string pgpassfile_prefix(const OptText& file) {
    return file ? "PGPASSFILE=" + q(*file) + " " : std::string();
}
std::string mysql_defaults_arg(const OptText& file) {
    return file ? " --defaults-extra-file=" + q(*file) : std::string();
}
std::string redis_auth_prefix(const OptText& file) {
    return file ? "REDISCLI_AUTH=$(cat " + q(*file) + ") " : std::string();
}
std::string mongo_auth_args(const TargetAccess& a) {
    return a.user ? " -u " + q(*a.user) + " --authenticationDatabase admin" : std::string();
}
// A database name is the last word and follows "--", so a name that begins with "-" is never
// read as an option by the MySQL tools.
std::string mysql_db_arg(const OptText& database) {
    return database ? " -- " + q(*database) : std::string();
}
std::string mysql_head(std::string_view program, const TargetAccess& a, const OptText& file) {
    return fmt::format("{}{} -h {} -P {} -u {} --default-character-set=utf8mb4", program,
                       mysql_defaults_arg(file), q(a.host), a.port, user_of(a, MYSQL_DEFAULT_USER));
}
// A text value cannot hold a zero byte, so fields and records stay apart whatever they hold;
// NULL is printed as NULL, as the MySQL client does, so it differs from the empty text.
constexpr const char* PSQL_QUERY_FORM =
    " -P null=NULL --field-separator-zero --record-separator-zero";
// The database travels in PGDATABASE, which libpq takes as a name only: psql and pg_dump read a
// -d value holding "=" or a URI as connection settings ("hostaddr=... dbname=..." would send the
// password file's password elsewhere). -w: a client that needs a password it was not given
// fails at once instead of asking for one (the prompt would end up in the error text).
std::string pg_database_prefix(std::string_view database) {
    return "PGDATABASE=" + q(database) + " ";
}
// Without it the client takes its encoding from the locale, and with none it asks for no
// conversion: a database in another encoding would send its own bytes.
constexpr std::string_view PG_UTF8_PREFIX = "PGCLIENTENCODING=UTF8 ";
std::string psql_command(const TargetAccess& a, const OptText& file, const OptText& database,
                         std::string_view tail) {
    return fmt::format(
        "{}{}{}psql -h {} -p {} -U {} -w -X --set ON_ERROR_STOP=1{}", pgpassfile_prefix(file),
        PG_UTF8_PREFIX,
        pg_database_prefix(database ? std::string_view(*database) : PG_DEFAULT_DATABASE), q(a.host),
        a.port, user_of(a, PG_DEFAULT_USER), tail);
}

}  // namespace

std::string mysql_ident_quote(std::string_view value) {
    return replace_all(value, "`", "``");
}

std::string pg_ident_quote(std::string_view value) {
    return "\"" + replace_all(value, "\"", "\"\"") + "\"";
}

std::string pg_literal_quote(std::string_view value) {
    return replace_all(value, "'", "''");
}

std::string js_string_escape(std::string_view value) {
    std::string out = replace_all(value, "\\", "\\\\");
    out = replace_all(out, "'", "\\'");
    out = replace_all(out, "\n", "\\n");
    out = replace_all(out, "\r", "\\r");
    out = replace_all(out, "\u2028", "\\u2028");
    return replace_all(out, "\u2029", "\\u2029");
}

std::string pgpass_escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == ':' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::pair<std::string, std::string> split_pg_table(std::string_view table) {
    auto dot = table.find('.');
    if (dot == std::string_view::npos) return {"public", std::string(table)};
    return {std::string(table.substr(0, dot)), std::string(table.substr(dot + 1))};
}

OptText mongo_database_refusal(std::string_view database) {
    if (database.starts_with('-')) return "a MongoDB database name must not begin with \"-\"";
    // Such a word is an address to the shell ("host:port/db", "mongodb://..."); MongoDB allows
    // none of these characters but ":" in a database name anyway.
    if (database.find_first_of("/\\. \"$:") != std::string_view::npos)
        return "a MongoDB database name must not contain / \\ . \" $ : or blanks";
    return std::nullopt;
}

std::string build_dump_command(DbEngine engine, const TargetAccess& a, const OptText& file,
                               const OptText& database) {
    switch (engine) {
        case DbEngine::Mysql:
            return mysql_head("mysqldump", a, file) +
                   " --no-tablespaces --single-transaction --routines --triggers" +
                   (database ? mysql_db_arg(database) : std::string(" --all-databases"));
        case DbEngine::Postgres:
            if (database)
                return fmt::format("{}{}{}pg_dump -h {} -p {} -U {} -w --format=plain",
                                   pgpassfile_prefix(file), PG_UTF8_PREFIX,
                                   pg_database_prefix(*database), q(a.host), a.port,
                                   user_of(a, PG_DEFAULT_USER));
            return fmt::format("{}{}pg_dumpall -h {} -p {} -U {} -w", pgpassfile_prefix(file),
                               PG_UTF8_PREFIX, q(a.host), a.port, user_of(a, PG_DEFAULT_USER));
        case DbEngine::Mongodb:
            return fmt::format("mongodump --host {} --port {} --archive --gzip{}{}", q(a.host),
                               a.port, mongo_auth_args(a),
                               database ? " --db=" + q(*database) : std::string());
        case DbEngine::Redis:
            return fmt::format("{}redis-cli -h {} -p {} --rdb -", redis_auth_prefix(file),
                               q(a.host), a.port);
    }
    return {};
}

std::string build_dump_to_file_command(DbEngine engine, const TargetAccess& access,
                                       const OptText& file, const OptText& database,
                                       std::string_view tmp) {
    return build_dump_command(engine, access, file, database) + " > " + q(tmp);
}

std::string build_client_command(DbEngine engine, const TargetAccess& a, const OptText& file,
                                 const OptText& database, bool no_header) {
    switch (engine) {
        case DbEngine::Mysql:
            // Without --raw the client escapes tab, line feed, backslash and NUL inside values,
            // so a value never reads as a field or line boundary.
            return mysql_head("mysql", a, file) + " --batch" + (no_header ? " -N" : "") +
                   mysql_db_arg(database);
        case DbEngine::Postgres:
            return psql_command(a, file, database, std::string(" -A -t") + PSQL_QUERY_FORM);
        case DbEngine::Mongodb:
            return fmt::format("mongosh --host {} --port {} --quiet{}{}", q(a.host), a.port,
                               mongo_auth_args(a), database ? " " + q(*database) : std::string());
        case DbEngine::Redis:
            return fmt::format("{}redis-cli -h {} -p {} --no-raw", redis_auth_prefix(file),
                               q(a.host), a.port);
    }
    return {};
}

std::string build_client_command_with_headers(DbEngine engine, const TargetAccess& a,
                                              const OptText& file, const OptText& database) {
    if (engine == DbEngine::Postgres)
        return psql_command(a, file, database, std::string(" -A") + PSQL_QUERY_FORM);
    return build_client_command(engine, a, file, database, false);
}

std::string build_checked_gunzip_pipe(std::string_view client) {
    // dash has no pipefail: gunzip's status comes back through fd 3 while the client's output
    // keeps the real standard output (fd 4); the client's failure is reported first.
    return fmt::format(
        "{{ s=$({{ {{ gunzip -c 3>&- 4>&-; echo $? >&3; }} | {} >&4 3>&- 4>&-; }} 3>&1); }} "
        "4>&1; c=$?; [ \"$c\" = 0 ] || exit \"$c\"; [ \"$s\" = 0 ] || exit \"$s\"",
        client);
}

// A dump from elsewhere may hold the client's shell escapes ("\\!", "system"). The client that
// knows how refuses them: MariaDB's sandbox mode, MySQL 8.0.40's system-command switch; its own
// help, read on the machine just before, says which one it knows (an unknown option would fail
// the restore). $z stays empty for a client that knows neither.
constexpr std::string_view MYSQL_NO_SHELL_ESCAPES =
    "z=; case \"$(mysql --help 2>/dev/null </dev/null)\" in *--sandbox*) z=--sandbox ;; "
    "*--system-command*) z=--system-command=OFF ;; esac; ";

std::string build_restore_command(DbEngine engine, const TargetAccess& a, const OptText& file,
                                  const OptText& database, bool gzipped) {
    auto piped = [&](std::string client) {
        return gzipped ? build_checked_gunzip_pipe(client) : client;
    };
    switch (engine) {
        case DbEngine::Mysql:
            return std::string(MYSQL_NO_SHELL_ESCAPES) +
                   piped(mysql_head("mysql", a, file) + " $z" + mysql_db_arg(database));
        case DbEngine::Postgres:
            return piped(psql_command(a, file, database, ""));
        case DbEngine::Mongodb:
            return fmt::format("mongorestore --host {} --port {} --archive{}{}", q(a.host), a.port,
                               gzipped ? " --gzip" : "",
                               database ? " --nsInclude=" + q(*database + ".*") : std::string());
        case DbEngine::Redis:
            return piped(fmt::format("{}redis-cli -h {} -p {} --pipe", redis_auth_prefix(file),
                                     q(a.host), a.port));
    }
    return {};
}

std::string build_write_file_command(std::string_view path) {
    return "umask 077 && cat > " + q(path);
}
std::string build_remove_command(std::string_view path) {
    return "rm -f -- " + q(path);
}
std::string build_gzip_stream_command(std::string_view path) {
    return "gzip -c -- " + q(path);
}

namespace {

// Sets d to the physical path of the temporary folder (${TMPDIR:-/tmp}) and u to the user's id,
// or ends the command with the mark and the reason when the folder cannot be entered or when
// another user could change it: it or a folder above it is owned by someone other than the user
// or root, or is writable by group or others without the sticky bit. In such a folder another
// user could rename a file of ours away and put their own in its place. One `id` and one `find`
// for all the folders.
std::string temp_folder_step(std::string_view mark = CREDENTIAL_FAILURE_MARK) {
    return fmt::format(
        "t=${{TMPDIR:-/tmp}}; d=$(cd -P -- \"$t\" >/dev/null 2>&1 && pwd -P) || {{ "
        "printf '{mark}the temporary folder %s on the machine cannot be opened\n' \"$t\" >&2; "
        "exit 1; }}; u=$(id -u) && p=$d && set -- \"$p\" && while [ \"$p\" != / ]; do "
        "p=${{p%/*}}; p=${{p:-/}}; set -- \"$@\" \"$p\"; done && [ -z \"$(find \"$@\" "
        "-maxdepth 0 \\( ! -user \"$u\" ! -user 0 -o \\( -perm -020 -o -perm -002 \\) ! -perm "
        "-1000 \\) -print 2>&1)\" ] || {{ printf '{mark}the temporary folder %s on the machine "
        "can be changed by another user; set TMPDIR to a private folder\n' \"$t\" >&2; exit 1; "
        "}}; ",
        fmt::arg("mark", mark));
}

// mktemp of a private file named `name` and ten random characters in the folder d.
std::string mktemp_in_folder(std::string_view name) {
    return "umask 077 && mktemp \"$d\"/" + q(std::string(name) + "XXXXXXXXXX");
}

}  // namespace

std::string build_job_mktemp_command(std::int64_t job_id) {
    return temp_folder_step() + mktemp_in_folder(fmt::format("zorva-job{}-", job_id));
}

namespace {

// Ten '?', one for each X of the mktemp templates (written out, a run of them reads as a
// trigraph to the compiler).
const std::string MKTEMP_RANDOM_GLOB(10, '?');

std::string credential_name_prefix(std::string_view tag) {
    return fmt::format("zorva-cred-{}-", tag);
}

}  // namespace

std::string build_credential_mktemp_command(std::string_view tag) {
    return temp_folder_step() + mktemp_in_folder(credential_name_prefix(tag));
}

std::string build_credential_remove_command(std::string_view tag) {
    return temp_folder_step() + "rm -f -- \"$d\"/" + q(credential_name_prefix(tag)) +
           MKTEMP_RANDOM_GLOB;
}

// The file (a shell word) is opened on descriptor 7 by a redirection on a group around the rest
// of the command, never by `exec`: ksh93 and mksh mark a descriptor above 2 that `exec` opened
// close-on-exec, so their client would not get it. Inside the group the name is removed first;
// /dev/fd/7 then reopens the same file for whoever reads it, as a regular file with the owner's
// rights, which is what libpq asks of a password file. `command` ends the shell with its own
// status, so only a failed redirection reaches the text after the group.
std::string build_with_open_credential(std::string_view path, std::string_view command) {
    constexpr std::string_view failed =
        "{ echo 'could not open the credential file' >&2; exit 1; }";
    return fmt::format(
        "{{ rm -f -- {path} && [ -r {fd} ] || {failed}; {command}; exit; }} 7<{path} "
        "|| {failed}",
        fmt::arg("path", q(path)), fmt::arg("fd", CREDENTIAL_FD_PATH), fmt::arg("failed", failed),
        fmt::arg("command", command));
}

std::string credential_failure_mark(std::string_view tag) {
    return fmt::format("zorva-credential-file-{}: ", tag);
}

std::string build_client_run_with_credential(std::string_view tag, std::string_view client) {
    // Everything up to the client runs under umask 077 (the login's comes back for the client's
    // own files), and the file is opened once, read-write, right after mktemp made it in a folder
    // no other user may change: it is never reached again by its name. dd copies the content's
    // bytes to the descriptor, one read a byte, so it never takes a byte of the statement after
    // it; no process sees the content in its arguments (a shell's printf may be a program of its
    // own, as mksh's is). The traps remove the file when the shell is told to end before the
    // group removed it; a KILL (a stopped exec) runs none, and the caller removes it then.
    return fmt::format(
        "o=$(umask); umask 077; {folder}"
        "f=$({mktemp} 2>&1) || {{ printf '{mark}%s\n' \"$f\" >&2; exit 1; }}; "
        "trap 'rm -f -- \"$f\"' EXIT; trap 'exit 129' HUP; trap 'exit 130' INT; "
        "trap 'exit 141' PIPE; trap 'exit 143' TERM; "
        "{{ rm -f -- \"$f\" && IFS= read -r n && {{ e=$(dd bs=1 count=\"$n\" 2>&1 >&7) || {{ "
        "printf '%s\n' \"$e\" >&2; false; }}; }} && s=$(wc -c <{fd}) && [ $s -eq \"$n\" ] || {{ "
        "printf '{mark}could not write %s\n' \"$f\" >&2; exit 1; }}; umask \"$o\"; {client}; "
        "exit; }} 7<>\"$f\" || {{ "
        "printf '{mark}could not open %s\n' \"$f\" >&2; exit 1; }}",
        fmt::arg("folder", temp_folder_step(credential_failure_mark(tag))),
        fmt::arg("mktemp", mktemp_in_folder(credential_name_prefix(tag))),
        fmt::arg("mark", credential_failure_mark(tag)), fmt::arg("fd", CREDENTIAL_FD_PATH),
        fmt::arg("client", client));
}

SecretString client_run_input(std::string_view content, std::string_view statement) {
    SecretString out;
    out.append(fmt::format("{}\n", content.size()));
    out.append(content);
    out.append(statement);
    return out;
}

std::string build_stale_temp_sweep_command(std::optional<std::int64_t> job_id) {
    std::string names =
        "-name " +
        q(credential_name_prefix(std::string(CREDENTIAL_TAG_LENGTH, '?')) + MKTEMP_RANDOM_GLOB);
    if (job_id)
        names =
            fmt::format("\\( {} -o -name 'zorva-job{}-{}' \\)", names, *job_id, MKTEMP_RANDOM_GLOB);
    return temp_folder_step() + fmt::format(
                                    "find \"$d/\" -maxdepth 1 -type f -user \"$u\" {} -mmin +1440 "
                                    "-exec rm -f -- {{}} +",
                                    names);
}

OptText build_table_data_statement(DbEngine engine, std::string_view database,
                                   std::string_view table, std::uint32_t limit) {
    switch (engine) {
        case DbEngine::Mysql:
            return fmt::format("SELECT * FROM `{}`.`{}` LIMIT {};", mysql_ident_quote(database),
                               mysql_ident_quote(table), limit);
        case DbEngine::Postgres: {
            auto [schema, name] = split_pg_table(table);
            return fmt::format("SELECT * FROM {}.{} LIMIT {};", pg_ident_quote(schema),
                               pg_ident_quote(name), limit);
        }
        case DbEngine::Mongodb:
            return build_mongo_find_statement(database, table, limit);
        case DbEngine::Redis:
            return std::nullopt;
    }
    return std::nullopt;
}

OptText build_list_tables_statement(DbEngine engine, std::string_view database) {
    switch (engine) {
        case DbEngine::Mysql:
            return fmt::format("SHOW TABLES FROM `{}`;", mysql_ident_quote(database));
        case DbEngine::Postgres:
            return std::string(PG_LIST_TABLES_STATEMENT);
        case DbEngine::Mongodb:
            return fmt::format("db.getSiblingDB('{}').getCollectionNames().forEach(print)",
                               js_string_escape(database));
        case DbEngine::Redis:
            return std::nullopt;
    }
    return std::nullopt;
}

OptText build_describe_statement(DbEngine engine, std::string_view database,
                                 std::string_view table) {
    switch (engine) {
        case DbEngine::Mysql:
            return fmt::format("SHOW COLUMNS FROM `{}`.`{}`;", mysql_ident_quote(database),
                               mysql_ident_quote(table));
        case DbEngine::Postgres: {
            auto [schema, name] = split_pg_table(table);
            return fmt::format(
                "SELECT column_name, data_type, is_nullable FROM information_schema.columns "
                "WHERE table_schema = '{}' AND table_name = '{}' ORDER BY ordinal_position;",
                pg_literal_quote(schema), pg_literal_quote(name));
        }
        case DbEngine::Mongodb:
        case DbEngine::Redis:
            return std::nullopt;
    }
    return std::nullopt;
}

std::string build_mongo_find_statement(std::string_view database, std::string_view collection,
                                       std::uint32_t limit) {
    return fmt::format("db.getSiblingDB('{}').getCollection('{}').find().limit({}).forEach({})",
                       js_string_escape(database), js_string_escape(collection), limit,
                       MONGO_DOCUMENT_PRINTER);
}

std::optional<SecretString> credential_file_content(DbEngine engine, const TargetAccess& a,
                                                    std::string_view password) {
    SecretString out;
    switch (engine) {
        case DbEngine::Mysql:
            // Quoted and escaped: the option-file reader cuts an unquoted value at "#", strips
            // blanks at its ends and reads backslash escapes.
            out.append("[client]\npassword=\"");
            for (char c : password) {
                if (c == '\\' || c == '"') out.append("\\");
                out.append(std::string_view(&c, 1));
            }
            out.append("\"\n");
            return out;
        case DbEngine::Postgres: {
            out.append(pgpass_escape(a.host));
            out.append(fmt::format(":{}:*:", a.port));
            out.append(pgpass_escape(a.user ? std::string_view(*a.user) : PG_DEFAULT_USER));
            out.append(":");
            for (char c : password) {
                if (c == ':' || c == '\\') out.append("\\");
                out.append(std::string_view(&c, 1));
            }
            out.append("\n");
            return out;
        }
        case DbEngine::Mongodb:
            return std::nullopt;
        case DbEngine::Redis:
            out.append(password);
            return out;
    }
    return std::nullopt;
}

}  // namespace zorva::dbops
