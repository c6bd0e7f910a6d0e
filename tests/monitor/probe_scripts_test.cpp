// The probe scripts are wire data: their bytes are pinned, and both run in a local dash as an
// unprivileged user, printing every section marker in order.
#include "monitor/probe_scripts.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "monitor/auth_parse.hpp"
#include "monitor/probe_parser.hpp"

namespace zorva::monitor {
namespace {

// Gives the digest as 64 lower-case hex digits, the form in which the expected values below are
// written.
std::string sha256_hex(std::string_view text) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> md{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md.data());
    std::string out;
    for (unsigned char b : md) {
        // Two hex digits and the terminating zero that snprintf writes.
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

TEST(ProbeScripts, BytesArePinned) {
    // Any edit to a script, even to its blanks, changes the digest, so size and digest must be
    // updated together with it. The size is checked as well because it shows at once how many
    // bytes were gained or lost.
    EXPECT_EQ(FULL_PROBE_SCRIPT.size(), 3969u);
    EXPECT_EQ(sha256_hex(FULL_PROBE_SCRIPT),
              "ee83d3582c27805de7c09cb8dc90ddb80e561a1f7189beb9fb42f25705499c77");
    EXPECT_EQ(METRICS_PROBE_SCRIPT.size(), 431u);
    EXPECT_EQ(sha256_hex(METRICS_PROBE_SCRIPT),
              "32c69fef830555270e9d0975c2d8dc1b25a1d187ceba1ca712ec6b5e28e519c1");
    EXPECT_EQ(split_lines(FULL_PROBE_SCRIPT).size(), 65u);
    EXPECT_NE(FULL_PROBE_SCRIPT.back(), '\n');
    // The command is the mode line followed directly by the script, with nothing added or escaped
    // in between.
    EXPECT_EQ(monitor_probe_command(),
              std::string(POSIX_MODE_LINE) + std::string(FULL_PROBE_SCRIPT));
}

// Runs a script's command with `shell` and answers its standard output; as root, as the user
// nobody.
std::string run_local(std::string_view script, const std::string& shell) {
    const std::string command = probe_command(script);
    // The process id keeps test processes running side by side from overwriting each other's file.
    std::string path = ::testing::TempDir() + "probe-" + std::to_string(getpid()) + ".sh";
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(command.data(), 1, command.size(), f);
        std::fclose(f);
    }
    // The shell started by popen reads the file and passes its text as the single -c argument, so
    // the script needs no quoting here. That outer shell also runs cat, before setpriv changes the
    // user, so nobody needs no right to read the file. Error output is discarded to leave only
    // what the parser would receive.
    std::string cmd =
        (geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "") + shell +
        " -c \"$(cat '" + path + "')\" 2>/dev/null";
    std::string out;
    // If the shell cannot be started the answer stays empty, and the marker comparison in the test
    // then fails.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[65536];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        // The exit status is ignored; the tests judge the script by its output alone.
        pclose(p);
    }
    std::remove(path.c_str());
    return out;
}

// Lists marker names in order with repeats and "end" included, which the map from split_sections
// cannot show. The name lies between an 8-byte prefix and a 2-byte suffix, so the 13 bytes of
// "@@ZORVA:cpu@@" give substr(8, 3), "cpu".
std::vector<std::string> markers(const std::string& output) {
    std::vector<std::string> names;
    for (auto line : split_lines(output))
        if (line.starts_with("@@ZORVA:") && line.ends_with("@@") && line.size() >= 10)
            names.emplace_back(line.substr(8, line.size() - 10));
    return names;
}

// The login shell runs the scripts; zsh stopped at the keys' glob before it was asked to read
// them as sh.
class ProbeScriptShells : public ::testing::TestWithParam<const char*> {};

TEST_P(ProbeScriptShells, RunLocallyWithEveryMarkerInOrder) {
    const std::string shell = GetParam();
    auto full = run_local(FULL_PROBE_SCRIPT, shell);
    // Comparing whole lists catches a missing, repeated or misplaced marker. A script that stops
    // early under some shell shows up as a list that ends too soon.
    EXPECT_EQ(markers(full), (std::vector<std::string>{"uptime",   "load",
                                                       "cpu",      "mem",
                                                       "net",      "disk",
                                                       "procs",    "procs_mem",
                                                       "ports",    "users",
                                                       "keys",     "sudoers",
                                                       "auth",     "fail2ban",
                                                       "packages", "pkg_times",
                                                       "sshd",     "firewall",
                                                       "updates",  "autoupdate",
                                                       "ntp",      "fail2ban_present",
                                                       "suid",     "worldwritable",
                                                       "end"}));
    auto report = parse_probe_output(full, {});
    // The figures depend on the host running the test, so only their presence is checked.
    EXPECT_TRUE(report.cpu_jiffies && report.mem_kb && report.uptime_secs);
    EXPECT_FALSE(report.procs.empty());
    EXPECT_TRUE(report.watched.contains("users"));

    // The short script prints the first six sections of the full one, and its memory or disk
    // section is enough to make the report usable.
    auto metrics = run_local(METRICS_PROBE_SCRIPT, shell);
    EXPECT_EQ(markers(metrics),
              (std::vector<std::string>{"uptime", "load", "cpu", "mem", "net", "disk", "end"}));
    EXPECT_TRUE(report_is_usable(parse_probe_output(metrics, {})));
}

// Each shell named here must be installed: a missing one yields no output and fails the marker
// check. The last argument puts the shell's name into the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(LoginShells, ProbeScriptShells,
                         ::testing::Values("dash", "bash", "ksh93", "mksh", "zsh"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace zorva::monitor
