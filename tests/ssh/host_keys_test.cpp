// Host-key trust on first use against the loopback sshd, and the fingerprint form checked
// against ssh-keygen's own output.
#include "ssh/host_keys.hpp"

#include <cstdio>
#include <thread>

#include "common/json.hpp"
#include "db/inventory.hpp"
#include "sshd_fixture.hpp"

namespace zorva::ssh {
namespace {

using namespace testing;

// Runs the command through the shell and gathers its standard output. The exit status is dropped
// and a failed popen gives an empty string, so callers notice a failed command by what is missing
// from the text or from the files it should have written.
std::string run_tool(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out;
}

// Scratch directory for generated key files, removed with everything in it on destruction. The
// name depends on the process id alone: separate test processes stay apart, but two live objects
// in one process would share the directory, and the first destroyed would delete the other's
// files.
struct Generated {
    std::filesystem::path dir;
    Generated() {
        dir = std::filesystem::temp_directory_path() / ("zorva-hk-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    ~Generated() { std::filesystem::remove_all(dir); }
    // A new public key line of the given type ("ed25519", "ecdsa", "rsa").
    std::string public_key(const std::string& type) {
        auto path = (dir / ("k_" + type)).string();
        // ssh-keygen asks before it overwrites an existing key file, so both halves of an earlier
        // pair go first. The same type can then be requested again without the command waiting for
        // an answer.
        std::filesystem::remove(path);
        std::filesystem::remove(path + ".pub");
        // The empty -N passphrase avoids a prompt. -C adds a third field to the public line, which
        // the tests either cut off or expect the fingerprint code to ignore.
        run_tool("ssh-keygen -q -t " + type + " -N '' -C comment -f " + path);
        return read_text_file(path + ".pub");
    }
};

TEST(HostKeyFingerprint, MatchesSshKeygen) {
    Generated g;
    for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
        SCOPED_TRACE(type);
        std::string line = g.public_key(type);
        while (!line.empty() && line.back() == '\n') line.pop_back();
        // Rebuilds the path that public_key wrote to, so the two naming schemes must stay in step.
        auto path = (g.dir / ("k_" + std::string(type) + ".pub")).string();
        // "256 SHA256:... comment (ED25519)"
        std::string tool = run_tool("ssh-keygen -l -E sha256 -f " + path);
        auto fp_start = tool.find("SHA256:");
        ASSERT_NE(fp_start, std::string::npos);
        // Takes the text from "SHA256:" up to the next space: "256 SHA256:abc comment (ED25519)"
        // gives "SHA256:abc".
        std::string expected = tool.substr(fp_start, tool.find(' ', fp_start) - fp_start);
        auto got = host_key_fingerprint(line);  // the comment is ignored
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, expected);
        // The prefix "SHA256:" is 7 characters. A 32-byte digest is 44 characters in base64, the
        // last being a "=" pad; the fingerprint form drops the pad, leaving 43.
        EXPECT_EQ(got->size(), 7u + 43u);
    }
    // Malformed lines must give an empty result, not a fingerprint of whatever could be parsed.
    // They range from no text at all, through a type with no key, to a key under an unknown type
    // name.
    for (const char* bad : {"", "ssh-ed25519", "ssh-ed25519 !!!", "ssh-ed25519 AAAA",
                            "no-such-type AAAAC3NzaC1lZDI1NTE5AAAAIA=="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(host_key_fingerprint(bad));
    }
}

// GoogleTest builds a new fixture for each test, so trust entries and recorded events do not carry
// over between tests. connect logs in with the right password, which leaves the host key as the
// thing under test.
struct HostKeyTrust : ::testing::Test {
    TempStore store;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    SshResult<SshConnection> connect(const Sshd& sshd, const std::string& host) {
        return connect_with_timeout(ConnectContext{store.db, sink}, host, sshd.port, sshd.user_bash,
                                    password_auth(sshd.password_bash), WINDOW_INTERACTIVE);
    }
};

TEST_F(HostKeyTrust, FirstUseStoresTheKeyAndLaterConnectionsAcceptIt) {
    ZORVA_NEED_SSHD(sshd);
    ASSERT_TRUE(connect(sshd, "127.0.0.1"));
    auto row = db::known_host_get(*store.db, "127.0.0.1", sshd.port);
    // Two levels are checked: row says the lookup itself worked, *row that an entry was found.
    ASSERT_TRUE(row && *row);
    // The server's ed25519 host key, in the stored text form (no comment).
    std::string pub = read_text_file(sshd.dir + "/hostkeys/ssh_host_ed25519_key.pub");
    // The line reads "type base64 comment", so cutting at the second space keeps the type and key.
    // If there is no second space, find gives npos and substr keeps the whole line.
    auto second_space = pub.find(' ', pub.find(' ') + 1);
    EXPECT_EQ((*row)->key_data, pub.substr(0, second_space));
    EXPECT_EQ((*row)->key_type, "ssh-ed25519");

    ASSERT_TRUE(connect(sshd, "127.0.0.1"));
    auto again = db::known_host_get(*store.db, "127.0.0.1", sshd.port);
    EXPECT_EQ((*again)->key_data, (*row)->key_data);
    // The same server under another name is a separate trust entry.
    ASSERT_TRUE(connect(sshd, "localhost"));
    EXPECT_TRUE(*db::known_host_get(*store.db, "localhost", sshd.port));
    // Neither first use nor a matching key may raise an event.
    EXPECT_TRUE(sink->snapshot().empty());
}

TEST_F(HostKeyTrust, ChangedOrUnreadableStoredKeyIsRefusedWithTheEvent) {
    ZORVA_NEED_SSHD(sshd);
    Generated g;
    // An RSA key differs from the server's ed25519 key in type as well as in content.
    std::string other = g.public_key("rsa");
    other = other.substr(0, other.find(' ', other.find(' ') + 1));
    auto other_fp = *host_key_fingerprint(other);
    std::string pub = read_text_file(sshd.dir + "/hostkeys/ssh_host_ed25519_key.pub");
    auto presented_fp = *host_key_fingerprint(pub);

    struct Case {
        const char* name;
        std::string stored;
        std::string expected_fp;  // empty: unreadable
    };
    std::vector<Case> cases{{"another key of another type", other, other_fp},
                            {"corrupted row", "ssh-ed25519 not-base64!", ""}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sink is shared by both cases, and the check below expects exactly one event for
        // each.
        sink->events.clear();
        // The upsert replaces the row left by the previous case. The stored type is "ssh-rsa" in
        // both, while the message and event must name the type the server presented.
        ASSERT_TRUE(db::known_host_upsert(*store.db, "127.0.0.1", sshd.port, "ssh-rsa", c.stored));
        auto r = connect(sshd, "127.0.0.1");
        ASSERT_FALSE(r);
        ASSERT_TRUE(r.error().is<SshError::HostKey>());
        std::string expected_text =
            "host key mismatch for 127.0.0.1:" + std::to_string(sshd.port) +
            " \u2014 the server presented a ssh-ed25519 key (" + presented_fp +
            ") that differs from the one trusted on first use (" +
            (c.expected_fp.empty() ? "unreadable" : c.expected_fp) +
            "). This can mean the VM was reinstalled, or that the connection is being "
            "intercepted.";
        EXPECT_EQ(r.error().text(), expected_text);

        auto events = sink->snapshot();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, "ssh-host-key-mismatch");
        Json expected_payload = Json::object();
        expected_payload["host"] = "127.0.0.1";
        expected_payload["port"] = sshd.port;
        expected_payload["keyType"] = "ssh-ed25519";
        // An unreadable stored key is null in the event but the word "unreadable" in the error
        // text.
        expected_payload["expected"] = c.expected_fp.empty() ? Json(nullptr) : Json(c.expected_fp);
        expected_payload["presented"] = presented_fp;
        EXPECT_EQ(events[0].second, dump_json(expected_payload));

        auto row = db::known_host_get(*store.db, "127.0.0.1", sshd.port);
        // A refusal must leave the stored row alone; otherwise a second attempt could accept the
        // changed key.
        EXPECT_EQ((*row)->key_data, c.stored);  // nothing changed
    }
    // Forgetting the key lets the next connection trust what the server shows.
    ASSERT_TRUE(db::known_host_delete(*store.db, "127.0.0.1", sshd.port));
    EXPECT_TRUE(connect(sshd, "127.0.0.1"));
}

TEST_F(HostKeyTrust, RefusedServerNeverSeesTheUserOrSecret) {
    ZORVA_NEED_SSHD(sshd);
    std::string log = sshd.dir + "/sshd_main.log";
    // sshd logs every password it refused; a marker user no other test logs in as.
    auto refusals = [&] {
        std::string text = read_text_file(log);
        std::size_t n = 0;
        for (auto at = text.find("Failed password for " + sshd.user_dash); at != std::string::npos;
             at = text.find("Failed password for " + sshd.user_dash, at + 1))
            ++n;
        return n;
    };
    // The password is wrong on purpose: if an attempt gets as far as authentication, sshd leaves a
    // line that refusals can count.
    auto attempt = [&] {
        return connect_with_timeout(ConnectContext{store.db, sink}, "127.0.0.1", sshd.port,
                                    sshd.user_dash, password_auth("wrong-on-purpose"),
                                    WINDOW_INTERACTIVE);
    };
    auto before = refusals();
    ASSERT_TRUE(db::known_host_upsert(*store.db, "127.0.0.1", sshd.port, "ssh-ed25519",
                                      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA=="));
    auto refused = attempt();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<SshError::HostKey>());
    // Log lines may arrive after the client has returned. The pause gives a stray one time to
    // appear before the count is compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(refusals(), before);

    // The control: with the right key trusted the same attempt does reach the password check.
    ASSERT_TRUE(db::known_host_delete(*store.db, "127.0.0.1", sshd.port));
    auto wrong = attempt();
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().is<SshError::AuthFailed>());
    // Polls for the expected line instead of sleeping a fixed time, and gives up after 60 seconds
    // so a missing line fails the test rather than hanging it.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (refusals() == before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Exactly one more than the baseline: the control attempt was logged, and the refused one had
    // still added nothing.
    EXPECT_EQ(refusals(), before + 1);
}

TEST_F(HostKeyTrust, StoreFailureRefusesTheKey) {
    ZORVA_NEED_SSHD(sshd);
    // Another connection to the same file removes the table the check reads.
    ASSERT_EQ(std::system(("sqlite3 " + (store.dir / "zorva.db").string() +
                           " 'DROP TABLE known_hosts' >/dev/null 2>&1")
                              .c_str()),
              0);
    // A failed lookup must not be taken for "no entry yet", since that would trust whatever key
    // the server shows.
    auto r = connect(sshd, "127.0.0.1");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<SshError::HostKey>());
    // Only the prefix is compared, as the rest is detail about the failure.
    EXPECT_TRUE(r.error().text().starts_with("known_hosts lookup failed: ")) << r.error().text();
}

TEST(HostKeyFirstUse, RacingFirstChecksWithDifferentKeysTrustOnlyOne) {
    TempStore store;
    Generated g;
    ssh_key keys[2] = {nullptr, nullptr};
    std::string texts[2];
    for (int i = 0; i < 2; ++i) {
        std::string line = g.public_key(i == 0 ? "ed25519" : "ecdsa");
        auto sp = line.find(' ');
        // Cuts out the middle field. For "ssh-ed25519 AAAA comment" the spaces are at 11 and 16,
        // so the length is 16 - 11 - 1 = 4.
        std::string b64 = line.substr(sp + 1, line.find(' ', sp + 1) - sp - 1);
        ASSERT_EQ(ssh_pki_import_pubkey_base64(
                      b64.c_str(), ssh_key_type_from_name(line.substr(0, sp).c_str()), &keys[i]),
                  SSH_OK);
        texts[i] = *public_key_text(keys[i]);
    }
    for (int round = 0; round < 200; ++round) {
        // A new host name each round makes every round a first use, with no entry left by the one
        // before.
        std::string host = "race-" + std::to_string(round);
        KeyVerdict verdicts[2];
        // Both handlers share one database but differ in nothing else; the null sink means no
        // events are recorded here.
        SshClientHandler handlers[2] = {{store.db, nullptr, host, 22},
                                        {store.db, nullptr, host, 22}};
        std::atomic<int> ready{0};
        auto racer = [&](int i) {
            // Each thread announces itself, then spins until both have, so the two checks start as
            // close together as possible.
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            // Each thread writes its own slot, and the slots are read after both joins, so the
            // verdicts need no lock.
            verdicts[i] = check_server_key(handlers[i], keys[i]);
        };
        std::thread a(racer, 0);
        std::thread b(racer, 1);
        a.join();
        b.join();
        int accepted = (verdicts[0] == KeyVerdict::Accept) + (verdicts[1] == KeyVerdict::Accept);
        // Two accepts would mean both threads saw an empty entry and trusted different keys; none
        // would mean first use was refused.
        ASSERT_EQ(accepted, 1) << "round " << round;
        int winner = verdicts[0] == KeyVerdict::Accept ? 0 : 1;
        auto row = db::known_host_get(*store.db, host, 22);
        ASSERT_TRUE(row && *row);
        // The stored key must belong to the accepted side, so the loser cannot have overwritten
        // it.
        EXPECT_EQ((*row)->key_data, texts[winner]);
        // 1 - winner picks the other handler. Its failure is an ordinary mismatch, because by then
        // the winner's key is the trusted one.
        auto loser_text = take_host_key_failure(handlers[1 - winner]);
        ASSERT_TRUE(loser_text);
        EXPECT_TRUE(loser_text->starts_with("host key mismatch for " + host + ":22"));
    }
    // The imported keys serve all rounds, so they are freed after the last threads have joined.
    ssh_key_free(keys[0]);
    ssh_key_free(keys[1]);
}

}  // namespace
}  // namespace zorva::ssh
