// Projects, machines, credentials, host keys, settings, the vault row and the rekey.
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "common/time.hpp"
#include "db/dbops_catalogue.hpp"
#include "db/vault_queries.hpp"
#include "store_fixture.hpp"

namespace zorva::db::testing {
namespace {

using Inventory = StoreTest;

// Keeps only the names, in the order the query gave them, so one comparison of two vectors checks
// both the content and the order of a list.
std::vector<std::string> names(const std::vector<Project>& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back(p.name);
    return out;
}

TEST_F(Inventory, ProjectsAreOrderedByBinaryCollation) {
    // A store without projects answers with a successful, empty list rather than an error.
    EXPECT_TRUE(projects_all(*db).value().empty());
    project("beta");
    project("alpha");
    project("Alpha");
    // Binary collation compares byte values: 'A' is 0x41 and 'a' is 0x61, so "Alpha" comes before
    // "alpha". The rows went in as beta, alpha, Alpha, so insertion order cannot give this result,
    // and a comparison that ignores case would see two equal names.
    EXPECT_EQ(names(projects_all(*db).value()),
              (std::vector<std::string>{"Alpha", "alpha", "beta"}));
}

TEST_F(Inventory, ProjectInsertAndUpdateReadTheRowBack) {
    auto p = project_insert(*db, "Ops", "#123456");
    ASSERT_TRUE(p);
    EXPECT_GT(p->id, 0);
    EXPECT_EQ(p->color, "#123456");
    // The caller passes no creation time, so a value that parses here shows that the returned row
    // carries one filled in during the insert.
    EXPECT_TRUE(parse_utc(p->created_at)) << p->created_at;

    // Writing the values already stored still counts as a change.
    auto same = project_update(*db, p->id, "Ops", "#123456");
    ASSERT_TRUE(same) << same.error().text();
    auto renamed = project_update(*db, p->id, "Ops 2", "#000000");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, "Ops 2");
    EXPECT_EQ(renamed->created_at, p->created_at);

    EXPECT_TRUE(project_exists(*db, p->id).value());
    // This is the only project inserted, so the next id belongs to no row. A missing id is a plain
    // false here, not a NotFound error.
    EXPECT_FALSE(project_exists(*db, p->id + 1).value());
}

TEST_F(Inventory, MissingRecordsAreNotFoundWithKindAndId) {
    const auto p = project();
    const auto v = vm(p);
    // The id comes from a machine that did exist, while the project stays, so vm_update below gets
    // a valid target project and can fail only because of the missing machine.
    ASSERT_TRUE(vm_delete(*db, v));
    struct Case {
        std::string text;
        std::optional<DbError> error;
    } cases[] = {
        {"not found: project 99", error_of(project_update(*db, 99, "x", "y"))},
        {"not found: project 98", error_of(project_delete(*db, 98))},
        {"not found: vm " + std::to_string(v), error_of(vm_get(*db, v))},
        {"not found: vm " + std::to_string(v), error_of(vm_update(*db, v, "n", "h", 22, {}, p))},
        {"not found: vm " + std::to_string(v), error_of(vm_delete(*db, v))},
        {"not found: vm " + std::to_string(v), error_of(vm_touch_connected(*db, v))},
        {"not found: credential 7", error_of(credential_get_stored(*db, 7))},
        {"not found: credential 7", error_of(credential_delete(*db, 7))},
    };
    // All the calls already ran, in order, while the array was built; the loop only looks at what
    // they returned. An empty optional means that the call succeeded, so it is asserted before the
    // error is read.
    for (const auto& c : cases) {
        ASSERT_TRUE(c.error) << c.text;
        EXPECT_EQ(c.error->kind, DbError::Kind::NotFound);
        EXPECT_EQ(c.error->text(), c.text);
    }
    EXPECT_EQ(projects_all(*db).value().front().name, "p");  // the failed update changed nothing
}

TEST_F(Inventory, TagsAreStoredAsCompactJsonAndReadBackInOrder) {
    const auto p = project();
    struct Case {
        std::vector<std::string> tags;
        std::string stored;
    } cases[] = {
        {{"web", "db"}, R"(["web","db"])"},
        {{}, "[]"},
        {{"a\"b\\c", "tab\there"}, R"(["a\"b\\c","tab\there"])"},
        {{"\xc3\xbc"}, "[\"\xc3\xbc\"]"},  // non-ASCII stays as UTF-8
    };
    for (const auto& c : cases) {
        auto v = vm_insert(*db, p, "m", "h", 22, "ssh", c.tags);
        ASSERT_TRUE(v) << v.error().text();
        EXPECT_EQ(v->tags, c.tags);
        // Reads the raw column, because a writer and reader that agreed on some other format would
        // still pass the round trip above. In the third case the quote, the backslash and the tab
        // are each stored as a two-character JSON escape.
        EXPECT_EQ(text_of(*db, "SELECT tags FROM vms WHERE id = " + std::to_string(v->id)),
                  c.stored);
    }
}

