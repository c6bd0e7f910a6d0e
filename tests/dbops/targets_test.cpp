// Target access and the target and login commands over a real store and vault in memory.
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "dbops/commands.hpp"
#include "dbops/engine.hpp"
#include "store_fixture.hpp"

namespace zorva::dbops {
namespace {

using testing::MemoryStore;

// Parsing does no trimming or case folding: `MySQL`, ` mysql`, the empty string and `redis ` are
// all refused. The error quotes the input unchanged between backticks, outer spaces included.
TEST(Engines, ParseEngineIsExact) {
    for (DbEngine e : ALL_ENGINES) EXPECT_EQ(parse_engine(engine_name(e)), e);
    for (const char* bad : {"MySQL", " mysql", "", "redis "}) {
        auto r = parse_engine(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "unknown db engine `" + std::string(bad) + "`");
    }
    // The long dash is spelled as its three UTF-8 bytes, so the expected text does not depend on
    // how the source file is encoded.
    EXPECT_EQ(DbopsError(DbopsError::NoSshCredential{}).text(),
              "this target has no SSH credential configured \xE2\x80\x94 choose one to reconnect");
    EXPECT_EQ(DbopsError(DbopsError::UnknownConsoleSession{7}).text(), "unknown console session 7");
}

// The vault is locked and unlocked between the steps so that each result shows whether the load
// needed the key. Storing a secret needs it unlocked; most loads then run with it locked.
TEST(TargetAccess, LoadOrderAndLogins) {
    MemoryStore s;
    s.unlock();
    auto cred = s.ssh_credential();
    auto t = s.target("postgres", cred, 5433, "db.host");

    // No login: nothing from the vault, even locked.
    s.lock();
    auto none = load_target_access(*s.db, s.vault, t);
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_EQ(none->engine, DbEngine::Postgres);
    EXPECT_EQ(none->host, "db.host");
    EXPECT_EQ(none->port, 5433);
    EXPECT_EQ(none->ssh_credential_id, cred);
    EXPECT_FALSE(none->user);
    EXPECT_FALSE(none->password);

    // The lowest id wins, whatever the names; a user-only login needs no vault.
    ASSERT_TRUE(vault::store_db_credential(*s.db, s.vault, t, std::string("zed"), std::nullopt));
    s.unlock();
    ASSERT_TRUE(vault::store_db_credential(*s.db, s.vault, t, std::string("amy"), "pw"));
    s.lock();
    // "amy" sorts before "zed" and holds a password, so choosing by name would fail here with the
    // locked vault's text. Success shows that her secret was not opened either.
    auto first = load_target_access(*s.db, s.vault, t);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->user, "zed");
    EXPECT_FALSE(first->password);

    // A stored secret with the vault locked: the vault's own text.
    auto t2 = s.target("mysql", cred);
    s.unlock();
    ASSERT_TRUE(vault::store_db_credential(*s.db, s.vault, t2, std::nullopt, "s3cret"));
    auto open = load_target_access(*s.db, s.vault, t2);
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->user);
    EXPECT_EQ(open->password->view(), "s3cret");
    s.lock();
    EXPECT_EQ(load_target_access(*s.db, s.vault, t2).error().text(), "vault is locked");

    // No SSH credential comes before any login, even with the vault locked.
    auto t3 = s.target("mysql", std::nullopt);
    s.unlock();
    // The stored secret gives the locked vault something to refuse, so the error text tells which
    // check ran first.
    ASSERT_TRUE(vault::store_db_credential(*s.db, s.vault, t3, std::nullopt, "x"));
    s.lock();
    EXPECT_EQ(load_target_access(*s.db, s.vault, t3).error().text(),
              "this target has no SSH credential configured \xE2\x80\x94 choose one to reconnect");

    EXPECT_EQ(load_target_access(*s.db, s.vault, 999).error().text(), "not found: db target 999");
}

