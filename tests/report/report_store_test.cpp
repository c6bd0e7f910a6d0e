// The report commands over a real store: samples rolled up by day, events stamped by time, the
// month's borders, the golden page of a small fleet, and saving the page to a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/ordinary_user.hpp"
#include "common/special_nodes.hpp"
#include "db/monitor_history.hpp"
#include "db/store_fixture.hpp"
#include "report/report_commands.hpp"

namespace zorva::report {
namespace {

using db::testing::exec;
namespace fs = std::filesystem;

// Runs the report commands on the fixture's store and compares the HTML with exact fragments, a
// stored page and what is on disk. SetUp makes two projects with three machines; seed_fleet adds
// samples, rolls them up and inserts events, and has to run before a test that expects figures,
// because machine rows are built from the roll-ups and not from raw samples. Page tests call
// report_html with a fixed stamp or report_preview, which stamps the page itself. Save tests call
// report_save, then use read_file and names_in to see what it left behind.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Sorted because directory_iterator gives entries in no fixed order, and the callers compare the
// whole list. An exact list also shows up a leftover temporary file.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

class ReportStore : public db::testing::StoreTest {
  protected:
    // The base SetUp goes first, since project() and vm() work on the store it prepares.
    void SetUp() override {
        StoreTest::SetUp();
        // The ampersand and angle brackets make the project name itself a test of escaping in the
        // page.
        ops = project("Ops & <Dev>");
        web = vm(ops, "web-1");
        hostile = vm(ops, "<script>alert('x')</script>");
        // Shares its name with the first machine but sits in another project, so a report that
        // picked machines by name instead of project would mix the two.
        other = vm(project("elsewhere"), "web-1");
    }

    // The memory total is fixed at 1000, so mem_used divided by ten is the percentage: 200 reads
    // as 20%. The helper returns void because the ASSERT macros need that.
    void sample(std::int64_t vm_id, const std::string& ts, double cpu, std::int64_t mem_used,
                double disk) {
        db::MetricSample s;
        s.vm_id = vm_id;
        s.ts = ts;
        s.cpu_pct = cpu;
        s.mem_used_kb = mem_used;
        s.mem_total_kb = 1000;
        s.disk_max_pct = disk;
        ASSERT_TRUE(db::sample_insert(*db, s));
    }

    // A small fleet over the turn of the year: web-1 on three December days and one January
    // day, the hostile name on one December day, the other project's machine alike.
    void seed_fleet() {
        // The base shifts only the processor figures, by 5 points for the other project's machine,
        // so its numbers differ from web-1's if they reach the wrong page.
        for (auto [v, base] : {std::pair{web, 0.0}, std::pair{other, 5.0}}) {
            sample(v, "2024-12-29T10:00:00Z", 10 + base, 200, 40.0);
            sample(v, "2024-12-29T11:00:00Z", 30 + base, 400, 40.5);
            sample(v, "2024-12-30T10:00:00Z", 20 + base, 300, 41.0);
            // The last second of December and the first of January, on the next line, must land in
            // different months. This sample also sets December's peaks: 80% processor, 90% memory
            // and 43.25% disk.
            sample(v, "2024-12-31T23:59:59Z", 80 + base, 900, 43.25);
            sample(v, "2025-01-01T00:00:00Z", 5 + base, 100, 43.0);
        }
        // 99.5 is chosen for rounding: the page shows it as 100%, for the average and the peak
        // alike.
        sample(hostile, "2024-12-15T08:00:00Z", 99.5, 999, 91.0);
        // Samples alone give no machine rows; this fills the daily roll-ups the report reads. The
        // day passed lies before the earliest seeded sample, which is of 2024-12-15.
        for (auto v : {web, hostile, other}) ASSERT_TRUE(db::rollups_refresh(*db, v, "2024-12-01"));

        // Stamped at the very first instant of December, which belongs to the month. As a critical
        // reachability event it counts both as critical and as an outage; the info event after it
        // counts as neither, but still adds to the total.
        insert_event(web, "2024-12-01T00:00:00Z", "reachability", "critical", "web-1 is down");
        insert_event(web, "2024-12-01T00:05:00Z", "reachability", "info", "web-1 is back");
        // The detail is nothing but white space, which the page treats as no detail at all.
        insert_event(web, "2024-12-10T12:00:00Z", "threshold", "warning", "disk / at 85%", "  \n ");
        insert_event(hostile, "2024-12-20T09:30:00Z", "drift", "critical",
                     "authorized keys changed <root> & more", "+ ssh-ed25519 AAAA x<y>\n");
        insert_event(web, "2024-12-31T23:59:59Z", "login", "warning", "login after failures");
        insert_event(web, "2025-01-01T00:00:00Z", "threshold", "critical", "cpu at 99%");
        insert_event(other, "2024-12-05T00:00:00Z", "threshold", "critical", "not this project");
    }

