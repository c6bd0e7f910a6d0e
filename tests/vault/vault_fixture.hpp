// Shared test scaffolding for the vault: a throw-away store file with one machine and one
// database target, and an in-memory KeyStore that can be told to fail.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "db/db.hpp"
#include "db/dbops_catalogue.hpp"
#include "db/inventory.hpp"
#include "db/vault_queries.hpp"
#include "vault/key_store.hpp"
#include "vault/vault_state.hpp"

namespace zorva::vault::testing {

// The key is kept as hex text in the public `entry`, so a test can inspect or preset what
// load_key() will decode; an empty `entry` means no key is stored.
class FakeKeyStore final : public KeyStore {
  public:
    std::expected<void, VaultError> store_key(const DataKey& key) override {
        std::lock_guard lock(mutex_);
        // Counted before the failure check, so a refused call still shows in calls().
        ++stores;
        if (fail_store) return std::unexpected(VaultError::of(VaultError::Kind::Keychain, "no"));
        entry = key_to_hex(key);
        return {};
    }
    std::expected<std::optional<DataKey>, VaultError> load_key() override {
        std::lock_guard lock(mutex_);
        ++loads;
        if (fail_load) {
            return std::unexpected(
                VaultError::of(VaultError::Kind::Keychain, "collection is locked"));
        }
        // A missing key is a success holding an empty optional, which callers can tell apart from
        // the error that `fail_load` gives.
        if (!entry) return std::optional<DataKey>{};
        return key_from_hex(*entry);
    }
    std::expected<void, VaultError> delete_key() override {
        std::lock_guard lock(mutex_);
        ++deletes;
        // A failed delete returns before the reset, so the key stays loadable.
        if (fail_delete) {
            return std::unexpected(VaultError::of(VaultError::Kind::Keychain, "service gone"));
        }
        entry.reset();
        return {};
    }
    int calls() const { return stores + loads + deletes; }

    std::optional<std::string> entry;
    bool fail_store = false, fail_load = false, fail_delete = false;
    int stores = 0, loads = 0, deletes = 0;

  private:
    std::mutex mutex_;
};

class TempStore {
  public:
    TempStore() {
        static std::atomic<int> n{0};
        // The process id separates test programs running at once, and the counter separates stores
        // within one: in process 4711 the second store gets "zorva-vault-test-4711-1".
        dir_ = std::filesystem::temp_directory_path() /
               ("zorva-vault-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        // Process ids are reused, so a folder left by an earlier run could otherwise supply an old
        // database.
        std::filesystem::remove_all(dir_);
        path_ = dir_ / "zorva.db";
        auto db = db::Db::open(path_);
        if (!db) throw std::runtime_error(db.error().text());
        db_.emplace(std::move(*db));
        auto project = db::project_insert(*db_, "p", "#000000");
        auto vm = db::vm_insert(*db_, project->id, "m", "127.0.0.1", 22, "ssh", {});
        vm_id = vm->id;
        auto target =
            db::db_target_insert(*db_, vm_id, "postgres", "pg", "127.0.0.1", 5432, std::nullopt);
        target_id = target->id;
    }
    ~TempStore() {
        // The database is closed before its folder goes; left to itself, the member would be
        // destroyed only after this body.
        db_.reset();
        std::error_code ec;
        // The error_code overload reports failure without throwing, as an exception leaving a
        // destructor ends the program.
        std::filesystem::remove_all(dir_, ec);
    }
    db::Db& db() { return *db_; }
    // Closes and reopens the file, as a restart of the program would.
    void reopen() {
        // The old handle closes before the file is opened again, so references taken from db()
        // earlier must not be used afterwards.
        db_.reset();
        auto db = db::Db::open(path_);
        if (!db) throw std::runtime_error(db.error().text());
        db_.emplace(std::move(*db));
    }
    // Needs the vault's row to exist already, since both layers of the result are dereferenced.
    db::VaultMeta meta() { return **db::vault_meta_get(*db_); }

    std::int64_t vm_id = 0;
    std::int64_t target_id = 0;

  private:
    std::filesystem::path dir_, path_;
    std::optional<db::Db> db_;
};

inline std::string str(const SecureBytes& b) {
    return std::string(b.view());
}

}  // namespace zorva::vault::testing