TEST_F(Inventory, TagsThatCannotBeWrittenAreInvalidDataAndNothingIsStored) {
    const auto p = project();
    // The byte 0xff cannot occur in UTF-8, so the second tag has no JSON form. The valid tag
    // before it must not be stored on its own: the whole insert is refused.
    auto v = vm_insert(*db, p, "m", "h", 22, "ssh", {"ok", "bad\xff"});
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind, DbError::Kind::InvalidData);
    EXPECT_TRUE(v.error().text().starts_with("invalid data in column `tags`: "));
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM vms"), 0);
}

TEST_F(Inventory, OversizedTextsAreRefusedBeforeTheyReachTheStore) {
    const auto p = project();
    const auto v = vm(p);
    // One text is a single byte over the limit and the next exactly on it, so together they pin
    // the check as "more than" and not "at least".
    const std::string big(MAX_NAME_BYTES + 1, 'n');
    const std::string fine(MAX_NAME_BYTES, 'n');
    const Bytes big_secret(MAX_SECRET_BYTES + 1, 7);
    // 300 tags of 1000 bytes: each tag is fine, the list is not.
    const std::vector<std::string> long_list(300, std::string(1000, 't'));
    struct Case {
        const char* column;
        std::optional<DbError> error;
        // Two limits apply to tags: a single tag is measured against MAX_NAME_BYTES, the whole
        // list against MAX_TAGS_BYTES. Both report the column `tags`, so only the limit named in
        // the message tells the two refusals apart.
        std::size_t limit = MAX_NAME_BYTES;
    } cases[] = {
        {"name", error_of(project_insert(*db, big, "#fff"))},
        {"color", error_of(project_update(*db, p, "p", big))},
        {"name", error_of(vm_insert(*db, p, big, "h", 22, "ssh", {}))},
        {"host", error_of(vm_update(*db, v, "n", big, 22, {}, p))},
        {"tags", error_of(vm_insert(*db, p, "n", "h", 22, "ssh", {"ok", big}))},
        {"tags", error_of(vm_update(*db, v, "n", "h", 22, long_list, p)), MAX_TAGS_BYTES},
        {"username", error_of(credential_insert(*db, v, big, Bytes{1}, "password", {}))},
        {"encrypted_secret",
         error_of(credential_insert(*db, v, "root", big_secret, "ssh_key", std::nullopt)),
         MAX_SECRET_BYTES},
        {"encrypted_passphrase",
         error_of(credential_insert(*db, v, "root", Bytes{1}, "ssh_key", big_secret)),
         MAX_SECRET_BYTES},
        {"host", error_of(known_host_upsert(*db, big, 22, "ssh-ed25519", "AAAA"))},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.error) << c.column;
        EXPECT_EQ(c.error->kind, DbError::Kind::InvalidData) << c.column;
        EXPECT_EQ(c.error->column, c.column);
        EXPECT_TRUE(
            c.error->reason.ends_with(" bytes, more than the limit of " + std::to_string(c.limit)))
            << c.error->text();
    }
    // Nothing was written; values at the bound still are; and any value beyond the store's own
    // length limit is refused by the connection, whatever operation writes it.
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM projects"), 1);
    // The three refused credential inserts fail on different columns, and none of them may leave a
    // row behind, not even one holding the columns that were within bounds.
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM credentials"), 0);
    // This adds the second project, which the count at the end of the test relies on.
    EXPECT_TRUE(project_insert(*db, fine, "#fff"));
    EXPECT_TRUE(vm_insert(*db, p, fine, fine, 22, "ssh", {fine}));
    // This error carries SQLite's own message for a value over its length limit, not the
    // InvalidData wording of the column checks above.
    auto huge = setting_upsert(*db, "k", std::string(MAX_VALUE_BYTES + 1, 'v'));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().text(), "database error: string or blob too big");
    // The connection still answers queries after the refused value.
    EXPECT_EQ(projects_all(*db).value().size(), 2u);
}

