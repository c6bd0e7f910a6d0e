// Auth-log lines, login networks, bans, canonical watched texts and their comparison.
#include "monitor/auth_parse.hpp"

#include <gtest/gtest.h>

namespace zorva::monitor {
namespace {

// Feeds literal text to the parsing functions and compares the results with exact values, without
// a store, clock or connection. Single log lines go through parse_auth_line and whole blocks
// through parse_auth_section, whose events in turn feed failures_by_ip. The remaining cases pin
// the time and hour read from a line, the network key of an address, the ban list, the canonical
// texts and the line comparison. Table cases stream their input into the failure message, so a
// failing row can be found.
TEST(AuthLines, ParseAcceptedAndFailedLogins) {
    struct Case {
        const char* line;
        bool parses;
        LoginOutcome outcome;
        const char* user;
        const char* ip;
        const char* method;
    } cases[] = {
        {"2024-05-01T08:15:00+0200 h sshd[1]: Accepted publickey for root from 192.0.2.10 port "
         "22 ssh2: ED25519 SHA256:x",
         true, LoginOutcome::Accepted, "root", "192.0.2.10", "publickey"},
        {"May  1 08:15:00 h sshd[1]: Failed password for invalid user admin from 192.0.2.7 port "
         "4 ssh2",
         true, LoginOutcome::Failed, "admin", "192.0.2.7", "password"},
        {"May 1 08:15:00 h sshd[1]: Failed password for from from 192.0.2.8 port 4 ssh2", true,
         LoginOutcome::Failed, "from", "192.0.2.8", "password"},
        // "Accepted " is looked for first, even after a "Failed " text.
        {"x Failed note: Accepted keyboard-interactive for bob from ::1 port 2", true,
         LoginOutcome::Accepted, "bob", "::1", "keyboard-interactive"},
        {"May 1 h sshd[1]: Failed password from 192.0.2.8 port 4", false, {}, "", "", ""},
        {"May 1 h sshd[1]: Failed password for bob from", false, {}, "", "", ""},
        {"May 1 h sshd[1]: Failed password for invalid user", false, {}, "", "", ""},
        {"May 1 h sshd[1]: Failed", false, {}, "", "", ""},
        {"May 1 h sshd[1]: session opened for user root", false, {}, "", "", ""},
    };
    for (const auto& c : cases) {
        auto ev = parse_auth_line(c.line);
        ASSERT_EQ(ev.has_value(), c.parses) << c.line;
        // Rows that must not parse hold only placeholder fields, so the loop leaves before it
        // would dereference an empty result.
        if (!ev) continue;
        EXPECT_EQ(ev->outcome, c.outcome) << c.line;
        EXPECT_EQ(ev->user, c.user) << c.line;
        EXPECT_EQ(ev->ip, c.ip) << c.line;
        EXPECT_EQ(ev->method, c.method) << c.line;
    }
    // The first line gets leading and trailing spaces and a carriage return, and a noise line sits
    // between the two logins. Two events and an unpadded raw text show that lines are trimmed and
    // unreadable ones skipped.
    auto journal = parse_auth_section(std::string("  ") + cases[0].line + "  \r\nnoise\n" +
                                      cases[1].line + "\n");
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].raw, cases[0].line);
}

TEST(AuthLines, TimesAndHours) {
    EXPECT_EQ(auth_line_time("2024-05-01T08:15:00+0200 h sshd"), "2024-05-01T08:15:00+0200");
    EXPECT_EQ(auth_line_hour("2024-05-01T08:15:00+0200 h sshd"), 8u);
    // The padding before a one-digit day collapses to a single space.
    EXPECT_EQ(auth_line_time("May  1 08:15:00 h sshd"), "May 1 08:15:00");
    EXPECT_EQ(auth_line_hour("May  1 08:15:00 h sshd"), 8u);
    EXPECT_EQ(auth_line_hour("May 1 27:00:00"), 27u);  // no bound applied
    EXPECT_EQ(auth_line_time("May 1"), "May 1");
    EXPECT_FALSE(auth_line_hour("May 1"));
    // A stamp cut off after one hour digit gives no hour, rather than 8.
    EXPECT_FALSE(auth_line_hour("2024-05-01T8"));
    EXPECT_FALSE(auth_line_hour("2024-05-01Tab:00"));
    EXPECT_FALSE(auth_line_hour("May 1 xx:00:00"));
}

