/*
 * Opens terminals and feeds the running ones through the session registry. Opening resolves the
 * target, connects and passes the connection to open_terminal, and each step runs only if the one
 * before it succeeded. The other calls wrap their argument in a TerminalInput and send it under
 * the session id. Errors from the layers below are passed on as plain text.
 */
#include "ssh/commands/terminal_commands.hpp"

#include "common/base64.hpp"
#include "db/inventory.hpp"
#include "ssh/connection.hpp"
#include "ssh/resolve.hpp"
#include "ssh/terminal.hpp"

namespace zorva::ssh {

TextResult<std::uint64_t> ssh_connect(std::shared_ptr<db::Db> db, vault::VaultState& vault,
                                      std::shared_ptr<SshSessions> sessions,
                                      std::shared_ptr<EventSink> events, std::int64_t vm_id,
                                      std::int64_t credential_id, std::uint32_t cols,
                                      std::uint32_t rows, std::stop_token stop, TaskGroup* tasks) {
    auto target = resolve_ssh_target(*db, vault, vm_id, credential_id);
    if (!target) return fail(target.error().text());
    cols = terminal_cells(cols);
    rows = terminal_cells(rows);
    // Both pointers are copied, not moved: db is needed again for the stamp and events for
    // open_terminal.
    ConnectContext ctx{db, events};
    ctx.stop = std::move(stop);
    ctx.tasks = tasks;
    auto conn = connect_with_timeout(ctx, std::move(*target), WINDOW_INTERACTIVE);
    if (!conn) return fail(conn.error().text());
    auto id = open_terminal(std::move(*conn), cols, rows, std::move(sessions), std::move(events));
    if (!id) return fail(id.error().text());
    // Only a stamp for the inventory: a machine deleted meanwhile does not fail the session.
    (void)db::vm_touch_connected(*db, vm_id);
    return *id;
}

TextResult<void> ssh_send_data(SshSessions& sessions, std::uint64_t session_id, std::string data) {
    // Decoded before the registry is consulted, so bad input fails the same for any id.
    auto bytes = base64_decode(data);
    if (!bytes) return fail(std::string(INVALID_INPUT_TEXT));
    if (auto r = sessions.send(session_id, {TerminalInput::Data{std::move(*bytes)}}); !r)
        return fail(r.error().text());
    return {};
}

TextResult<void> ssh_resize(SshSessions& sessions, std::uint64_t session_id, std::uint32_t cols,
                            std::uint32_t rows) {
    // A size of 0 x 40 is queued as 2 x 40.
    TerminalInput input{TerminalInput::Resize{terminal_cells(cols), terminal_cells(rows)}};
    if (auto r = sessions.send(session_id, std::move(input)); !r) return fail(r.error().text());
    return {};
}

TextResult<void> ssh_disconnect(SshSessions& sessions, std::uint64_t session_id) {
    // Queued before the entry is removed, because send finds the session by its id. The result is
    // kept so that a failed send is reported only after the removal.
    auto sent = sessions.send(session_id, {TerminalInput::Close{}});
    sessions.remove(session_id);
    if (!sent) return fail(sent.error().text());
    return {};
}

}  // namespace zorva::ssh