TEST_F(Inventory, TagsColumnThatIsNotAnArrayOfStringsReadsAsNoTags) {
    const auto v = vm(project());
    // The cases are text that is no JSON, an object, an array of numbers and a mixed array. The
    // mixed one yields no tags at all: the valid "a" is not kept alone. Whitespace around a proper
    // array does no harm.
    struct Case {
        std::string stored;
        std::vector<std::string> tags;
    } cases[] = {
        {"web,db", {}},     {R"({"a":1})", {}},     {"[1,2]", {}},
        {R"(["a",1])", {}}, {" \n[\"x\"] ", {"x"}},
    };
    for (const auto& c : cases) {
        // Writes the column directly, because vm_insert stores tags only as a proper JSON array
        // and could not produce these values.
        auto* conn_sql = "UPDATE vms SET tags = ?1 WHERE id = ?2";
        auto r = detail::DbAccess::locked(
            *db, [&](sqlite3* conn) { return detail::execute(conn, conn_sql, c.stored, v); });
        ASSERT_TRUE(r);
        auto got = vm_get(*db, v);
        // Unreadable tags do not fail the read of the machine, unlike a port out of range or a
        // name of the wrong type.
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->tags, c.tags) << c.stored;
    }
}

TEST_F(Inventory, VmUpdateMovesTheMachineButKeepsProtocolAndLastConnection) {
    const auto p1 = project("one");
    const auto p2 = project("two");
    // The later update takes neither a protocol nor a connection time, so both need a recognisable
    // value beforehand: "rdp" here, and the time set by vm_touch_connected.
    auto v = vm_insert(*db, p1, "m", "h", 22, "rdp", {"x"});
    ASSERT_TRUE(v);
    ASSERT_TRUE(vm_touch_connected(*db, v->id));
    const auto touched = vm_get(*db, v->id).value().last_connected_at;
    // Without this check, two empty times would compare equal after the move and prove nothing.
    ASSERT_TRUE(touched && parse_utc(*touched));

    auto moved = vm_update(*db, v->id, "m2", "h2", 2222, {"y"}, p2);
    ASSERT_TRUE(moved) << moved.error().text();
    EXPECT_EQ(moved->project_id, p2);
    EXPECT_EQ(moved->port, 2222);
    EXPECT_EQ(moved->protocol, "rdp");
    EXPECT_EQ(moved->last_connected_at, touched);
    // Both lists are read to show that the machine was moved: it has left the first project and
    // appears once in the second.
    EXPECT_TRUE(vms_for_project(*db, p1).value().empty());
    EXPECT_EQ(vms_for_project(*db, p2).value().size(), 1u);
}

TEST_F(Inventory, SchemaConstraintsAndUnreadableRowsAreSqliteErrors) {
    const auto p = project();
    const auto v = vm(p);
    // The expected text quotes the CHECK expression itself, so a change to the protocol list in
    // the schema changes this message too.
    auto bad_protocol = vm_insert(*db, p, "m", "h", 22, "telnet", {});
    ASSERT_FALSE(bad_protocol);
    EXPECT_EQ(bad_protocol.error().text(),
              "database error: CHECK constraint failed: protocol IN ('ssh', 'rdp', 'vnc', 'sftp')");
    // SQLite enforces foreign keys only where the connection or the build turns them on, so this
    // failure also shows that the store runs with them on.
    auto no_project = vm_insert(*db, 999, "m", "h", 22, "ssh", {});
    ASSERT_FALSE(no_project);
    EXPECT_EQ(no_project.error().text(), "database error: FOREIGN KEY constraint failed");
    auto bad_type = credential_insert(*db, v, "u", Bytes{1}, "token", std::nullopt);
    ASSERT_FALSE(bad_type);
    EXPECT_EQ(bad_type.error().kind, DbError::Kind::Sqlite);

    // A port that does not fit 16 bits fails the read, in a list too.
    exec(*db, "UPDATE vms SET port = 70000 WHERE id = " + std::to_string(v));
    // The largest 16-bit value is 65535. Keeping the low 16 bits of 70000 would give port 4464, a
    // wrong but plausible number, so the read has to fail instead.
    EXPECT_EQ(vm_get(*db, v).error().kind, DbError::Kind::Sqlite);
    // One unreadable row fails the whole list; it is not skipped, so a caller never takes a
    // shortened list for a complete one.
    EXPECT_EQ(vms_for_project(*db, p).error().kind, DbError::Kind::Sqlite);
    // The port is put back first, so that the name is the only fault left in the row. SQLite
    // stores a blob as a blob whatever the column's declared type, so the reader has to notice the
    // type.
    exec(*db, "UPDATE vms SET port = 22, name = x'00' WHERE id = " + std::to_string(v));
    EXPECT_EQ(error_of(vm_get(*db, v)).value().kind, DbError::Kind::Sqlite);
}