    // Writes the row with plain SQL, so a test picks the exact time stamp, kind and severity. The
    // project id is looked up from the machine's own row, which keeps the event in the same
    // project as its machine.
    void insert_event(std::int64_t vm_id, const std::string& ts, const std::string& kind,
                      const std::string& severity, const std::string& title,
                      const std::string& detail = "") {
        // Makes an SQL text literal by doubling each single quote: it's becomes 'it''s'.
        auto quote = [](const std::string& s) {
            std::string out = "'";
            for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
            return out + "'";
        };
        exec(*db,
             "INSERT INTO vm_events (vm_id, ts, kind, severity, title, detail, project_id) "
             "VALUES (" +
                 std::to_string(vm_id) + ", " + quote(ts) + ", " + quote(kind) + ", " +
                 quote(severity) + ", " + quote(title) + ", " + quote(detail) +
                 ", (SELECT project_id FROM vms WHERE id = " + std::to_string(vm_id) + "))");
    }

    // Row ids filled in by SetUp: ops is the project, the other three are machines. The last one
    // belongs to a different project.
    std::int64_t ops = 0, web = 0, hostile = 0, other = 0;
};

TEST_F(ReportStore, GoldenPageOfASmallFleet) {
    seed_fleet();
    // The generated stamp is passed in as fixed text; with the current time the page would differ
    // on each run and could not match a stored file.
    auto html = report_html(*db, ops, "2024-12", "2025-01-02 08:00 UTC");
    ASSERT_TRUE(html) << html.error();
    const auto golden = fs::path(ZORVA_REPORT_FIXTURES) / "fleet-2024-12.html";
    // With the variable set, even to an empty text, the stored page is rewritten before it is
    // read, so the comparison below then holds by construction. The temporary stream closes at the
    // end of the statement, so the read sees the whole page.
    if (std::getenv("ZORVA_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << *html;
    EXPECT_EQ(*html, read_file(golden));

    // The figures that matter, spelled out so a regenerated golden file cannot hide them:
    // web-1 averages (10+30+20+80)/4 processor over 3 days and grew 40.5 → 43.25 on disk.
    EXPECT_NE(html->find("<tr><td class=\"name\">web-1</td><td>3</td><td>35% / 80%</td>"
                         "<td>45% / 90%</td><td>43%</td><td>+2.8 pts</td>"
                         "<td class=\"bad\">1</td><td>2</td><td>1</td></tr>"),
              std::string::npos);
    // Both the tags and the single quotes of the machine name have to come out as entities.
    EXPECT_NE(html->find("<td class=\"name\">&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"
                         "</td><td>1</td><td>100% / 100%</td>"),
              std::string::npos);
    EXPECT_EQ(html->find("<script"), std::string::npos);
    // Four December events of web-1 and one of the hostile machine. The info event is in this
    // total although the list leaves it out.
    EXPECT_NE(html->find("(5 event(s) in total)"), std::string::npos);
    EXPECT_EQ(html->find("not this project"), std::string::npos);
    EXPECT_EQ(html->find("cpu at 99%"), std::string::npos);
}

TEST_F(ReportStore, MonthsSplitAtUtcMidnightOfTheFirst) {
    seed_fleet();
    // The one sample of January gives 5% as average and peak. If December's last sample, at 80%,
    // slipped in, both the day count and the figures would change.
    auto jan = report_html(*db, ops, "2025-01", "s").value();
    EXPECT_NE(jan.find("<tr><td class=\"name\">web-1</td><td>1</td><td>5% / 5%</td>"),
              std::string::npos);
    EXPECT_NE(jan.find("(1 event(s) in total)"), std::string::npos);
    EXPECT_NE(jan.find("cpu at 99%"), std::string::npos);
    EXPECT_EQ(jan.find("login after failures"), std::string::npos);

    // A month without data: the empty row, and the count of what the month holds (nothing).
    auto nov = report_html(*db, ops, "2024-11", "s").value();
    // The empty row spans nine columns, as many as a machine row has cells; a new column needs
    // this number changed too.
    EXPECT_NE(nov.find("<tbody><tr><td class=\"empty\" colspan=\"9\">No monitoring data for this "
                       "month.</td></tr></tbody>"),
              std::string::npos);
    EXPECT_NE(nov.find("<ul><li class=\"empty\">Nothing above informational was raised.</li></ul>"),
              std::string::npos);
    EXPECT_NE(nov.find("(0 event(s) in total)"), std::string::npos);

    // Events without roll-ups still count and show.
    insert_event(web, "2024-11-30T23:00:00Z", "drift", "warning", "late november");
    nov = report_html(*db, ops, "2024-11", "s").value();
    EXPECT_NE(nov.find("No monitoring data for this month."), std::string::npos);
    EXPECT_NE(nov.find("late november"), std::string::npos);
    EXPECT_NE(nov.find("(1 event(s) in total)"), std::string::npos);
}

TEST_F(ReportStore, RefusalsComeBeforeAnyRead) {
    // Each text breaks one part of the form: month above 12, month zero, short year, wrong
    // separator, one-digit month.
    for (const char* bad : {"2024-13", "2024-00", "24-01", "2024/01", "2024-1"})
        EXPECT_EQ(report_preview(*db, ops, bad),
                  std::unexpected("month must be written as YYYY-MM"))
            << bad;
    // Year 0000 has the right form and is accepted; a month without data is still a page, not an
    // error.
    EXPECT_TRUE(report_preview(*db, ops, "0000-01"));
    EXPECT_EQ(report_preview(*db, 9999, "2024-12"), std::unexpected("no such project"));

    auto page = report_preview(*db, ops, "2024-12").value();
    // The preview takes the current time itself, so the test can check only the stamp's shape.
    EXPECT_TRUE(std::regex_search(
        page, std::regex("· generated \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2} UTC</p>")));

    // With the table gone the query fails, and the database's message has to reach the caller; a
    // page that merely looked empty would hide the failure.
    exec(*db, "DROP TABLE daily_rollups");
    auto broken = report_preview(*db, ops, "2024-12");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("daily_rollups"), std::string::npos) << broken.error();
}

TEST_F(ReportStore, SaveWritesThePageAndAnswersThePath) {
    seed_fleet();
    // The space in the file name checks that the path is used and answered unchanged.
    const auto target = dir.path() / "out" / "report dec.html";
    fs::create_directories(target.parent_path());
    { std::ofstream(target) << "an older, longer report that must go entirely"; }
    ::chmod(target.c_str(), 0640);

    auto saved = report_save(*db, ops, "2024-12", target.string());
    ASSERT_EQ(saved, target.string());
    const auto text = read_file(target);
    EXPECT_TRUE(text.starts_with("<!doctype html>\n<html lang=\"en\">"));
    // The closing tags must be the very last bytes, which rules out a tail of the old content.
    EXPECT_TRUE(text.ends_with("</body>\n</html>\n"));
    EXPECT_NE(text.find("<td>+2.8 pts</td>"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // 0640 was set before the save. With the common umask 022 a newly made file would get 0644, so
    // a save that swapped in a new file without carrying the mode over would show here.
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the file keeps its rights
    // Nothing but the report itself may stay in the folder, so a temporary file used on the way
    // must be gone.
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"report dec.html"});

    // A refused month writes nothing.
    const auto unwritten = dir.path() / "out" / "never.html";
    EXPECT_EQ(report_save(*db, ops, "2024-1", unwritten.string()),
              std::unexpected("month must be written as YYYY-MM"));
    EXPECT_FALSE(fs::exists(unwritten));
}

TEST_F(ReportStore, SaveFailuresNameThePathAndLeaveNothingBehind) {
    const auto out = dir.path() / "out";
    // Makes the out folder as well as a folder that bears a report's name.
    fs::create_directories(out / "a folder.html");
    struct Case {
        fs::path path;
        std::string reason;
    } cases[] = {
        {dir.path() / "missing" / "r.html", "No such file or directory"},
        {out / "a folder.html", "not a regular file"},
    };
    for (const auto& c : cases) {
        // The whole message is compared: fixed words, the path as given, then the reason. The
        // first case has no parent folder, the second names a folder where a file is wanted.
        EXPECT_EQ(report_save(*db, ops, "2024-12", c.path.string()),
                  std::unexpected("could not write " + c.path.string() + ": " + c.reason));
    }
    EXPECT_EQ(names_in(out), std::vector<std::string>{"a folder.html"});
    // The folder is checked inside too, so that a save does not drop its page or a temporary file
    // into it.
    EXPECT_TRUE(fs::is_empty(out / "a folder.html"));
}

// A device, FIFO, socket or folder, or a link to one, is refused and left as it was: run as
// root, a report saved to a link to /dev/zero replaced the machine's /dev/zero.
TEST_F(ReportStore, SaveRefusesWhatIsNotARegularFile) {
    const auto folder = dir.path() / "nodes";
    fs::create_directories(folder);
    zorva::testing::SpecialNodes nodes(folder);
    // Goes by index because changed() takes the node's position; an empty text from it means the
    // node is as it was made.
    for (std::size_t i = 0; i < nodes.all().size(); ++i) {
        const auto& n = nodes.all()[i];
        EXPECT_EQ(report_save(*db, ops, "2024-12", n.path),
                  std::unexpected("could not write " + n.path + ": not a regular file"))
            << n.what;
        EXPECT_EQ(nodes.changed(i), "") << n.what;
    }
    // Same names as at the start: no node was removed and no extra file appeared beside them.
    EXPECT_EQ(nodes.names(), nodes.names_made());
    // The skip stands last, so the nodes that could be made have already been checked when the
    // test reports that devices were not.
    if (!nodes.devices_made()) GTEST_SKIP() << "mknod is not permitted here: no device nodes";
}

// A file the user may not write is refused as an in-place write would refuse it, and so is a
// file in a folder the user may not write; each keeps its content. Root writes both, so the save
// runs as an ordinary user.
TEST_F(ReportStore, SaveRefusesAFileTheUserMayNotWrite) {
    zorva::testing::OrdinaryUser user;
    const auto home = dir.path() / "home";
    fs::create_directories(home);
    // The folder was made by the user running the tests, so it is handed over before the ordinary
    // user creates files in it.
    user.give(home);
    user.run([&] {
        fs::create_directories(home / "locked");
        { std::ofstream(home / "locked" / "r.html") << "kept"; }
        // Locked only after the file is in it, since creating a file needs write permission on the
        // folder. The file keeps its own write permission, so here it is the folder that causes
        // the refusal.
        fs::permissions(home / "locked", fs::perms(0555));
        { std::ofstream(home / "read-only.html") << "kept"; }
        fs::permissions(home / "read-only.html", fs::perms(0444));
        for (const auto& path : {home / "read-only.html", home / "locked" / "r.html"}) {
            EXPECT_EQ(report_save(*db, ops, "2024-12", path.string()),
                      std::unexpected("could not write " + path.string() + ": Permission denied"));
            EXPECT_EQ(read_file(path), "kept");
        }
        EXPECT_EQ(names_in(home / "locked"), std::vector<std::string>{"r.html"});
        EXPECT_EQ(names_in(home), (std::vector<std::string>{"locked", "read-only.html"}));
        // Write permission comes back at the end because the file inside cannot be deleted without
        // it.
        fs::permissions(home / "locked", fs::perms(0755));
    });
}

}  // namespace
}  // namespace zorva::report
