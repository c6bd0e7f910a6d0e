// Store operations on projects, machines, SSH credentials, trusted host keys and settings.
// Each takes the store's lock for its own statements; any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.hpp"
#include "db/records.hpp"

namespace zorva::db {

// Settings
DbResult<std::optional<std::string>> setting_get(Db& db, std::string_view key);
DbResult<void> setting_upsert(Db& db, std::string_view key, std::string_view value);

// Trusted host keys (trust on first use); entries outlive the machines.
DbResult<std::optional<KnownHost>> known_host_get(Db& db, std::string_view host,
                                                  std::uint16_t port);
DbResult<void> known_host_upsert(Db& db, std::string_view host, std::uint16_t port,
                                 std::string_view key_type, std::string_view key_data);
DbResult<void> known_host_delete(Db& db, std::string_view host, std::uint16_t port);

// Projects
DbResult<std::vector<Project>> projects_all(Db& db);
DbResult<Project> project_insert(Db& db, std::string_view name, std::string_view color);
DbResult<Project> project_update(Db& db, std::int64_t id, std::string_view name,
                                 std::string_view color);
DbResult<void> project_delete(Db& db, std::int64_t id);
DbResult<bool> project_exists(Db& db, std::int64_t id);

// Machines
DbResult<Vm> vm_get(Db& db, std::int64_t id);
DbResult<std::vector<Vm>> vms_for_project(Db& db, std::int64_t project_id);
DbResult<Vm> vm_insert(Db& db, std::int64_t project_id, std::string_view name,
                       std::string_view host, std::uint16_t port, std::string_view protocol,
                       const std::vector<std::string>& tags);
DbResult<Vm> vm_update(Db& db, std::int64_t id, std::string_view name, std::string_view host,
                       std::uint16_t port, const std::vector<std::string>& tags,
                       std::int64_t project_id);
DbResult<void> vm_delete(Db& db, std::int64_t id);
DbResult<void> vm_touch_connected(Db& db, std::int64_t id);

// SSH credentials (secrets arrive already encrypted by the vault)
DbResult<StoredCredential> credential_get_stored(Db& db, std::int64_t id);
DbResult<std::vector<Credential>> credentials_for_vm(Db& db, std::int64_t vm_id);
DbResult<Credential> credential_insert(Db& db, std::int64_t vm_id, std::string_view username,
                                       const Bytes& encrypted_secret, std::string_view secret_type,
                                       const std::optional<Bytes>& encrypted_passphrase);
DbResult<void> credential_delete(Db& db, std::int64_t id);
DbResult<std::vector<StoredCredential>> credentials_all_stored(Db& db);

}  // namespace zorva::db
