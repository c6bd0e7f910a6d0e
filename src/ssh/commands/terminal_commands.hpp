// Command bodies of the terminal: open a session on a machine, and send keystrokes, size changes
// and the close to a running one. ssh_connect runs as a runtime task (it waits on the network);
// the other three only queue and run on the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "common/error.hpp"
#include "ssh/ssh_sessions.hpp"

namespace zorva {
class EventSink;
}
namespace zorva::db {
class Db;
}
namespace zorva::vault {
class VaultState;
}

namespace zorva::ssh {

inline constexpr const char* INVALID_INPUT_TEXT = "terminal input was not valid base64";

// Opens a terminal on the machine with the credential: its own connection, a pseudo-terminal
// of cols x rows (each at least 2) and the shell; answers the new session id once the pump runs.
// Output and the end arrive as "ssh-output" and "ssh-exit" events, possibly before the answer.
// stop ends the attempt; the connection's thread is a task of `tasks` (none: process_tasks()).
TextResult<std::uint64_t> ssh_connect(std::shared_ptr<db::Db> db, vault::VaultState& vault,
                                      std::shared_ptr<SshSessions> sessions,
                                      std::shared_ptr<EventSink> events, std::int64_t vm_id,
                                      std::int64_t credential_id, std::uint32_t cols,
                                      std::uint32_t rows, std::stop_token stop = {},
                                      TaskGroup* tasks = nullptr);

// data: the typed bytes in canonical standard Base64; an empty text queues an empty write.
TextResult<void> ssh_send_data(SshSessions& sessions, std::uint64_t session_id, std::string data);
// Sizes below 2 cells are raised to 2.
TextResult<void> ssh_resize(SshSessions& sessions, std::uint64_t session_id, std::uint32_t cols,
                            std::uint32_t rows);
// Asks the pump to end the session and removes the entry whatever the send answered.
TextResult<void> ssh_disconnect(SshSessions& sessions, std::uint64_t session_id);

}  // namespace zorva::ssh