TEST_F(Inventory, CredentialsKeepTheirSecretsAndOptionalPassphrase) {
    const auto v = vm(project());
    // An empty vector may have a null data pointer, and SQLite binds a null blob pointer as NULL.
    // An empty secret must still be accepted and come back as empty bytes.
    auto plain = credential_insert(*db, v, "zed", Bytes{}, "password", std::nullopt);
    ASSERT_TRUE(plain) << plain.error().text();
    auto keyed = credential_insert(*db, v, "Admin", Bytes{9, 8}, "ssh_key", Bytes{7});
    ASSERT_TRUE(keyed);
    EXPECT_EQ(keyed->secret_type, "ssh_key");

    auto stored = credential_get_stored(*db, plain->id);
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_TRUE(stored->encrypted_secret.empty());
    EXPECT_FALSE(stored->encrypted_passphrase);
    EXPECT_EQ(credential_get_stored(*db, keyed->id).value().encrypted_passphrase, Bytes{7});

    auto listed = credentials_for_vm(*db, v);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    // "Admin" was inserted second but is listed first, so the list is ordered by username and not
    // by id.
    EXPECT_EQ((*listed)[0].username, "Admin");
    EXPECT_EQ(credentials_all_stored(*db).value().size(), 2u);
}

TEST_F(Inventory, KnownHostUpsertReplacesInPlaceAndDeleteIsQuiet) {
    // An unknown host is a successful query with an empty optional inside: value() takes off the
    // result, and the check then applies to the optional.
    EXPECT_FALSE(known_host_get(*db, "h", 22).value());
    ASSERT_TRUE(known_host_upsert(*db, "h", 22, "ssh-rsa", "OLD"));
    const auto id = scalar(*db, "SELECT id FROM known_hosts");
    // Backdates the row, because two upserts within the same second could carry equal times and
    // hide whether the second one wrote a new time.
    exec(*db, "UPDATE known_hosts SET added_at = '2000-01-01T00:00:00Z'");
    ASSERT_TRUE(known_host_upsert(*db, "h", 22, "ssh-ed25519", "NEW"));

    auto key = known_host_get(*db, "h", 22);
    ASSERT_TRUE(key && *key);
    EXPECT_EQ((*key)->key_type, "ssh-ed25519");
    EXPECT_EQ((*key)->key_data, "NEW");
    // The same id shows that the existing row was changed; deleting it and inserting another could
    // have given it a new one.
    EXPECT_EQ(scalar(*db, "SELECT id FROM known_hosts"), id);
    EXPECT_NE(text_of(*db, "SELECT added_at FROM known_hosts"), "2000-01-01T00:00:00Z");
    EXPECT_FALSE(known_host_get(*db, "h", 2222).value());  // the port is part of the key

    // Deleting a host that has no row succeeds, whereas project_delete, vm_delete and
    // credential_delete report NotFound.
    EXPECT_TRUE(known_host_delete(*db, "other", 22));
    ASSERT_TRUE(known_host_delete(*db, "h", 22));
    EXPECT_FALSE(known_host_get(*db, "h", 22).value());
}

TEST_F(Inventory, SettingsUpsertReplacesTheValue) {
    EXPECT_FALSE(setting_get(*db, "k").value());
    ASSERT_TRUE(setting_upsert(*db, "k", "1"));
    ASSERT_TRUE(setting_upsert(*db, "k", "2"));
    // The second write to the same key replaces the value, and the count below shows that it added
    // no row.
    EXPECT_EQ(setting_get(*db, "k").value(), "2");
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM settings"), 1);
}