// Covers the order of the checks, what gets trimmed, and the errors that come from the database
// rather than from a check.
TEST(TargetCommands, CreateChecksInOrder) {
    MemoryStore s;
    struct Case {
        const char* name;
        const char* engine;
        const char* host;
        std::string expected;  // the error, or the stored "name|host" when empty
    };
    // The first row breaks two rules and reports the name, so the name is checked before the
    // engine. The engine is taken as written, while name and host are trimmed: " pg " is stored as
    // "pg", and the blank host is accepted and stored empty.
    const std::vector<Case> cases = {
        {"  ", "MySQL", "h", "name must not be empty"},
        {" a ", "MySQL", "h", "unknown db engine `MySQL`"},
        {"a", " mysql", "h", "unknown db engine ` mysql`"},
        {" pg ", "postgres", "  ", ""},
        {"r", "redis", " 10.0.0.1 ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = dbops_create_target(*s.db, s.vm_id, c.engine, c.name, c.host, 0, std::nullopt);
        if (!c.expected.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.expected);
            // A refused row has no stored target to compare.
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->name, std::string(trim(c.name)));
        EXPECT_EQ(r->host, std::string(trim(c.host)));
        EXPECT_FALSE(r->ssh_credential_id);
    }
    // 65535 is the largest 16-bit port; it must come back without turning negative or being cut.
    auto max = dbops_create_target(*s.db, s.vm_id, "mysql", "m", "h", 65535, std::nullopt);
    ASSERT_TRUE(max);
    EXPECT_EQ(max->port, 65535);
    // The store has no machine 999. The insert itself fails, so the text has the database prefix
    // instead of a "not found".
    auto fk = dbops_create_target(*s.db, 999, "mysql", "m", "h", 1, std::nullopt);
    ASSERT_FALSE(fk);
    EXPECT_TRUE(fk.error().starts_with("database error: ")) << fk.error();
    // Two good rows of the table plus the 65535 one: the refused calls left nothing behind.
    EXPECT_EQ(dbops_list_targets(*s.db, s.vm_id)->size(), 3u);

    // No connection was made in this test, so the deletion has to work with nothing kept for the
    // target.
    KeptConnections kept;
    ASSERT_TRUE(dbops_delete_target(*s.db, kept, max->id));
    EXPECT_EQ(dbops_delete_target(*s.db, kept, max->id).error(),
              "not found: db target " + std::to_string(max->id));
    // Listing the logins of a deleted target gives an empty list, not an error.
    EXPECT_TRUE(dbops_list_credentials(*s.db, max->id)->empty());
}

// The store starts with its vault locked, and adding a target does not need the key.
TEST(TargetCommands, Logins) {
    MemoryStore s;
    auto t = s.target("mysql", std::nullopt);
    // Locked: an empty or absent secret works, a real one does not.
    auto blank_user = dbops_add_credential(*s.db, s.vault, t, "   ", "");
    ASSERT_TRUE(blank_user) << blank_user.error();
    EXPECT_FALSE(blank_user->username);
    EXPECT_EQ(dbops_add_credential(*s.db, s.vault, t, " app ", "pw").error(), "vault is locked");
    s.unlock();
    // The username is trimmed before it is checked for line breaks, so the outer newline is
    // dropped rather than refused.
    auto ok = dbops_add_credential(*s.db, s.vault, t, " app\n", "pw ");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->username, "app");

    struct Bad {
        std::optional<std::string> user, secret;
        const char* expected;
    };
    // The first row has a bad username and a bad secret, and the username is reported. The last
    // gives its length, 3, because a plain literal would end at the NUL; a NUL gets the same text
    // as a line break.
    const std::vector<Bad> bad = {
        {"a\nb", "x\n", "username must not contain line breaks"},
        {"a\rb", std::nullopt, "username must not contain line breaks"},
        {"ok", "pw\n", "secret must not contain line breaks"},
        {std::nullopt, std::string("p\0w", 3), "secret must not contain line breaks"},
    };
    for (const auto& b : bad)
        EXPECT_EQ(dbops_add_credential(*s.db, s.vault, t, b.user, b.secret).error(), b.expected);

    auto list = dbops_list_credentials(*s.db, t);
    // The blank login and "app" only: neither the locked vault's refusal nor the bad rows stored
    // anything.
    ASSERT_EQ(list->size(), 2u);
    EXPECT_LT((*list)[0].id, (*list)[1].id);
    // Absent user and secret are acceptable, so the missing target is the only thing left to fail.
    EXPECT_TRUE(dbops_add_credential(*s.db, s.vault, 999, std::nullopt, std::nullopt)
                    .error()
                    .starts_with("database error: "));
    ASSERT_TRUE(dbops_delete_credential(*s.db, ok->id));
    EXPECT_EQ(dbops_delete_credential(*s.db, ok->id).error(),
              "not found: db credential " + std::to_string(ok->id));
}

}  // namespace
}  // namespace zorva::dbops
