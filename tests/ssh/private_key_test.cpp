// Reading private keys in every supported format, generated at test time with ssh-keygen and
// openssl, and the RSA signature hash chosen against servers that accept only one of them.
#include "ssh/private_key.hpp"

#include <cstdio>

#include "ssh/host_keys.hpp"
#include "sshd_fixture.hpp"

namespace zorva::ssh {
namespace {

using namespace testing;

struct KeyDir {
    std::filesystem::path dir;
    KeyDir() {
        dir = std::filesystem::temp_directory_path() / ("zorva-pk-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    ~KeyDir() { std::filesystem::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // Runs a shell command in the folder; true on success.
    bool sh(const std::string& cmd) const {
        return std::system(("cd " + dir.string() + " && (" + cmd + ") >/dev/null 2>&1").c_str()) ==
               0;
    }
    std::string text(const std::string& name) const { return read_text_file(path(name)); }
};

std::string public_of(const PrivateKey& k) {
    ssh_key pub = nullptr;
    if (ssh_pki_export_privkey_to_pubkey(k.get(), &pub) != SSH_OK) return {};
    auto text = public_key_text(pub).value_or("");
    ssh_key_free(pub);
    return text;
}

TEST(LoadPrivateKey, ReadsEveryFormatAndReportsPassphraseProblems) {
    KeyDir d;
    // One RSA key in several containers, so each must give the same public key.
    ASSERT_TRUE(d.sh("ssh-keygen -q -t rsa -b 2048 -N '' -C t -f rsa_openssh"));
    ASSERT_TRUE(
        d.sh("cp rsa_openssh rsa_pkcs1 && ssh-keygen -q -p -P '' -N '' -m PEM -f rsa_pkcs1"));
    ASSERT_TRUE(
        d.sh("openssl rsa -in rsa_pkcs1 -aes128 -passout pass:pw -traditional -out rsa_pkcs1_enc"));
    ASSERT_TRUE(
        d.sh("cp rsa_openssh rsa_pkcs8 && ssh-keygen -q -p -P '' -N '' -m PKCS8 -f rsa_pkcs8"));
    ASSERT_TRUE(
        d.sh("openssl pkcs8 -topk8 -in rsa_pkcs1 -v2 aes-256-cbc -passout pass:pw "
             "-out rsa_pkcs8_enc"));
    ASSERT_TRUE(
        d.sh("cp rsa_openssh rsa_openssh_enc && ssh-keygen -q -p -P '' -N pw -f rsa_openssh_enc"));
    ASSERT_TRUE(d.sh("openssl genpkey -algorithm ed25519 -out ed_pkcs8"));
    ASSERT_TRUE(d.sh("openssl ecparam -genkey -name prime256v1 -noout -out ec_sec1"));
    ASSERT_TRUE(d.sh("ssh-keygen -q -t ed25519 -N pw -f ed_openssh_enc"));
    std::string rsa_pub = read_text_file(d.path("rsa_openssh.pub"));
    rsa_pub = rsa_pub.substr(0, rsa_pub.find(' ', rsa_pub.find(' ') + 1));

    struct Case {
        const char* file;
        std::optional<std::string> pass;
        std::string expect;  // "ok:<type>" or the error text
    };
    const std::string pass_required = SshError(SshError::PassphraseRequired{}).text();
    const std::string pass_wrong = "the stored passphrase does not open this private key";
    const std::string not_decrypted =
        "invalid SSH private key: the key could not be decrypted (missing or wrong passphrase)";
    std::vector<Case> cases{
        {"rsa_openssh", std::nullopt, "ok:ssh-rsa"},
        {"rsa_openssh", "unused", "ok:ssh-rsa"},
        {"rsa_pkcs1", std::nullopt, "ok:ssh-rsa"},
        {"rsa_pkcs1_enc", "pw", "ok:ssh-rsa"},
        {"rsa_pkcs8", std::nullopt, "ok:ssh-rsa"},
        {"rsa_pkcs8_enc", "pw", "ok:ssh-rsa"},
        {"rsa_openssh_enc", "pw", "ok:ssh-rsa"},
        {"ed_pkcs8", std::nullopt, "ok:ssh-ed25519"},
        {"ec_sec1", std::nullopt, "ok:ecdsa-sha2-nistp256"},
        {"ed_openssh_enc", "pw", "ok:ssh-ed25519"},
        // Only the OpenSSH format tells the two pass-phrase failures apart.
        {"rsa_openssh_enc", std::nullopt, pass_required},
        {"ed_openssh_enc", std::nullopt, pass_required},
        {"ed_openssh_enc", "wrong", pass_wrong},
        {"rsa_pkcs1_enc", std::nullopt, not_decrypted},
        {"rsa_pkcs1_enc", "wrong", not_decrypted},
        {"rsa_pkcs8_enc", std::nullopt, not_decrypted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.pass ? " with " + *c.pass : " without"));
        std::optional<std::string_view> pass;
        if (c.pass) pass = *c.pass;
        auto k = load_private_key(d.text(c.file), pass);
        if (c.expect.starts_with("ok:")) {
            ASSERT_TRUE(k) << k.error().text();
            auto pub = public_of(*k);
            EXPECT_TRUE(pub.starts_with(c.expect.substr(3) + " ")) << pub;
            if (std::string(c.file).starts_with("rsa_")) {
                EXPECT_EQ(pub, rsa_pub);
            }
        } else {
            ASSERT_FALSE(k);
            EXPECT_EQ(k.error().text(), c.expect);
        }
    }
}

TEST(LoadPrivateKey, GarbageIsAnInvalidKey) {
    struct Case {
        std::string text;
        std::string expect;
    };
    std::vector<Case> cases{
        {"", "invalid SSH private key: the text is not a PEM, OpenSSH or PuTTY private key"},
        {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA== a public key",
         "invalid SSH private key: the text is not a PEM, OpenSSH or PuTTY private key"},
        {"-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
         "invalid SSH private key: the key could not be decoded (unsupported or damaged key "
         "data)"},
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----\n",
         "invalid SSH private key: the key could not be decoded (unsupported or damaged key "
         "data)"},
    };
    for (const auto& c : cases) {
        auto k = load_private_key(c.text, std::nullopt);
        ASSERT_FALSE(k);
        EXPECT_EQ(k.error().text(), c.expect);
    }
}

TEST(RsaSignatureHash, FollowsWhatTheServerAccepts) {
    ZORVA_NEED_SSHD(sshd);
    TempStore store;
    ConnectContext ctx{store.db, nullptr};
    std::string key = read_text_file(sshd.key_rsa);
    // A server that takes only rsa-sha2-512 signatures lets the RSA key in: the hash follows
    // the server's extension list instead of falling back to SHA-1. (OpenSSH announces every
    // algorithm it knows, whatever it accepts, so the SHA-1 case has no server to test on.)
    for (auto port : {sshd.port, sshd.port_rsa512}) {
        SCOPED_TRACE(port);
        auto c = connect_with_timeout(ctx, sshd.host, port, sshd.user_bash, key_auth(key),
                                      WINDOW_INTERACTIVE);
        EXPECT_TRUE(c) << c.error().text();
    }
    // An ed25519 key is unaffected by the choice; the restricted servers refuse it outright.
    auto ed = connect_with_timeout(ctx, sshd.host, sshd.port_rsa512, sshd.user_bash,
                                   key_auth(read_text_file(sshd.key_ed25519)), WINDOW_INTERACTIVE);
    ASSERT_FALSE(ed);
    EXPECT_EQ(ed.error().text(), "authentication failed for user `" + sshd.user_bash + "`");
}

}  // namespace
}  // namespace zorva::ssh