// Builds a row whose three blobs start with the tag, so rows with different tags differ in each of
// them: tag 1 gives the salt {1, 1}, the verifier {1, 2} and the wrapped key {1, 3}. The version
// and costs are the same for every tag and cannot tell two rows apart.
VaultMeta meta_with(std::uint8_t tag) {
    VaultMeta m;
    m.salt = Bytes{tag, 1};
    m.verifier = Bytes{tag, 2};
    m.kdf_version = 2;
    m.m_cost = 65536;
    m.t_cost = 3;
    m.p_cost = 4;
    m.wrapped_dek = Bytes{tag, 3};
    m.dek_check = std::nullopt;
    return m;
}

// Compares the stored vault row field by field. A failed ASSERT leaves only this function, so the
// calling test goes on with its next line.
void expect_meta(Db& db, const VaultMeta& want) {
    auto got = vault_meta_get(db);
    // The first condition covers a failed query, the second a vault row that is absent.
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->salt, want.salt);
    EXPECT_EQ((*got)->verifier, want.verifier);
    EXPECT_EQ((*got)->kdf_version, want.kdf_version);
    EXPECT_EQ((*got)->m_cost, want.m_cost);
    EXPECT_EQ((*got)->t_cost, want.t_cost);
    EXPECT_EQ((*got)->p_cost, want.p_cost);
    EXPECT_EQ((*got)->wrapped_dek, want.wrapped_dek);
    EXPECT_EQ((*got)->dek_check, want.dek_check);
}

TEST_F(Inventory, VaultRowIsAbsentUntilSavedThenExactlyOneRow) {
    EXPECT_FALSE(vault_meta_get(*db).value());
    ASSERT_TRUE(vault_meta_save(*db, meta_with(1)));
    auto second = meta_with(2);
    // The first row saved had no check value, so the second save also has to fill a column that
    // was empty.
    second.dek_check = Bytes{5};
    ASSERT_TRUE(vault_meta_save(*db, second));
    expect_meta(*db, second);
    EXPECT_EQ(scalar(*db, "SELECT COUNT(*) FROM vault_meta WHERE id = 1"), 1);

    // The table accepts a negative cost, so it is the read that has to refuse it.
    exec(*db, "UPDATE vault_meta SET m_cost = -1");
    EXPECT_EQ(vault_meta_get(*db).error().kind, DbError::Kind::Sqlite);
}

// Gives each test one machine with two credentials, one database credential and a vault row with
// tag 1. The old secrets are a0, b0, b1 and d0; rekey() writes a9, b9, ba and d9, so each value
// shows which row it belongs to and whether it is old or new.
class Rekey : public StoreTest {
  protected:
    void SetUp() override {
        // The base set-up comes first, because the inserts below need the open store.
        StoreTest::SetUp();
        const auto v = vm(project());
        cred_a = credential_insert(*db, v, "a", Bytes{0xa0}, "password", std::nullopt)->id;
        cred_b = credential_insert(*db, v, "b", Bytes{0xb0}, "ssh_key", Bytes{0xb1})->id;
        // The target refers to cred_a, but only as a link that is cleared when that credential
        // goes. A test can therefore delete cred_a and still find the database credential.
        const auto t = db_target_insert(*db, v, "postgres", "pg", "127.0.0.1", 5432, cred_a)->id;
        db_cred = db_credential_insert(*db, t, "u", Bytes{0xd0})->id;
        ASSERT_TRUE(vault_meta_save(*db, meta_with(1)));
    }

    // Runs a full commit over all three tables. One credential has no passphrase and the other
    // gets a new one, so both forms pass through the same call.
    DbResult<void> rekey() {
        const RekeyedCredential creds[] = {{cred_a, Bytes{0xa9}, std::nullopt},
                                           {cred_b, Bytes{0xb9}, Bytes{0xba}}};
        const RekeyedDbCredential db_creds[] = {{db_cred, Bytes{0xd9}}};
        return vault_rekey_commit(*db, creds, db_creds, meta_with(9));
    }

