// The probe output parser: the section splitter, each section reader over its edge cases, the
// number grammars and the kept-text cut, then three recorded outputs read whole against their
// golden reports (Debian with journal, ss and dpkg; a RHEL-like host with rpm, syslog and
// netstat; a small host without timeout(1) and without package tools).
#include "monitor/probe_parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "common/json.hpp"
#include "monitor_fixture.hpp"

namespace zorva::monitor {
namespace {

using testing::fixture;

TEST(ProbeSections, MarkersSplitTheOutput) {
    // Text ahead of the first marker belongs to no section and is dropped. Marker lines are
    // recognised after trimming blanks and the carriage return, while ordinary lines keep their
    // leading and trailing blanks. The "end" marker closes the current section but not the scan,
    // so section c after it is still collected.
    auto s = split_sections(
        "noise before\n"
        "  @@ZORVA:a@@ \r\n"
        "  kept as read \r\n"
        "@@ZORVA:@@\n"
        "empty name\n"
        "@@ZORVA:b@\n"   // one "@" only: an ordinary line
        "@@ZORVA:a@@\n"  // later section wins
        "second\n"
        "@@ZORVA:end@@\n"
        "ignored after end\n"
        "@@ZORVA:c@@\n"
        "last, no end marker");
    // The three are "", "a" and "c": "end" makes no section of its own, and the repeated "a"
    // replaces the earlier text instead of adding to it.
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(s[""], "empty name\n@@ZORVA:b@\n");
    EXPECT_EQ(s["a"], "second\n");
    // Each kept line is written back with a newline, even where the input stops without one, so
    // readers see the same shape for a cut-off output.
    EXPECT_EQ(s["c"], "last, no end marker\n");

    auto first = split_sections("@@ZORVA:a@@\r\n  kept as read \r\n@@ZORVA:end@@");
    EXPECT_EQ(first["a"], "  kept as read \n");        // untrimmed, CR dropped
    EXPECT_TRUE(split_sections("@@ZORVA:@").empty());  // 9 bytes: not a marker
}

TEST(ProbeNumbers, Grammars) {
    EXPECT_EQ(parse_unsigned("+42"), 42u);
    EXPECT_EQ(parse_unsigned("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    // One leading plus is allowed, then digits only. The number 2^64, one above the largest value,
    // is refused instead of wrapping to 0.
    for (const char* bad : {"", "+", "-1", "18446744073709551616", "1 2", "0x10", "++1", "1.0"})
        EXPECT_FALSE(parse_unsigned(bad)) << bad;
    // The smallest value has a magnitude one larger than the largest positive one, so reading the
    // digits as a positive number and negating afterwards would reject it. The list below holds
    // the first value out of range on either side.
    EXPECT_EQ(parse_signed("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parse_signed("+7"), 7);
    for (const char* bad : {"-", "+", "9223372036854775808", "-9223372036854775809", "--1", "+-1"})
        EXPECT_FALSE(parse_signed(bad)) << bad;
    EXPECT_EQ(parse_decimal("+1.5"), 1.5);
    // A decimal too large for a double becomes infinity, not a failed parse. Since "inf" and "nan"
    // are accepted too, callers that turn the result into an integer must handle non-finite
    // values, as parse_uptime does below.
    EXPECT_EQ(parse_decimal("1e400"), HUGE_VAL);
    EXPECT_TRUE(std::isinf(*parse_decimal("inf")));
    EXPECT_TRUE(std::isnan(*parse_decimal("nan")));
    for (const char* bad : {"", "+", "+-1", "1.5x", "0x1p3", "."})
        EXPECT_FALSE(parse_decimal(bad)) << bad;
}

TEST(ProbeSections, UptimeLoadAndCpu) {
    // The first word counts and its fraction is dropped, 12.99 giving 12. Values beyond the 64-bit
    // range are clamped and NaN becomes 0, because casting such doubles straight to an integer is
    // undefined behaviour.
    EXPECT_EQ(parse_uptime("12.99 4.0\n"), 12);
    EXPECT_EQ(parse_uptime("nan"), 0);
    EXPECT_EQ(parse_uptime("1e30"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(parse_uptime("-1e30"), std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(parse_uptime("up 3 days"));
    EXPECT_FALSE(parse_uptime("  \n"));
    EXPECT_EQ(parse_load("+0.25 0.1"), 0.25);

    // Total is the sum of the numbers, and busy is the total less the fourth (idle) and fifth
    // (iowait). In the first row the sum is 510 and idle plus iowait 440, leaving 70 busy.
    // Skipping a bad token moves later numbers one place forward, so 400 is still the fourth in
    // the third row.
    struct Case {
        const char* text;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> busy_total;
    } cases[] = {
        {"cpu 10 20 30 400 40 5 5 0 0 0", {{70, 510}}},
        {"cpu 10 20 30 400", {{60, 460}}},    // no iowait
        {"cpu 10 x 20 30 400", {{60, 460}}},  // a bad token is passed over
        {"cpu 10 20 30", std::nullopt},       // fewer than 4 numbers
        {"cpu 0 0 0 5 7", {{0, 12}}},         // never negative
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse_cpu(c.text);
        // A mismatch must stop the test here, since the comparison below dereferences the expected
        // pair.
        ASSERT_EQ(r.has_value(), c.busy_total.has_value()) << c.text;
        if (r) {
            EXPECT_EQ(std::make_pair(r->busy, r->total), *c.busy_total) << c.text;
        }
    }
}

TEST(ProbeSections, Memory) {
    // Key names are case-sensitive, so the closing "memtotal: 5" does not replace 1000. A
    // MemAvailable line is used as it stands, without adding up the free and cached amounts.
    auto full = parse_mem(
        "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 600 kB\n"
        "SwapTotal: 50 kB\nSwapFree: 20 kB\nmemtotal: 5 kB\n");
    ASSERT_TRUE(full.mem);
    EXPECT_EQ(full.mem->total_kb, 1000);
    EXPECT_EQ(full.mem->available_kb, 600);
    EXPECT_EQ(full.swap_total_kb, 50);
    EXPECT_EQ(full.swap_free_kb, 20);

    // Without MemAvailable the figure is MemFree + Buffers + Cached, here 100 + 10 + 300 = 410. A
    // doubled colon and a missing unit are tolerated, and an unreadable swap value counts as 0.
    auto fallback = parse_mem(
        "MemTotal:: 1000\nMemFree: 100\nBuffers: 10\nCached: 200 kB\n"
        "Cached: 300\nSwapTotal: x\n");
    ASSERT_TRUE(fallback.mem);
    EXPECT_EQ(fallback.mem->available_kb, 410);  // later Cached wins
    EXPECT_EQ(fallback.swap_total_kb, 0);

    // MemTotal is required: without it there is no memory reading, rather than one with a total of
    // zero.
    EXPECT_FALSE(parse_mem("MemFree: 100 kB\n").mem);
}

TEST(ProbeSections, Network) {
    // The two header lines and the loopback interface are left out, and the received and sent
    // bytes are the first and ninth numbers after the colon. The nameless row is skipped as well,
    // otherwise the sent total would be 205.
    auto r = parse_net(
        "Inter-| Receive | Transmit\n face |bytes packets|bytes\n"
        "    lo: 999 1 0 0 0 0 0 0 999 1 0 0 0 0 0 0\n"
        "  eth0: 100 1 0 0 0 0 0 0 200 1 0 0 0 0 0 0\n"
        "  eth1: 18446744073709551615 1 0 0 0 0 0 0 x 1 0 0 0 0 0 0\n"
        "  short: 1 2 3\n"
        "   : 5 0 0 0 0 0 0 0 5 0 0 0 0 0 0 0\n");
    ASSERT_TRUE(r);
    // Wrapping would turn 100 plus the largest value into 99, which would look like a counter
    // reset.
    EXPECT_EQ(r->rx, std::numeric_limits<std::uint64_t>::max());  // saturates
    EXPECT_EQ(r->tx, 200u);                                       // "x" counts 0
    // With loopback alone there is nothing to sum, and the result is empty instead of a pair of
    // zeros.
    EXPECT_FALSE(parse_net("h1\nh2\n    lo: 1 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n"));
}

TEST(ProbeSections, Disks) {
    // Excluded are the tmpfs row, mounts under /run, /snap and /dev/shm, a size of zero, an
    // unreadable number and a row with too few columns. The /running row shows that the /run rule
    // matches a whole path component, not just leading letters.
    auto disks = parse_disks(
        "Filesystem 1024-blocks Used Available Capacity Mounted on\n"
        "tmpfs 100 50 50 50% /tmp\n"
        "/dev/a 100 10 90 10% /run/user/1000\n"
        "/dev/b 100 10 90 10% /snap/core/1\n"
        "/dev/c 100 10 90 10% /dev/shm\n"
        "/dev/d 100 60 40 60% /running\n"
        "/dev/e 0 0 0 0% /zero\n"
        "/dev/f 200 120 80 60% /second\n"
        "/dev/g 100 90 10 90% /\n"
        "/dev/h 100 x 10 90% /bad\n"
        "/dev/i 100 10 90 /short\n");
    // Fullest comes first: 90 percent, then the two at 60. The count is asserted because the lines
    // below index into the list.
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(disks[0].mount, "/");
    EXPECT_EQ(disks[1].mount, "/running");  // equal percentages keep their line order
    EXPECT_EQ(disks[2].mount, "/second");
    EXPECT_DOUBLE_EQ(disks[2].pct, 60.0);
    EXPECT_EQ(disks[2].total_kb, 200);
    EXPECT_EQ(disks[2].used_kb, 120);
}

TEST(ProbeSections, ProcessesAndPackages) {
    // A row needs two numbers and a command, so "x 1 bad" and "0 1" are dropped. The command is a
    // single word, and "extra" is lost.
    auto procs =
        parse_process_list("%CPU %MEM COMMAND\n 1.5 2.0 kworker/0:1 extra\nx 1 bad\n0 1\n");
    ASSERT_EQ(procs.size(), 1u);
    EXPECT_EQ(procs[0].command, "kworker/0:1");
    EXPECT_EQ(procs[0].cpu_pct, 1.5);

    // The package name is the file name without its directory, the ".list" ending and any
    // ":architecture" part. Both libc6 rows therefore share one key, which ends up at 20. Rows
    // with a bad time or no path are skipped.
    auto times = parse_pkg_times(
        "10 /var/lib/dpkg/info/libc6:amd64.list\n20 /x/libc6:i386.list\n"
        "5 zlib1g.list\nbad /x/y.list\n7\n");
    EXPECT_EQ(times.at("libc6"), 20);
    EXPECT_EQ(times.at("zlib1g"), 5);
    EXPECT_EQ(times.size(), 2u);

    // Columns are name, version, install time and category, and the first two suffice. An empty
    // time is looked up by name in the map above, which is how libc6 gets second 20. Categories
    // are cut at the first slash, and the placeholders "(NONE)", "UNSPECIFIED" and "-" count as no
    // category.
    auto pkgs = parse_package_lines(
        "libc6\t2.36\t\tlibs\n"
        "bash\t5.1\t1700000000\tSystem Environment/Shells\n"
        "k\t1\t 42 \t(NONE)\n"
        "u\t1\t\tUNSPECIFIED\n"
        "dash\t1\t\t-\n"
        "tabs\t1\t\tA\tB/C\n"
        "nolist\t1\n"
        "huge\t1\t99999999999999\tx\n"
        "\t1\t\tempty name\n"
        "single\n",
        times);
    // Ten rows go in; the one with an empty name and the one without a version column are dropped.
    ASSERT_EQ(pkgs.size(), 8u);
    EXPECT_EQ(pkgs[0].installed_at, "1970-01-01T00:00:20Z");
    EXPECT_EQ(pkgs[0].category, "libs");
    EXPECT_EQ(pkgs[1].installed_at, "2023-11-14T22:13:20Z");
    EXPECT_EQ(pkgs[1].category, "System Environment");
    EXPECT_EQ(pkgs[2].installed_at, "1970-01-01T00:00:42Z");
    EXPECT_FALSE(pkgs[2].category);
    EXPECT_FALSE(pkgs[3].category);
    EXPECT_FALSE(pkgs[4].category);
    // The category is the rest of the line after the third tab, so a tab inside it survives.
    EXPECT_EQ(pkgs[5].category, "A\tB");
    EXPECT_FALSE(pkgs[6].installed_at);
    EXPECT_FALSE(pkgs[6].category);
    EXPECT_FALSE(pkgs[7].installed_at);  // a date past year 9999

    // The list stops at 5000 packages and keeps the first ones, p0 to p4999, dropping p5000.
    std::string many;
    for (int i = 0; i < 5001; ++i) many += "p" + std::to_string(i) + "\t1\n";
    auto limited = parse_package_lines(many, {});
    ASSERT_EQ(limited.size(), 5000u);
    EXPECT_EQ(limited.back().name, "p4999");
}

TEST(ProbeSections, SettingsAndFlags) {
    // The first value given for a keyword wins, as in sshd itself, and keywords ignore case. A
    // keyword without a value does not count as given, so the later passwordauthentication line
    // still applies. Values are lower-cased and runs of blanks become one.
    auto sshd = parse_sshd(
        "# comment\nPermitRootLogin no # later\nPasswordAuthentication\n"
        "PERMITROOTLOGIN yes\npasswordauthentication  YES  Now\n");
    EXPECT_EQ(sshd.permit_root_login, "no");
    EXPECT_EQ(sshd.password_authentication, "yes now");

    EXPECT_EQ(parse_firewall("\n  \n Status: active \nsecond\n"), "Status: active");
    EXPECT_FALSE(parse_firewall(" \n"));
    EXPECT_EQ(parse_updates(" 12 \n"), 12);
    EXPECT_FALSE(parse_updates("12 13"));
    EXPECT_FALSE(parse_updates(""));
    EXPECT_EQ(parse_yes_no(" yes\n"), true);
    EXPECT_EQ(parse_yes_no("no"), false);
    EXPECT_FALSE(parse_yes_no("Yes"));
    EXPECT_FALSE(parse_yes_no(""));
    // An empty result means the search was skipped, while an empty list means it ran and found
    // nothing. Merging the two would report an unsearched host as having no such files.
    EXPECT_FALSE(parse_path_list("  ZORVA_SKIPPED \n"));
    EXPECT_EQ(parse_path_list(""), std::vector<std::string>{});
    EXPECT_EQ(parse_path_list(" /a \n\n/b\n"), (std::vector<std::string>{"/a", "/b"}));

    // Unlike parse_yes_no, which refuses "Yes", this flag accepts upper case.
    auto r = parse_probe_output("@@ZORVA:fail2ban_present@@\n YES \n", {});
    EXPECT_TRUE(r.fail2ban_present);
    EXPECT_FALSE(parse_probe_output("@@ZORVA:fail2ban_present@@\nmaybe\n", {}).fail2ban_present);
}

TEST(ProbeSections, KeptTextsAreCutOnCharacterBoundaries) {
    std::string exact(16384, 'a');
    EXPECT_EQ(cut_kept_text(exact), exact);
    std::string over = exact + "b";
    auto cut = cut_kept_text(over);
    // 16384 kept bytes plus a 16-byte suffix: a newline, the three-byte ellipsis and the 12
    // characters of " (truncated)". The limit covers the kept text, not the suffix.
    EXPECT_EQ(cut.size(), 16400u);
    EXPECT_EQ(cut, exact + "\n\xE2\x80\xA6 (truncated)");
    // A three-byte character across the limit is dropped whole.
    std::string straddle = std::string(16383, 'a') + "\xE2\x82\xAC" + "tail";
    EXPECT_EQ(cut_kept_text(straddle), std::string(16383, 'a') + std::string(TRUNCATION_SUFFIX));

    std::string auth = "@@ZORVA:auth@@\n" + over + "\n";
    EXPECT_EQ(parse_probe_output(auth, {}).auth_log->size(), 16400u);
}

TEST(ProbeSections, UsabilityRule) {
    // Shell errors without any marker give an unusable report, and so do uptime and load by
    // themselves. One disk or a memory total is enough.
    EXPECT_FALSE(report_is_usable(parse_probe_output("sh: 1: cat: not found\nerror\n", {})));
    EXPECT_FALSE(report_is_usable(
        parse_probe_output("@@ZORVA:uptime@@\n5\n@@ZORVA:load@@\n1\n@@ZORVA:end@@", {})));
    EXPECT_TRUE(report_is_usable(parse_probe_output(
        "@@ZORVA:disk@@\nFilesystem\n/dev/a 100 10 90 10% /\n@@ZORVA:end@@", {})));
    EXPECT_TRUE(report_is_usable(parse_probe_output("@@ZORVA:mem@@\nMemTotal: 1\n", {})));
}

// The whole report as JSON, for comparing with the golden files.
Json report_json(const ProbeReport& r) {
    Json j = Json::object();
    // A missing value is written as null, so the golden files distinguish it from zero, false or
    // an empty string.
    auto opt = [](const auto& v) -> Json { return v ? Json(*v) : Json(nullptr); };
    j["uptime_secs"] = opt(r.uptime_secs);
    j["load1"] = opt(r.load1);
    j["cpu_jiffies"] =
        r.cpu_jiffies ? Json::array({r.cpu_jiffies->busy, r.cpu_jiffies->total}) : Json(nullptr);
    j["mem_kb"] =
        r.mem_kb ? Json::array({r.mem_kb->total_kb, r.mem_kb->available_kb}) : Json(nullptr);
    j["swap_total_kb"] = r.swap_total_kb;
    j["swap_free_kb"] = r.swap_free_kb;
    j["net_bytes"] = r.net_bytes ? Json::array({r.net_bytes->rx, r.net_bytes->tx}) : Json(nullptr);
    // Set before the loop so that an empty list is dumped as [] and not as null; the other lists
    // and the watched map do the same.
    j["disks"] = Json::array();
    for (const auto& d : r.disks) j["disks"].push_back({d.mount, d.used_kb, d.total_kb, d.pct});
    for (auto [key, list] : {std::pair{"procs", &r.procs}, std::pair{"procs_mem", &r.procs_mem}}) {
        j[key] = Json::array();
        for (const auto& p : *list) j[key].push_back({p.cpu_pct, p.mem_pct, p.command});
    }
    j["packages"] = Json::array();
    for (const auto& p : r.packages)
        j["packages"].push_back({p.name, p.version, opt(p.installed_at), opt(p.category)});
    j["watched"] = Json::object();
    for (const auto& [k, v] : r.watched) j["watched"][k] = v;
    j["auth_log"] = opt(r.auth_log);
    j["fail2ban_banned"] = opt(r.fail2ban_banned);
    j["permit_root_login"] = opt(r.permit_root_login);
    j["password_authentication"] = opt(r.password_authentication);
    j["firewall"] = opt(r.firewall);
    j["pending_updates"] = opt(r.pending_updates);
    j["autoupdate"] = opt(r.autoupdate);
    j["ntp_synced"] = opt(r.ntp_synced);
    j["fail2ban_present"] = r.fail2ban_present;
    j["suid_files"] = opt(r.suid_files);
    j["world_writable_files"] = opt(r.world_writable_files);
    return j;
}

// The parameter is a fixture's base name: the output is read from its .txt file and the expected
// report from its .expected.json file, so a new host needs both.
class GoldenOutputs : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenOutputs, ParseToTheRecordedReport) {
    std::string name = GetParam();
    auto report = parse_probe_output(fixture(name + ".txt"), {});
    std::string got = report_json(report).dump(2) + "\n";
    auto golden = std::filesystem::path(ZORVA_MONITOR_FIXTURES) / (name + ".expected.json");
    // With the variable set, the golden file is rewritten first and the comparison then reads back
    // what was just written. It cannot fail in that mode, so the changed file has to be read by a
    // person. The temporary stream closes at the end of this statement, before the file is read.
    if (std::getenv("ZORVA_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << got;
    EXPECT_EQ(got, testing::read_file(golden));
    EXPECT_TRUE(report_is_usable(report));
}

INSTANTIATE_TEST_SUITE_P(Hosts, GoldenOutputs,
                         ::testing::Values("debian12", "rhel9", "no_timeout"));

}  // namespace
}  // namespace zorva::monitor