namespace zorva::ssh {
namespace {

using namespace testing;

TEST(PuttyKey, FilesOfBothVersionsLogIn) {
    ZORVA_NEED_SSHD(sshd);
    if (std::system("command -v puttygen >/dev/null 2>&1") != 0) {
        if (services_required()) FAIL() << "puttygen is missing (putty-tools)";
        GTEST_SKIP() << "puttygen is missing (putty-tools)";
    }
    KeyDir d;
    ASSERT_TRUE(d.sh("printf pw > pass"));
    struct Case {
        std::string source;
        int version;
        bool encrypted;
    };
    std::vector<Case> cases;
    for (const auto& src : {sshd.key_ed25519, sshd.key_rsa})
        for (int version : {2, 3})
            for (bool enc : {false, true}) cases.push_back({src, version, enc});
    TempStore store;
    ConnectContext ctx{store.db, nullptr};
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "k" + std::to_string(n++) + ".ppk";
        SCOPED_TRACE(name + " from " + c.source + " v" + std::to_string(c.version) +
                     (c.encrypted ? " encrypted" : ""));
        std::string cmd = "puttygen " + c.source + " -O private -o " + name +
                          " --ppk-param version=" + std::to_string(c.version) +
                          (c.encrypted ? " --new-passphrase pass" : "");
        ASSERT_TRUE(d.sh(cmd));
        std::optional<std::string> pass;
        if (c.encrypted) pass = "pw";
        auto conn = connect_with_timeout(ctx, sshd.host, sshd.port, sshd.user_bash,
                                         key_auth(d.text(name), pass), WINDOW_INTERACTIVE);
        EXPECT_TRUE(conn) << conn.error().text();
    }
}

TEST(PuttyKey, ProblemsAreInvalidKeys) {
    if (std::system("command -v puttygen >/dev/null 2>&1") != 0) GTEST_SKIP() << "no puttygen";
    KeyDir d;
    ASSERT_TRUE(d.sh("printf pw > pass && ssh-keygen -q -t ecdsa -N '' -f ec"));
    ASSERT_TRUE(d.sh("puttygen ec -O private -o enc.ppk --new-passphrase pass"));
    ASSERT_TRUE(d.sh("puttygen ec -O private -o plain.ppk"));
    // An ECDSA key converts too; its public half must match the original.
    auto plain = load_private_key(d.text("plain.ppk"), std::nullopt);
    ASSERT_TRUE(plain) << plain.error().text();
    std::string pub = d.text("ec.pub");
    EXPECT_EQ(public_of(*plain), pub.substr(0, pub.find(' ', pub.find(' ') + 1)));

    std::string damaged = d.text("plain.ppk");
    auto mac = damaged.find("Private-MAC: ");
    damaged[mac + 13] = damaged[mac + 13] == '0' ? '1' : '0';
    struct Case {
        std::string text;
        std::optional<std::string> pass;
        std::string expect;
    };
    std::vector<Case> cases{
        {d.text("enc.ppk"), std::nullopt,
         "invalid SSH private key: the PuTTY key is encrypted and no passphrase was given"},
        {d.text("enc.ppk"), "wrong",
         "invalid SSH private key: the PuTTY key's passphrase is wrong or the file is damaged "
         "(MAC mismatch)"},
        {damaged, std::nullopt,
         "invalid SSH private key: the PuTTY key file is damaged (MAC mismatch)"},
        {"PuTTY-User-Key-File-1: ssh-rsa\n", std::nullopt,
         "invalid SSH private key: unsupported PuTTY key file version 1"},
        {"PuTTY-User-Key-File-3: ssh-rsa\nEncryption: none\n", std::nullopt,
         "invalid SSH private key: incomplete PuTTY key file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expect);
        std::optional<std::string_view> pass;
        if (c.pass) pass = *c.pass;
        auto k = load_private_key(c.text, pass);
        ASSERT_FALSE(k);
        EXPECT_EQ(k.error().text(), c.expect);
    }
}

}  // namespace
}  // namespace zorva::ssh