    std::int64_t cred_a = 0, cred_b = 0, db_cred = 0;
};

TEST_F(Rekey, CommitsEverySecretTogetherWithTheVaultRow) {
    ASSERT_TRUE(credential_delete(*db, cred_a));  // deleted meanwhile: the others still commit
    // An id that no longer matches a row is no error here, unlike in the single-record calls,
    // which answer NotFound.
    ASSERT_TRUE(rekey());
    auto b = credential_get_stored(*db, cred_b).value();
    EXPECT_EQ(b.encrypted_secret, Bytes{0xb9});
    EXPECT_EQ(b.encrypted_passphrase, Bytes{0xba});
    EXPECT_EQ(db_credential_get_stored(*db, db_cred).value().encrypted_secret, Bytes{0xd9});
    expect_meta(*db, meta_with(9));
    EXPECT_EQ(scalar(*db, "SELECT sqlite_version() IS NOT NULL"), 1);  // connection usable
}

TEST_F(Rekey, AnyFailingWriteRollsBackEverything) {
    // Each trigger makes one of the three writes fail; nothing of the call may remain.
    const std::string triggers[] = {
        "CREATE TRIGGER fail_here BEFORE UPDATE ON credentials WHEN NEW.id = " +
            std::to_string(cred_b) + " BEGIN SELECT RAISE(ABORT, 'boom'); END",
        "CREATE TRIGGER fail_here BEFORE UPDATE ON db_credentials "
        "BEGIN SELECT RAISE(ABORT, 'boom'); END",
        "CREATE TRIGGER fail_here BEFORE UPDATE ON vault_meta "
        "BEGIN SELECT RAISE(ABORT, 'boom'); END",
    };
    // RAISE(ABORT) undoes only the statement that fired it and leaves the transaction with its
    // earlier writes open. Those writes disappear only if vault_rekey_commit itself rolls back,
    // which is what each round checks.
    for (const auto& trigger : triggers) {
        SCOPED_TRACE(trigger);
        exec(*db, trigger);
        auto r = rekey();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "database error: boom");
        // All three triggers share one name, so each has to go before the next is created.
        exec(*db, "DROP TRIGGER fail_here");

        // The first trigger fires only for cred_b, which stands second in the list; this row shows
        // that an update made before the failure does not survive it.
        EXPECT_EQ(credential_get_stored(*db, cred_a).value().encrypted_secret, Bytes{0xa0});
        EXPECT_EQ(credential_get_stored(*db, cred_b).value().encrypted_secret, Bytes{0xb0});
        EXPECT_EQ(credential_get_stored(*db, cred_b).value().encrypted_passphrase, Bytes{0xb1});
        EXPECT_EQ(db_credential_get_stored(*db, db_cred).value().encrypted_secret, Bytes{0xd0});
        expect_meta(*db, meta_with(1));
    }
    // No transaction was left open: a later rekey works.
    ASSERT_TRUE(rekey());
}

TEST_F(Rekey, EmptyListsOnlyWriteTheVaultRow) {
    // Empty lists are valid input and not a reason to skip the commit: the vault row is still
    // replaced, and the credentials keep their bytes.
    ASSERT_TRUE(vault_rekey_commit(*db, {}, {}, meta_with(7)));
    expect_meta(*db, meta_with(7));
    EXPECT_EQ(credential_get_stored(*db, cred_a).value().encrypted_secret, Bytes{0xa0});
}