TEST(LoginSubnets, NetworksOfAddresses) {
    struct Case {
        const char* address;
        const char* subnet;
    } cases[] = {
        {"1.2.3.4", "1.2.3.0/24"},
        {"host.example.org", "host.example.org"},
        {"2001:db8:aa:bb:1:2:3:4", "2001:db8:aa:bb::/64"},
        // Compressed forms are expanded so one network has one key.
        {"2001:db8::1", "2001:db8:0:0::/64"},
        {"2001:0DB8:0000:0000:0000::2", "2001:db8:0:0::/64"},
        {"::ffff:192.0.2.77", "192.0.2.0/24"},
        {"::1", "0:0:0:0::/64"},
        // Unreadable text keeps the parts as written.
        {"fe80::1%eth0", "fe80::1%eth0::/64"},
        {"a:b:c:d:e:f:g", "a:b:c:d::/64"},
    };
    for (const auto& c : cases) EXPECT_EQ(login_subnet(c.address), c.subnet) << c.address;
}

TEST(WatchedTexts, BansFailuresAndCanonicalForms) {
    // Any whitespace separates entries, words that are not addresses are dropped, and the order of
    // the text is kept.
    EXPECT_EQ(parse_banned_list(" 198.51.100.7  2001:db8::9 word\n10.0.0.1"),
              (std::vector<std::string>{"198.51.100.7", "2001:db8::9", "10.0.0.1"}));

    auto events = parse_auth_section(
        "a Failed password for x from 10.0.0.2 port 1\n"
        "a Failed password for x from 10.0.0.1 port 1\n"
        "a Accepted password for x from 10.0.0.1 port 1\n"
        "a Failed none for x from 10.0.0.2 port 1\n");
    auto counts = failures_by_ip(events);
    EXPECT_EQ(counts, (std::map<std::string, std::uint64_t>{{"10.0.0.1", 1}, {"10.0.0.2", 2}}));

    // Lines are trimmed, blank and comment lines dropped, and the rest sorted with duplicates
    // removed, so the two "b" lines become one.
    EXPECT_EQ(canonical_lines("b\n  a  \n\n# comment\n  #indented comment\nb\nab\n"), "a\nab\nb");
    EXPECT_EQ(canonical_lines(" \n#x\n"), "");

    EXPECT_EQ(canonical_ports("tcp LISTEN 0 4096 127.0.0.53%lo:53 0.0.0.0:*\n"
                              "TCP LISTEN 0 128 0.0.0.0:22 0.0.0.0:*\n"
                              "tcp LISTEN 0 128 [::]:22 [::]:*\n"
                              "tcp LISTEN 0 128 0.0.0.0:22 0.0.0.0:*\n"
                              "Proto Recv-Q Send-Q Local Address Foreign Address State\n"
                              "Active Internet connections (only servers)\n"
                              "tcp6 0 0 :::22 :::* LISTEN\n"
                              "raw 0 0 0.0.0.0:1 0.0.0.0:*\n"
                              "udp\n"),
              "tcp 0.0.0.0:22\ntcp 127.0.0.53%lo:53\ntcp [::]:22\ntcp6 :::22");
}

TEST(WatchedTexts, DiffLines) {
    // Without an earlier text there is nothing to compare, so a first sighting is not a change.
    EXPECT_FALSE(diff_lines(std::nullopt, "a"));
    EXPECT_FALSE(diff_lines(std::string("a\nb"), "a\nb"));
    EXPECT_FALSE(diff_lines(std::string("a\nb"), "b\na"));  // order only
    auto d = diff_lines(std::string("a\nb"), "b\nc");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->added, std::vector<std::string>{"c"});
    EXPECT_EQ(d->removed, std::vector<std::string>{"a"});
    // An empty line counts as a line of its own and is reported as added.
    auto empty_line = diff_lines(std::string("a"), "a\n\nb");
    ASSERT_TRUE(empty_line);
    EXPECT_EQ(empty_line->added, (std::vector<std::string>{"", "b"}));
}

}  // namespace
}  // namespace zorva::monitor
