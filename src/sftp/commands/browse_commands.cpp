#include "sftp/commands/browse_commands.hpp"

#include <fmt/format.h>
#include <malloc.h>

#include "common/text.hpp"
#include "db/inventory.hpp"
#include "sftp/listing.hpp"
#include "sftp/paths.hpp"
#include "ssh/resolve.hpp"

namespace zorva::sftp {

namespace {
// Entries from which a listing's freed heap is handed back to the system at once.
constexpr std::size_t BIG_LISTING = 10000;
}  // namespace

TextResult<SftpOpenResult> sftp_open(std::shared_ptr<db::Db> db, vault::VaultState& vault,
                                     SftpSessions& sessions, std::shared_ptr<EventSink> events,
                                     std::int64_t vm_id, std::int64_t credential_id,
                                     std::stop_token stop, TaskGroup* tasks) {
    auto target = ssh::resolve_ssh_target(*db, vault, vm_id, credential_id);
    if (!target) return fail(target.error().text());
    ssh::ConnectContext ctx{db, std::move(events)};
    ctx.stop = std::move(stop);
    ctx.tasks = tasks;
    auto conn = ssh::connect_with_timeout(ctx, std::move(*target), SFTP_CHANNEL_WINDOW);
    if (!conn) return fail(conn.error().text());
    auto opener = channel_opener(*conn);
    auto started = start_session(std::move(*conn), std::move(opener));
    if (!started) return fail(started.error().text());
    auto result = register_session(sessions, std::move(*started));
    // Only a stamp for the inventory: a machine deleted meanwhile does not fail the session.
    (void)db::vm_touch_connected(*db, vm_id);
    return result;
}

SftpOpenResult register_session(SftpSessions& sessions, StartedSession started) {
    SftpOpenResult result;
    result.initial_path = std::move(started.initial_path);
    result.session_id = sessions.insert(std::move(started.entry));
    return result;
}

TextResult<void> sftp_close(SftpSessions& sessions, std::uint64_t session_id) {
    if (auto entry = sessions.remove(session_id)) {
        (*entry)->cancel.store(true, std::memory_order_relaxed);
        (*entry)->browser->close();
    }
    return {};
}

TextResult<void> sftp_set_cancel(SftpSessions& sessions, std::uint64_t session_id, bool cancelled) {
    auto entry = sessions.find(session_id);
    if (!entry) return fail(entry.error().text());
    (*entry)->cancel.store(cancelled, std::memory_order_relaxed);
    return {};
}

TextResult<RemoteListing> sftp_list(SftpSessions& sessions, std::uint64_t session_id,
                                    std::string path, std::stop_token stop) {
    auto entry = sessions.find(session_id);
    if (!entry) return fail(entry.error().text());
    // The page clears the cancel flag before a transfer or delete, not before a listing: a flag
    // left set by a cancelled transfer must not refuse every listing after it. So a listing
    // obeys a cancel that comes while it runs.
    auto& cancel = (*entry)->cancel;
    const SessionStop halt{cancel.load(std::memory_order_relaxed) ? nullptr : &cancel,
                           std::move(stop)};
    auto listed = list_remote_folder(*(*entry)->browser, path, halt);
    if (!listed) return fail(listed.error().text());
    // The server's batches and the sorting's copies of a big folder are freed by now, in a heap
    // of this command's thread that would otherwise keep them.
    if (listed->size() >= BIG_LISTING) ::malloc_trim(0);
    return std::move(*listed);
}

TextResult<StatEntry> sftp_stat(SftpSessions& sessions, std::uint64_t session_id,
                                std::string path) {
    auto entry = sessions.find(session_id);
    if (!entry) return fail(entry.error().text());
    auto details = stat_remote_path(*(*entry)->browser, path);
    if (!details) return fail(details.error().text());
    return std::move(*details);
}

TextResult<void> sftp_mkdir(SftpSessions& sessions, std::uint64_t session_id, std::string dir,
                            std::string name) {
    auto entry = sessions.find(session_id);
    if (!entry) return fail(entry.error().text());
    auto path = join_child_name(dir, trim(name));
    if (!path) return fail(path.error().text());
    if (auto r = (*entry)->browser->mkdir(*path); !r) return fail(r.error().text());
    return {};
}

TextResult<void> sftp_rename(SftpSessions& sessions, std::uint64_t session_id, std::string dir,
                             std::string old_name, std::string new_name) {
    auto entry = sessions.find(session_id);
    if (!entry) return fail(entry.error().text());
    auto from = join_child_name(dir, old_name);
    if (!from) return fail(from.error().text());
    auto to = join_child_name(dir, trim(new_name));
    if (!to) return fail(to.error().text());
    if (auto r = (*entry)->browser->rename(*from, *to); !r) return fail(r.error().text());
    return {};
}

TextResult<void> sftp_chmod(SftpSessions& sessions, std::uint64_t session_id, std::string path,
                            std::uint32_t mode) {
    // fmt's "{:#o}" would write "010000"; the text carries the "0o" form.
    if (mode > 07777)
        return fail(fmt::format(
            "0o{:o} has bits outside 0o7777 (owner/group/other rwx plus setuid/setgid/sticky)",
            mode));
    auto entry = sessions.find(session_id);
    if (!entry) return fail(entry.error().text());
    FileAttributes attrs;
    attrs.permissions = mode;
    if (auto r = (*entry)->browser->setstat(path, attrs); !r) return fail(r.error().text());
    return {};
}

}  // namespace zorva::sftp
