// The vault's metadata row and the rekey transaction.
#include "db/vault_queries.hpp"

#include "db/statement.hpp"

namespace zorva::db {

using detail::DbAccess;
using detail::Row;

namespace {

// Columns are read by position, so this order must match the SELECT in vault_meta_get as well as
// the member order of VaultMeta. The last two columns may be NULL.
VaultMeta read_vault_meta(Row& r) {
    return {r.blob(0), r.blob(1), r.u32(2),      r.u32(3),
            r.u32(4),  r.u32(5),  r.opt_blob(6), r.opt_blob(7)};
}

// Works on the bare connection or inside an open transaction alike.
DbResult<void> vault_meta_upsert(sqlite3* c, const VaultMeta& m) {
    // The id is fixed at 1: the first save inserts the row, and a later one meets the conflict and
    // overwrites all eight columns. Optional fields that are empty therefore also replace what was
    // stored before. The arguments below follow the order of ?1 to ?8.
    auto n = detail::execute(
        c,
        "INSERT INTO vault_meta (id, salt, verifier, kdf_version, m_cost, t_cost, p_cost, "
        "wrapped_dek, dek_check) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
        "ON CONFLICT(id) DO UPDATE SET salt = excluded.salt, verifier = excluded.verifier, "
        "kdf_version = excluded.kdf_version, m_cost = excluded.m_cost, "
        "t_cost = excluded.t_cost, p_cost = excluded.p_cost, "
        "wrapped_dek = excluded.wrapped_dek, dek_check = excluded.dek_check",
        m.salt, m.verifier, m.kdf_version, m.m_cost, m.t_cost, m.p_cost, m.wrapped_dek,
        m.dek_check);
    if (!n) return fail(n.error());
    return {};
}

// Expects an open transaction from the caller. It returns at the first error with earlier updates
// already applied, and leaves undoing them to that transaction.
DbResult<void> rekey_statements(sqlite3* c, std::span<const RekeyedCredential> credentials,
                                std::span<const RekeyedDbCredential> db_credentials,
                                const VaultMeta& meta) {
    {
        // Prepared once and bound anew for each credential. Secret and passphrase are written
        // together, so no row ends up with one under the old key and one under the new.
        auto st = detail::Stmt::prepare(c,
                                        "UPDATE credentials SET encrypted_secret = ?1, "
                                        "encrypted_passphrase = ?2 WHERE id = ?3");
        if (!st) return fail(st.error());
        for (const auto& cred : credentials) {
            if (auto b = st->bind(cred.encrypted_secret, cred.encrypted_passphrase, cred.id); !b) {
                return b;
            }
            // An id deleted meanwhile changes nothing and is no error.
            if (auto n = st->run(); !n) return fail(n.error());
        }
    }
    {
        auto st = detail::Stmt::prepare(
            c, "UPDATE db_credentials SET encrypted_secret = ?1 WHERE id = ?2");
        if (!st) return fail(st.error());
        for (const auto& cred : db_credentials) {
            if (auto b = st->bind(cred.encrypted_secret, cred.id); !b) return b;
            if (auto n = st->run(); !n) return fail(n.error());
        }
    }
    // Reached only when every update above has succeeded, so the new vault row is not written
    // beside secrets that failed to change.
    return vault_meta_upsert(c, meta);
}

}  // namespace

DbResult<std::optional<VaultMeta>> vault_meta_get(Db& db) {
    return DbAccess::locked(db, [&](sqlite3* c) {
        return detail::query_opt(c,
                                 "SELECT salt, verifier, kdf_version, m_cost, t_cost, p_cost, "
                                 "wrapped_dek, dek_check FROM vault_meta WHERE id = 1",
                                 &read_vault_meta);
    });
}

DbResult<void> vault_meta_save(Db& db, const VaultMeta& meta) {
    return DbAccess::locked(db, [&](sqlite3* c) { return vault_meta_upsert(c, meta); });
}

DbResult<void> vault_rekey_commit(Db& db, std::span<const RekeyedCredential> credentials,
                                  std::span<const RekeyedDbCredential> db_credentials,
                                  const VaultMeta& meta) {
    auto committed = DbAccess::locked(db, [&](sqlite3* c) -> DbResult<void> {
        if (auto r = detail::execute_batch(c, "BEGIN DEFERRED"); !r) return r;
        // Created only after BEGIN has succeeded, as before that there is no transaction to undo.
        // An early return below, or a COMMIT that fails, leaves the rollback to this guard.
        detail::TransactionGuard guard(c);
        auto r = rekey_statements(c, credentials, db_credentials, meta);
        if (!r) return r;
        return detail::execute_batch(c, "COMMIT");
    });
    // A failed rekey returns here, before the checkpoint, because it has put nothing new in the
    // database. SQLite cannot checkpoint from inside a write transaction, so that step has to
    // follow the commit.
    if (!committed) return committed;
    // The journal still holds the old vault row and every secret under the old key. The rekey
    // has committed whatever happens here; a checkpoint that cannot run now runs at exit.
    (void)checkpoint(db);
    return committed;
}

}  // namespace zorva::db
