// Store operations of the vault: its single metadata row and the all-or-nothing rekey that
// swaps every stored secret to a new key. Any thread; each call takes the store's lock once.
#pragma once

#include <optional>
#include <span>

#include "db/db.hpp"
#include "db/records.hpp"

namespace zorva::db {

// Absent when the vault has never been set up.
DbResult<std::optional<VaultMeta>> vault_meta_get(Db& db);
// Writes the row with id 1 (insert or replace all eight fields), outside any transaction.
DbResult<void> vault_meta_save(Db& db, const VaultMeta& meta);
// One transaction: re-encrypted credentials, re-encrypted database logins, then the vault
// row. Any failure rolls all of it back. Ids without a row are skipped silently.
DbResult<void> vault_rekey_commit(Db& db, std::span<const RekeyedCredential> credentials,
                                  std::span<const RekeyedDbCredential> db_credentials,
                                  const VaultMeta& meta);

}  // namespace zorva::db
