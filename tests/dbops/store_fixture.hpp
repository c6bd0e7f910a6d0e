// A store in memory with one project, one machine with an SSH credential, and a real vault that
// tests unlock with a random data key (no key derivation).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/db.hpp"
#include "db/dbops_catalogue.hpp"
#include "db/inventory.hpp"
#include "vault/secrets.hpp"
#include "vault/vault_state.hpp"

namespace zorva::dbops::testing {

struct MemoryStore {
    MemoryStore() {
        auto opened = db::Db::open(":memory:");
        if (!opened) throw std::runtime_error(opened.error().text());
        db = std::make_shared<db::Db>(std::move(*opened));
        auto project = db::project_insert(*db, "p", "#000000");
        vm_id = db::vm_insert(*db, project->id, "m", "127.0.0.1", 22, "ssh", {})->id;
    }
    void unlock() { ASSERT_TRUE(vault.set_key(vault::DataKey::random())); }
    void lock() { ASSERT_TRUE(vault.clear_key()); }
    // A machine credential (stored through the vault, so it must be unlocked then).
    std::int64_t ssh_credential(const std::string& user = "u", const std::string& pw = "p") {
        auto c = vault::store_credential(*db, vault, vm_id, user, pw, "password", std::nullopt);
        EXPECT_TRUE(c) << c.error().text();
        return c ? c->id : 0;
    }
    std::int64_t target(const std::string& engine, std::optional<std::int64_t> cred,
                        std::uint16_t port = 0, const std::string& host = "127.0.0.1") {
        auto t = db::db_target_insert(*db, vm_id, engine, "t", host, port, cred);
        EXPECT_TRUE(t) << t.error().text();
        return t ? t->id : 0;
    }

    std::shared_ptr<db::Db> db;
    vault::VaultState vault;
    std::int64_t vm_id = 0;
};

}  // namespace zorva::dbops::testing