// Every byte of the store as it lies on disk, journal included, as a kill would leave it.
std::string disk_bytes(const std::filesystem::path& dir) {
    std::string all;
    // In WAL mode committed pages stay in the journal file until a checkpoint copies them into the
    // database, so a search of one file alone could miss bytes. A file that does not exist adds
    // nothing.
    for (const char* name : {"zorva.db", "zorva.db-wal"}) {
        std::ifstream f(dir / name, std::ios::binary);
        all.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return all;
}

// Makes 48 bytes that are unlikely to occur by chance: every third byte is its own index, the rest
// the tag. marked(0x11) starts 00 11 11 03 11 11 06. Two different tags differ in the other 32
// bytes, so one pattern is never found as another.
Bytes marked(std::uint8_t tag) {
    Bytes b(48, tag);
    for (std::size_t i = 0; i < b.size(); i += 3) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

// The needle is built from a begin and end pair and so keeps its zero bytes; marked() puts one at
// the very start, where a C string would end.
bool holds(const std::string& haystack, const Bytes& needle) {
    return haystack.find(std::string(needle.begin(), needle.end())) != std::string::npos;
}

TEST_F(Inventory, NoOldKeyMaterialIsLeftOnDiskAfterARekey) {
    const auto v = vm(project());
    auto old_meta = meta_with(1);
    old_meta.wrapped_dek = marked(0x11);
    ASSERT_TRUE(vault_meta_save(*db, old_meta));
    std::vector<std::int64_t> ids;
    // Secrets get the tags 0x21 to 0x23 and passphrases the same plus 0x10, so 0x31 to 0x33. The
    // loop at the end searches for all six.
    for (std::uint8_t t : {0x21, 0x22, 0x23})
        ids.push_back(credential_insert(*db, v, "u", marked(t), "ssh_key", marked(t + 0x10))->id);
    // A credential deleted under the old key leaves its row's bytes in the page unless freed
    // space is zeroed.
    const auto gone = credential_insert(*db, v, "u", marked(0x24), "password", std::nullopt)->id;
    // Moves the rows into the database file before the delete, so that the old bytes have to be
    // cleared there and not only in the journal.
    ASSERT_TRUE(checkpoint(*db));
    ASSERT_TRUE(credential_delete(*db, gone));
    const auto before = disk_bytes(dir.path());
    // The search must find old values now; otherwise their absence after the rekey would prove
    // nothing.
    ASSERT_TRUE(holds(before, marked(0x11)) && holds(before, marked(0x21)));

    std::vector<RekeyedCredential> creds;
    for (auto id : ids) creds.push_back({id, marked(0x40), marked(0x41)});
    auto new_meta = meta_with(2);
    new_meta.wrapped_dek = marked(0x12);
    // No checkpoint is called after this, so the commit itself must have emptied the journal by
    // the time it returns.
    ASSERT_TRUE(vault_rekey_commit(*db, creds, {}, new_meta));

    const auto after = disk_bytes(dir.path());
    EXPECT_TRUE(holds(after, marked(0x12)));
    for (std::uint8_t t : {0x11, 0x21, 0x22, 0x23, 0x24, 0x31, 0x32, 0x33})
        EXPECT_FALSE(holds(after, marked(t))) << "old bytes " << int(t) << " still on disk";
    // Zero length means that the journal was truncated. One that was only reset for reuse would
    // keep its size, and with it the old pages.
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "zorva.db-wal"), 0u);
}

TEST_F(Inventory, TheExitCheckpointEmptiesTheJournalButNeverWaitsOutTheLock) {
    project("after the last checkpoint");
    // The journal must hold something first, or its zero size at the end would mean nothing.
    ASSERT_GT(std::filesystem::file_size(dir.path() / "zorva.db-wal"), 0u);

    // Another thread holds the store's lock for as long as this test wants: the exit's try
    // gives up after its bound instead of waiting for it.
    std::promise<void> holding, release;
    std::thread holder([&] {
        (void)detail::DbAccess::locked(*db, [&](sqlite3*) -> DbResult<void> {
            // Signalled from inside the lock, so the main thread goes on only once the lock is
            // really held.
            holding.set_value();
            release.get_future().wait();
            return {};
        });
    });
    holding.get_future().wait();
    EXPECT_FALSE(checkpoint_at_exit(*db, std::chrono::milliseconds(20)));
    // The release has to come before the join, since the holder ends only after it is released.
    release.set_value();
    holder.join();
    // The attempt that gave up left the journal as it was.
    EXPECT_GT(std::filesystem::file_size(dir.path() / "zorva.db-wal"), 0u);

    EXPECT_TRUE(checkpoint_at_exit(*db, std::chrono::milliseconds(20)));
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "zorva.db-wal"), 0u);
    EXPECT_EQ(projects_all(*db).value().size(), 1u);
}

