/*
 * Builds one flat JSON object per record by copying its fields under fixed keys; the credential
 * form carries the secret's type but neither secret nor passphrase.
 */
#include "db/json_forms.hpp"

namespace zorva::db {

Json json_form(const Project& p) {
    Json j = Json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["color"] = p.color;
    j["created_at"] = p.created_at;
    return j;
}

Json json_form(const Vm& vm) {
    Json j = Json::object();
    j["id"] = vm.id;
    j["project_id"] = vm.project_id;
    j["name"] = vm.name;
    j["host"] = vm.host;
    j["port"] = vm.port;
    j["protocol"] = vm.protocol;
    j["tags"] = vm.tags;
    // Assigned even when no time is set, so the key is present for each machine.
    j["last_connected_at"] = nullable(vm.last_connected_at);
    return j;
}

Json json_form(const Credential& c) {
    Json j = Json::object();
    j["id"] = c.id;
    j["vm_id"] = c.vm_id;
    j["username"] = c.username;
    j["secret_type"] = c.secret_type;
    return j;
}

}  // namespace zorva::db
