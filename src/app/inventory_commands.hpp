// The inventory commands: projects, machines, credential summaries and forgetting a host key,
// plus `ping`. Plain functions over the store with their own input checks; they run on the UI
// thread and take the store's lock only inside each store operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "db/db.hpp"
#include "db/records.hpp"

namespace zorva::app {

inline constexpr const char* PROJECT_NAME_EMPTY = "project name must not be empty";
inline constexpr const char* VM_NAME_HOST_EMPTY = "vm name and host must not be empty";
inline constexpr const char* PORT_OUT_OF_RANGE = "port must be between 1 and 65535";
inline constexpr const char* PROJECT_GONE = "that project no longer exists";

TextResult<std::string> ping();

TextResult<std::vector<db::Project>> list_projects(db::Db& db);
TextResult<db::Project> create_project(db::Db& db, std::string name, std::string color);
TextResult<db::Project> update_project(db::Db& db, std::int64_t id, std::string name,
                                       std::string color);
TextResult<void> delete_project(db::Db& db, std::int64_t id);

TextResult<std::vector<db::Vm>> list_vms(db::Db& db, std::int64_t project_id);
TextResult<db::Vm> create_vm(db::Db& db, std::int64_t project_id, std::string name,
                             std::string host, std::uint16_t port, std::string protocol,
                             std::vector<std::string> tags);
TextResult<db::Vm> update_vm(db::Db& db, std::int64_t id, std::string name, std::string host,
                             std::uint16_t port, std::vector<std::string> tags,
                             std::int64_t project_id);
TextResult<void> delete_vm(db::Db& db, std::int64_t id);

TextResult<std::vector<db::Credential>> list_credentials(db::Db& db, std::int64_t vm_id);
TextResult<void> delete_credential(db::Db& db, std::int64_t id);
TextResult<void> forget_host_key(db::Db& db, std::int64_t vm_id);

}  // namespace zorva::app
