// Command bodies of the remote side of the file browser: open and close a session, set its
// cancel flag, list and inspect remote paths, create folders, rename and change permissions.
// All run as runtime tasks (they wait on the network) and answer one value or one failure text:
// the SFTP client's failure text alone for a failed request of the browsing client.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "sftp/listing.hpp"
#include "sftp/records.hpp"
#include "sftp/session.hpp"

namespace zorva {
class EventSink;
class TaskGroup;
}  // namespace zorva
namespace zorva::db {
class Db;
}
namespace zorva::vault {
class VaultState;
}

namespace zorva::sftp {

// Resolves the machine and credential, connects (host-key check, events to `events`), opens the
// browsing client and registers the session; nothing is registered when any step fails. The
// connection's thread belongs to `tasks` (none: process_tasks()); `stop` ends the attempt.
TextResult<SftpOpenResult> sftp_open(std::shared_ptr<db::Db> db, vault::VaultState& vault,
                                     SftpSessions& sessions, std::shared_ptr<EventSink> events,
                                     std::int64_t vm_id, std::int64_t credential_id,
                                     std::stop_token stop = {}, TaskGroup* tasks = nullptr);
// Registers an already started session and answers its id and login folder; the seam under
// sftp_open.
SftpOpenResult register_session(SftpSessions& sessions, StartedSession started);
// Unregisters, sets the cancel flag and closes the browsing client without waiting; null always.
TextResult<void> sftp_close(SftpSessions& sessions, std::uint64_t session_id);
TextResult<void> sftp_set_cancel(SftpSessions& sessions, std::uint64_t session_id, bool cancelled);

// Ends early, failing with "the listing was stopped", on the command's stop or on the session's
// cancel flag set while it runs (a flag already set when it starts is left from an earlier
// transfer).
TextResult<RemoteListing> sftp_list(SftpSessions& sessions, std::uint64_t session_id,
                                    std::string path, std::stop_token stop = {});
TextResult<StatEntry> sftp_stat(SftpSessions& sessions, std::uint64_t session_id, std::string path);

// The name is trimmed of Unicode white space; the server chooses the new folder's mode.
TextResult<void> sftp_mkdir(SftpSessions& sessions, std::uint64_t session_id, std::string dir,
                            std::string name);
// Within one folder; the old name as given, the new one trimmed. A plain rename request, so an
// existing target is refused by the server, never replaced.
TextResult<void> sftp_rename(SftpSessions& sessions, std::uint64_t session_id, std::string dir,
                             std::string old_name, std::string new_name);
// Only the permission bits; a mode above 07777 is refused before the session is looked up.
TextResult<void> sftp_chmod(SftpSessions& sessions, std::uint64_t session_id, std::string path,
                            std::uint32_t mode);

}  // namespace zorva::sftp
