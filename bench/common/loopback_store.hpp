// The store the database benchmarks connect through: a fresh store file, an unlocked vault, one
// project with the loopback machine and the key login of the test user on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "db/db.hpp"
#include "db/inventory.hpp"
#include "vault/secrets.hpp"
#include "vault/vault_state.hpp"

namespace zorva::bench {

struct LoopbackStore {
    std::shared_ptr<db::Db> store;
    std::unique_ptr<vault::VaultState> vault;
    std::int64_t vm_id = 0;
    std::int64_t credential_id = 0;
};

// Empties `dir` first; prints the failure and answers nothing when a step fails.
inline std::optional<LoopbackStore> open_loopback_store(const std::filesystem::path& dir,
                                                        const std::string& sshd_port,
                                                        const std::string& user,
                                                        const std::string& key_path) {
    std::stringstream key;
    key << std::ifstream(key_path).rdbuf();
    std::filesystem::remove_all(dir);
    auto opened = db::Db::open(dir / "zorva.db");
    if (!opened) return std::fprintf(stderr, "%s\n", opened.error().text().c_str()), std::nullopt;
    LoopbackStore s;
    s.store = std::make_shared<db::Db>(std::move(*opened));
    s.vault = std::make_unique<vault::VaultState>();
    (void)s.vault->set_key(vault::DataKey::random());
    auto project = db::project_insert(*s.store, "bench", "#000000");
    auto vm = db::vm_insert(*s.store, project->id, "loopback", "127.0.0.1",
                            static_cast<std::uint16_t>(std::stoi(sshd_port)), "ssh", {});
    if (!vm) return std::fprintf(stderr, "%s\n", vm.error().text().c_str()), std::nullopt;
    auto cred = vault::store_credential(*s.store, *s.vault, vm->id, user, key.str(), "ssh_key",
                                        std::nullopt);
    if (!cred) return std::fprintf(stderr, "%s\n", cred.error().text().c_str()), std::nullopt;
    s.vm_id = vm->id;
    s.credential_id = cred->id;
    return s;
}

}  // namespace zorva::bench
