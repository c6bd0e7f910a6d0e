// Resolving a machine and credential into a target, and the display texts of SshError.
#include "ssh/resolve.hpp"

#include "db/inventory.hpp"
#include "sshd_fixture.hpp"
#include "vault/secrets.hpp"
#include "vault/vault_state.hpp"

namespace zorva::ssh {
namespace {

using namespace testing;

TEST(SshErrorText, EveryVariantShowsItsText) {
    struct Case {
        SshError error;
        std::string text;
    };
    std::vector<Case> cases{
        {SshError::Connect{"Connection refused"}, "connection failed: Connection refused"},
        {SshError::Timeout{15, "10.0.0.5:2222"}, "timed out after 15s connecting to 10.0.0.5:2222"},
        {SshError::AuthFailed{"root"}, "authentication failed for user `root`"},
        {SshError::InvalidKey{"bad"}, "invalid SSH private key: bad"},
        {SshError::PassphraseRequired{},
         "this private key is protected by a passphrase \u2014 store the passphrase with the "
         "credential so it can be used unattended"},
        {SshError::WrongPassphrase{}, "the stored passphrase does not open this private key"},
        {SshError::SecretNotUtf8{}, "secret is not valid UTF-8"},
        {SshError::UnknownSession{42}, "unknown session 42"},
        {SshError::SessionClosed{}, "session is no longer running"},
        {SshError::CredentialMismatch{9, 4}, "credential 9 does not belong to vm 4"},
        {SshError::UnsupportedProtocol{"rdp"},
         "protocol `rdp` is not supported yet (MVP supports ssh only)"},
        {SshError::HostKey{"host key mismatch for h:22"}, "host key mismatch for h:22"},
        {SshError::Vault{"vault is locked"}, "vault is locked"},
        {SshError::Db{"not found: vm 12"}, "not found: vm 12"},
        {SshError::Protocol{"Socket error: disconnected"}, "ssh error: Socket error: disconnected"},
        {SshError::ChannelRefused{"Channel opening failure: channel 2 error (1) open failed"},
         "ssh error: Channel opening failure: channel 2 error (1) open failed"},
    };
    ASSERT_EQ(cases.size(), std::variant_size_v<SshError::Variant>);
    for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

struct ResolveTest : ::testing::Test {
    TempStore store;
    vault::VaultState vault;
    std::int64_t project = 0;

    void SetUp() override {
        ASSERT_TRUE(vault.set_key(vault::DataKey::random()));
        project = db::project_insert(*store.db, "p", "#fff")->id;
    }
    std::int64_t vm(const std::string& protocol, const std::string& host = "10.1.2.3",
                    std::uint16_t port = 2222) {
        auto v = db::vm_insert(*store.db, project, "m", host, port, protocol, {});
        EXPECT_TRUE(v) << v.error().text();
        return v ? v->id : -1;
    }
    std::int64_t credential(std::int64_t vm_id, std::string_view secret, std::string_view type,
                            std::optional<std::string_view> pass = std::nullopt) {
        auto c = vault::store_credential(*store.db, vault, vm_id, "alice", secret, type, pass);
        EXPECT_TRUE(c) << c.error().text();
        return c->id;
    }
    std::string failure(std::int64_t vm_id, std::int64_t cred_id) {
        auto r = resolve_ssh_target(*store.db, vault, vm_id, cred_id);
        return r ? std::string("resolved") : r.error().text();
    }
};

TEST_F(ResolveTest, FailuresComeInTheOrderOfTheSteps) {
    auto ssh_vm = vm("ssh");
    auto rdp_vm = vm("rdp");
    auto other_vm = vm("ssh");
    auto own = credential(ssh_vm, "pw", "password");
    auto foreign = credential(other_vm, "pw", "password");
    auto bad_secret = credential(ssh_vm, "\xff\xfe", "password");
    auto bad_pass = credential(ssh_vm, "key text", "ssh_key", "\xc3\x28");

    EXPECT_EQ(failure(999, own), "not found: vm 999");
    // The protocol is checked before the credential is even read.
    EXPECT_EQ(failure(rdp_vm, 12345),
              "protocol `rdp` is not supported yet (MVP supports ssh only)");
    EXPECT_EQ(failure(ssh_vm, 12345), "not found: credential 12345");
    EXPECT_EQ(failure(ssh_vm, foreign), "credential " + std::to_string(foreign) +
                                            " does not belong to vm " + std::to_string(ssh_vm));
    EXPECT_EQ(failure(ssh_vm, bad_secret), "secret is not valid UTF-8");
    EXPECT_EQ(failure(ssh_vm, bad_pass), "secret is not valid UTF-8");
    ASSERT_TRUE(vault.clear_key());
    EXPECT_EQ(failure(ssh_vm, own), "vault is locked");
}

TEST_F(ResolveTest, BuildsPasswordAndKeyTargets) {
    auto id = vm("ssh", "host.example", 2200);
    auto pw = credential(id, "s3cret", "password", "ignored phrase");
    auto key = credential(id, "KEY TEXT", "ssh_key", "phrase");
    auto key_plain = credential(id, "KEY TEXT", "ssh_key");

    auto t = resolve_ssh_target(*store.db, vault, id, pw);
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->host, "host.example");
    EXPECT_EQ(t->port, 2200);
    EXPECT_EQ(t->username, "alice");
    auto* p = std::get_if<SshAuth::Password>(&t->auth.value);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->password.view(), "s3cret");

    auto k = resolve_ssh_target(*store.db, vault, id, key);
    ASSERT_TRUE(k);
    auto* kk = std::get_if<SshAuth::Key>(&k->auth.value);
    ASSERT_NE(kk, nullptr);
    EXPECT_EQ(kk->key_text.view(), "KEY TEXT");
    ASSERT_TRUE(kk->passphrase);
    EXPECT_EQ(kk->passphrase->view(), "phrase");

    auto kp = resolve_ssh_target(*store.db, vault, id, key_plain);
    ASSERT_TRUE(kp);
    EXPECT_FALSE(std::get<SshAuth::Key>(kp->auth.value).passphrase);
}

TEST(SecretString, WipesItsBufferWhenEmptied) {
    // The small-buffer case keeps the bytes inside the object; the heap case in an allocation.
    for (std::string text : {std::string("short"), std::string(200, 'x')}) {
        SecretString s(text);
        const char* data = s.view().data();
        std::size_t n = s.size();
        s.wipe();
        EXPECT_TRUE(s.empty());
        if (n <= 15) {  // only the in-object buffer is still ours to read after wiping
            for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(data[i], '\0');
        }
    }
}

}  // namespace
}  // namespace zorva::ssh
