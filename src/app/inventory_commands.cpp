/*
 * Checks the page's input for projects, machines, credentials and host keys and passes it on to
 * the store. Names and hosts are trimmed, and empty ones refused, before the store is called, so a
 * refused request changes nothing. What the store answers goes through as_text, which turns
 * success and failure alike into a TextResult. The functions share no state beyond the db they are
 * given.
 */
#include "app/inventory_commands.hpp"

#include "common/text.hpp"
#include "db/inventory.hpp"

namespace zorva::app {

namespace {
// A store failure reaches the page as its display text, unchanged.
template <class T>
TextResult<T> as_text(db::DbResult<T>&& r) {
    if (!r) return fail(r.error().text());
    // A void result has no value to move out, so success is an empty TextResult; the other branch
    // would not compile for void and is discarded.
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*r);
    }
}
}  // namespace

TextResult<std::string> ping() {
    return std::string("pong");
}

TextResult<std::vector<db::Project>> list_projects(db::Db& db) {
    return as_text(db::projects_all(db));
}

TextResult<db::Project> create_project(db::Db& db, std::string name, std::string color) {
    auto trimmed = trim(name);
    // A name of blanks alone is empty after trimming and is refused; any other is passed on
    // trimmed, while color goes on as sent.
    if (trimmed.empty()) return fail(std::string(PROJECT_NAME_EMPTY));
    return as_text(db::project_insert(db, trimmed, color));
}

TextResult<db::Project> update_project(db::Db& db, std::int64_t id, std::string name,
                                       std::string color) {
    auto trimmed = trim(name);
    if (trimmed.empty()) return fail(std::string(PROJECT_NAME_EMPTY));
    return as_text(db::project_update(db, id, trimmed, color));
}

TextResult<void> delete_project(db::Db& db, std::int64_t id) {
    return as_text(db::project_delete(db, id));
}

TextResult<std::vector<db::Vm>> list_vms(db::Db& db, std::int64_t project_id) {
    return as_text(db::vms_for_project(db, project_id));
}

TextResult<db::Vm> create_vm(db::Db& db, std::int64_t project_id, std::string name,
                             std::string host, std::uint16_t port, std::string protocol,
                             std::vector<std::string> tags) {
    auto trimmed_name = trim(name);
    auto trimmed_host = trim(host);
    if (trimmed_name.empty() || trimmed_host.empty()) return fail(std::string(VM_NAME_HOST_EMPTY));
    // The type already caps port at 65535, so 0 is the one value left to refuse.
    if (port == 0) return fail(std::string(PORT_OUT_OF_RANGE));
    // The project's existence and the protocol's name are the schema's to refuse.
    return as_text(db::vm_insert(db, project_id, trimmed_name, trimmed_host, port, protocol, tags));
}

TextResult<db::Vm> update_vm(db::Db& db, std::int64_t id, std::string name, std::string host,
                             std::uint16_t port, std::vector<std::string> tags,
                             std::int64_t project_id) {
    auto trimmed_name = trim(name);
    auto trimmed_host = trim(host);
    if (trimmed_name.empty() || trimmed_host.empty()) return fail(std::string(VM_NAME_HOST_EMPTY));
    if (port == 0) return fail(std::string(PORT_OUT_OF_RANGE));
    // A failed lookup and a missing project are told apart: the first gives the store's text, the
    // second PROJECT_GONE.
    auto exists = db::project_exists(db, project_id);
    if (!exists) return fail(exists.error().text());
    if (!*exists) return fail(std::string(PROJECT_GONE));
    return as_text(db::vm_update(db, id, trimmed_name, trimmed_host, port, tags, project_id));
}

TextResult<void> delete_vm(db::Db& db, std::int64_t id) {
    return as_text(db::vm_delete(db, id));
}

TextResult<std::vector<db::Credential>> list_credentials(db::Db& db, std::int64_t vm_id) {
    return as_text(db::credentials_for_vm(db, vm_id));
}

TextResult<void> delete_credential(db::Db& db, std::int64_t id) {
    return as_text(db::credential_delete(db, id));
}

TextResult<void> forget_host_key(db::Db& db, std::int64_t vm_id) {
    // Host keys are deleted by host and port, not by machine id, so the machine is read first to
    // learn both.
    auto vm = db::vm_get(db, vm_id);
    if (!vm) return fail(vm.error().text());
    return as_text(db::known_host_delete(db, vm->host, vm->port));
}

}  // namespace zorva::app
