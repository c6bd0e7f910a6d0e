// The command bodies of the database operations: targets and logins (quick, store and vault
// only), the browse commands, the engine probe and the console. The browse and console bodies
// take their remote side through `Remote`, so tests can record what would run on a machine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/session_registry.hpp"
#include "db/records.hpp"
#include "dbops/client.hpp"
#include "dbops/engine.hpp"
#include "dbops/records.hpp"

namespace zorva::dbops {

inline constexpr std::uint32_t DEFAULT_ROW_LIMIT = 100;
inline constexpr std::uint32_t MAX_ROW_LIMIT = 1000;
inline constexpr std::uint32_t DESCRIBE_SAMPLE = 100;
inline constexpr const char* NO_TABLE_STRUCTURE_TEXT = "this engine has no table structure to show";

// Targets and logins.
TextResult<std::vector<db::DbTarget>> dbops_list_targets(db::Db& db, std::int64_t vm_id);
TextResult<db::DbTarget> dbops_create_target(db::Db& db, std::int64_t vm_id, std::string engine,
                                             std::string name, std::string host, std::uint16_t port,
                                             std::optional<std::int64_t> ssh_credential_id);
// Also closes the target's kept browse connection.
TextResult<void> dbops_delete_target(db::Db& db, KeptConnections& kept, std::int64_t id);
TextResult<std::vector<db::DbCredential>> dbops_list_credentials(db::Db& db,
                                                                 std::int64_t target_id);
TextResult<db::DbCredential> dbops_add_credential(db::Db& db, vault::VaultState& vault,
                                                  std::int64_t target_id,
                                                  std::optional<std::string> username,
                                                  std::optional<std::string> secret);
TextResult<void> dbops_delete_credential(db::Db& db, std::int64_t id);

// The vault locked: every kept browse connection ends now, and the calls on them, or still
// connecting with a secret read before the lock, fail with the vault's own "vault is locked".
void end_kept_on_vault_lock(KeptConnections& kept);
// An SSH credential deleted: the kept connections made with it end, and their calls fail with
// what a call that read it now meets ("not found: credential {id}").
void end_kept_of_credential(KeptConnections& kept, std::int64_t credential_id);

// How a browse call reaches its target: load the access, then connect. The real ones are made
// from the store, the vault, the event sink and the caller's stop.
struct Remote {
    std::function<DbopsResult<TargetAccess>(std::int64_t target_id)> load;
    std::function<TextResult<std::unique_ptr<RemoteExec>>(std::int64_t target_id,
                                                          const TargetAccess&)>
        connect;
};
// A connection of its own for each connect (the console's).
Remote real_remote(const ConnectDeps& deps);
// The target's kept connection (the browse commands).
Remote kept_remote(const ConnectDeps& deps, KeptConnections& kept);

std::uint32_t clamp_row_limit(std::optional<std::uint32_t> limit);

TextResult<std::vector<std::string>> dbops_list_databases(const Remote& remote,
                                                          std::int64_t target_id);
TextResult<std::string> dbops_detect_version(const Remote& remote, std::int64_t target_id);
TextResult<std::vector<std::string>> dbops_list_tables(const Remote& remote, std::int64_t target_id,
                                                       const std::string& database);
TextResult<TableDescription> dbops_describe_table(const Remote& remote, std::int64_t target_id,
                                                  const std::string& database,
                                                  const std::string& table);
TextResult<QueryResult> dbops_table_data(const Remote& remote, std::int64_t target_id,
                                         const std::string& database, const std::string& table,
                                         std::optional<std::uint32_t> limit);

// The probe: resolve, connect, run the script, read it; deps.stop ends the attempt and the run.
TextResult<std::vector<DetectedEngine>> dbops_probe_engines(const ConnectDeps& deps,
                                                            std::int64_t vm_id,
                                                            std::int64_t ssh_credential_id);

// One open console: the access as loaded at open time and the way to its machine. Shared by the
// registry and every running statement; the last share closes the connection and wipes the
// password.
struct DbConsoleSession {
    TargetAccess access;
    std::unique_ptr<RemoteExec> exec;
};

class ConsoleSessions : public SessionRegistry<std::shared_ptr<DbConsoleSession>> {};

TextResult<std::uint64_t> dbops_console_open(ConsoleSessions& sessions, const Remote& remote,
                                             std::int64_t target_id);
// The statement's client run ends at stop (closing the console does not end it).
TextResult<QueryResult> dbops_console_query(ConsoleSessions& sessions, std::uint64_t session_id,
                                            const std::optional<std::string>& database,
                                            const std::string& sql, std::stop_token stop = {});
TextResult<void> dbops_console_close(ConsoleSessions& sessions, std::uint64_t session_id);

}  // namespace zorva::dbops