TEST_F(Inventory, LockTimesCountEveryHoldWithItsWaitAndLength) {
    // Opening the store may already have taken the lock, so the checks below compare with this
    // starting point.
    const LockTimes before = lock_times(*db);
    (void)detail::DbAccess::locked(*db, [&](sqlite3*) -> DbResult<void> {
        // sleep_for never returns early, so 20 ms give at least 20000 microseconds of hold. There
        // is no upper bound to check, as a busy machine may take longer.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return {};
    });
    project("one more");
    const LockTimes after = lock_times(*db);
    // The two holds are the sleeping one and the single insert; reading the times adds none.
    EXPECT_EQ(after.count, before.count + 2);
    EXPECT_GE(after.hold.max_us, 20000u);
    EXPECT_GE(after.hold.total_us, before.hold.total_us + 20000u);
    // Each hold records exactly one wait, even when it did not have to wait, so the buckets add up
    // to the number of holds.
    std::uint64_t counted = 0;
    for (auto b : after.wait.buckets) counted += b;
    EXPECT_EQ(counted, after.count);
}

TEST_F(Inventory, TheThreadThatOpenedTheStoreGoesBeforeWaitingBackgroundThreads) {
    std::mutex order_mutex;
    std::vector<std::string> order;
    // Queues for the store's lock and, once inside, notes who got it, so `order` lists the callers
    // in the order they were let in.
    auto take = [&](std::string who) {
        (void)detail::DbAccess::locked(*db, [&](sqlite3*) -> DbResult<void> {
            std::lock_guard lock(order_mutex);
            order.push_back(std::move(who));
            return {};
        });
    };
    // A thread that has started is not necessarily waiting yet, so this polls the lock's own count
    // of waiters instead of relying on a delay.
    auto wait_for_waiters = [&](int n) {
        while (detail::DbAccess::lock(*db).waiting() < n)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };

    std::promise<void> holding, release;
    std::thread holder([&] {
        (void)detail::DbAccess::locked(*db, [&](sqlite3*) -> DbResult<void> {
            holding.set_value();
            release.get_future().wait();
            return {};
        });
    });
    holding.get_future().wait();
    std::vector<std::thread> background;
    for (int i = 0; i < 3; ++i) background.emplace_back(take, "background");
    // All three are queued before this thread asks, so in order of arrival it would come last.
    // Finding it first can only be due to its precedence.
    wait_for_waiters(3);
    // This thread opened the store: it blocks behind the holder, and once it waits as well the
    // holder lets go.
    std::thread releaser([&] {
        // Four waiters are the three background threads and the opener. This needs a thread of its
        // own, because the opener is blocked in take() by then.
        wait_for_waiters(4);
        release.set_value();
    });
    // Must run on the test's own thread, since precedence belongs to the thread that opened the
    // store.
    take("opener");
    releaser.join();
    holder.join();
    for (auto& t : background) t.join();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.front(), "opener");
}

TEST(LockTimesHistogram, BucketsArePowersOfTwoAndPercentilesTheirBounds) {
    LockTimes::Histogram h;
    // An empty histogram answers zero for a percentile.
    EXPECT_EQ(h.percentile_us(50), 0u);
    for (std::uint64_t us : {0, 1, 2, 3, 900}) h.add(us);
    EXPECT_EQ(h.buckets[0], 1u);   // 0
    EXPECT_EQ(h.buckets[1], 1u);   // 1
    EXPECT_EQ(h.buckets[2], 2u);   // 2, 3
    EXPECT_EQ(h.buckets[10], 1u);  // 512..1023
    // A percentile is the upper bound of the bucket where the running count reaches that share. Of
    // five values, 20 percent is the first, in bucket 0 with bound 1; 50 percent needs the third,
    // in bucket 2 with bound 4; 100 percent needs the fifth, in bucket 10 with bound 1024.
    EXPECT_EQ(h.percentile_us(20), 1u);
    EXPECT_EQ(h.percentile_us(50), 4u);
    EXPECT_EQ(h.percentile_us(100), 1024u);
    // The maximum and the total are kept exactly, not rounded to bucket bounds: 0 + 1 + 2 + 3 +
    // 900 = 906.
    EXPECT_EQ(h.max_us, 900u);
    EXPECT_EQ(h.total_us, 906u);
    h.add(std::uint64_t{1} << 40);  // past the last bound: counted last, its bound is the maximum
    EXPECT_EQ(h.buckets[LockTimes::BUCKETS - 1], 1u);
    EXPECT_EQ(h.percentile_us(100), std::uint64_t{1} << 40);
}

}  // namespace
}  // namespace zorva::db::testing
