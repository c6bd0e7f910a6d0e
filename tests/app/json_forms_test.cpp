// The JSON forms: key order and case, null for absent and non-finite values, the stored disks
// text passed on as one string.
#include "app/json_forms.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "app/args.hpp"
#include "db/monitor_history.hpp"

namespace zorva::app {
namespace {

// Compares whole JSON texts, so a changed key order, a renamed key or a dropped null makes the
// test fail. Most fields of the sample are left unset to show that an absent value still writes
// its key.
TEST(JsonForms, RecordsWriteTheirKeysInOrderWithNullForAbsentValues) {
    db::Vm vm{7, 2, "web", "10.0.0.5", 22, "ssh", {"a", "b"}, std::nullopt};
    db::MetricSample sample;
    sample.vm_id = 7;
    sample.ts = "2026-01-02T03:04:05Z";
    // JSON has no form for NaN or infinity, so both are written as null, just like a value that
    // was never set.
    sample.cpu_pct = std::numeric_limits<double>::quiet_NaN();
    sample.load1 = 0.5;
    sample.net_rx_bps = std::numeric_limits<double>::infinity();
    // This field is already JSON text. It goes out as a string with its quotes escaped, and a
    // reader has to parse it a second time.
    sample.disks = R"([{"mount":"/","usedKb":1,"totalKb":2,"pct":50.0}])";
    db::BackupJob job{1, 2,   std::nullopt, true, 3600,         "/b",
                      7, 100, std::nullopt, "ok", std::nullopt, "2026-01-01T00:00:00Z"};

    struct Case {
        std::string got;
        const char* want;
    };
    // The key style depends on the record: a machine uses project_id, while the sample and the
    // backup records use camelCase. The largest byte count is 2^64 - 1, which would lose digits if
    // it passed through a double.
    const Case cases[] = {
        {json_text(vm),
         R"({"id":7,"project_id":2,"name":"web","host":"10.0.0.5","port":22,"protocol":"ssh",)"
         R"("tags":["a","b"],"last_connected_at":null})"},
        {json_text(sample),
         R"({"vmId":7,"ts":"2026-01-02T03:04:05Z","cpuPct":null,"memUsedKb":null,)"
         R"("memTotalKb":null,"swapUsedKb":null,"swapTotalKb":null,"load1":0.5,)"
         R"("uptimeSecs":null,"netRxBps":null,"netTxBps":null,)"
         R"("disks":"[{\"mount\":\"/\",\"usedKb\":1,\"totalKb\":2,\"pct\":50.0}]",)"
         R"("diskMaxPct":null})"},
        {json_text(db::DbCredential{4, 9, std::nullopt}),
         R"({"id":4,"targetId":9,"username":null})"},
        {json_text(job),
         R"({"id":1,"targetId":2,"databaseName":null,"enabled":true,"intervalSecs":3600,)"
         R"("localDestDir":"/b","retentionCount":7,"maxTotalMb":100,"lastRunAt":null,)"
         R"("lastStatus":"ok","lastError":null,"createdAt":"2026-01-01T00:00:00Z"})"},
        {json_text(dbops::BackupDone{3, "error", "boom"}),
         R"({"jobId":3,"status":"error","error":"boom"})"},
        {json_text(dbops::BackupProgress{3, 18446744073709551615ull}),
         R"({"jobId":3,"bytesWritten":18446744073709551615})"},
        {json_text(std::vector<db::Credential>{}), "[]"},
        {json_text(std::optional<db::MonitorConfig>{}), "null"},
        {json_text(std::optional<db::MonitorConfig>{db::MonitorConfig{1, false, std::nullopt, 60}}),
         R"({"vmId":1,"enabled":false,"credentialId":null,"intervalSecs":60})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// The expected text is a std::string because one case joins it from parts.
struct FormCase {
    std::string got;
    std::string want;
};

TEST(JsonForms, FileBrowserRecords) {
    // The mode is given in octal and written in decimal: 0755 is 7*64 + 5*8 + 5 = 493. The octal
    // text is a field of its own and is passed on as it is.
    sftp::StatEntry stat{"/etc/x",           "x",   42,   0755,    "0755",
                         "rwxr-xr-x",        0,     0,    "root",  "root",
                         "2026-01-02 03:04", false, true, "/etc/y"};
    // The failure count is 5 while two failures are listed. The writer passes the stored count on
    // and does not take the length of the list.
    sftp::TransferSummary summary{3, 100, 1, 2, {{"/a", "denied"}, {"/b", "gone"}}, 5, true};
    // Entries built with only their first fields show the defaults: absent optionals become null
    // and flags become false. The permissions value 4294967295 is 2^32 - 1, so the number must not
    // turn negative on the way out.
    const FormCase cases[] = {
        {json_text(sftp::FileEntry{"a b", "/home/a b", true, false, {}, {}, {}, {}}),
         R"({"name":"a b","path":"/home/a b","isDir":true,"isSymlink":false,"size":null,)"
         R"("modified":null,"permissions":null,"rwx":null})"},
        {json_text(sftp::FileEntry{"f", "/f", false, true, U64_MAX, "t", 4294967295u, "rw-"}),
         R"({"name":"f","path":"/f","isDir":false,"isSymlink":true,"size":18446744073709551615,)"
         R"("modified":"t","permissions":4294967295,"rwx":"rw-"})"},
        {json_text(stat),
         R"({"path":"/etc/x","name":"x","size":42,"permissions":493,"octal":"0755",)"
         R"("rwx":"rwxr-xr-x","uid":0,"gid":0,"user":"root","group":"root",)"
         R"("modified":"2026-01-02 03:04","isDir":false,"isSymlink":true,"linkTarget":"/etc/y"})"},
        {json_text(sftp::StatEntry{"/p", "p"}),
         R"({"path":"/p","name":"p","size":null,"permissions":null,"octal":null,"rwx":null,)"
         R"("uid":null,"gid":null,"user":null,"group":null,"modified":null,"isDir":false,)"
         R"("isSymlink":false,"linkTarget":null})"},
        {json_text(
             sftp::TransferProgress{7, sftp::Direction::Download, "f.tar", 10, {}, 5, {}, false}),
         R"({"sessionId":7,"direction":"download","fileName":"f.tar","transferred":10,)"
         R"("total":null,"bytesPerSec":5,"etaSecs":null,"done":false})"},
        {json_text(sftp::TreeProgress{1, sftp::Direction::Upload, "src", 2, 3, 4, 5, "src/a", 6, 7,
                                      true}),
         R"({"sessionId":1,"direction":"upload","rootName":"src","filesDone":2,"filesTotal":3,)"
         R"("bytesDone":4,"bytesTotal":5,"currentFile":"src/a","bytesPerSec":6,"etaSecs":7,)"
         R"("done":true})"},
        {json_text(summary),
         R"({"files":3,"bytes":100,"skippedSymlinks":1,"skippedSpecial":2,"failures":[{"path":"/a",)"
         R"("reason":"denied"},{"path":"/b","reason":"gone"}],"failureCount":5,"cancelled":true})"},
        {json_text(sftp::DeleteSummary{2, 1, {}, 0, false}),
         R"({"files":2,"directories":1,"failures":[],"failureCount":0,"cancelled":false})"},
        {json_text(sftp::SftpOpenResult{1, "/root"}), R"({"sessionId":1,"initialPath":"/root"})"},
        {json_text(sftp::LocalListing{"/", {}, "/", {sftp::FileEntry{"tmp", "/tmp", true}}}),
         R"({"path":"/","parent":null,"separator":"/","entries":[{"name":"tmp","path":"/tmp",)"
         R"("isDir":true,"isSymlink":false,"size":null,"modified":null,"permissions":null,)"
         R"("rwx":null}]})"},
        {json_text(sftp::LocalFileStat{12, 1700000000000}),
         R"({"size":12,"modifiedMs":1700000000000})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonForms, MonitoringRecordsAndPayloads) {
    // Fields that are not set here keep their defaults and appear in the expected text as null, as
    // an empty list or, for the omitted processes, as 0.
    monitor::Snapshot snap;
    snap.vm_id = 4;
    snap.at = "2026-01-02T03:04:05Z";
    snap.uptime_secs = 100;
    snap.load1 = Inf;
    snap.cpu_pct = NaN;
    snap.mem_total_kb = 2048;
    snap.net_rx_bps = 1.5;
    // A NaN percentage turns just that one field into null; the disk stays in the list with its
    // other values.
    snap.disks = {{"/", 1, 4, 25.0}, {"/data", 0, 1, NaN}};
    snap.procs = {{12.5, NaN, "java -jar \"x\""}};
    snap.packages = {{"bash", "5.2", "2026-01-01T00:00:00Z", {}}};
    snap.disks_omitted = 5000;
    // Kept apart because it is used twice, once by itself and once inside the payload that wraps a
    // snapshot.
    const char* snap_json =
        R"({"vmId":4,"at":"2026-01-02T03:04:05Z","uptimeSecs":100,"load1":null,"cpuPct":null,)"
        R"("memUsedKb":null,"memTotalKb":2048,"swapUsedKb":null,"swapTotalKb":null,)"
        R"("netRxBps":1.5,"netTxBps":null,"disks":[{"mount":"/","usedKb":1,"totalKb":4,)"
        R"("pct":25.0},{"mount":"/data","usedKb":0,"totalKb":1,"pct":null}],)"
        R"("procs":[{"cpuPct":12.5,"memPct":null,"command":"java -jar \"x\""}],"procsMem":[],)"
        R"("packages":[{"name":"bash","version":"5.2","installedAt":"2026-01-01T00:00:00Z",)"
        R"("category":null}],"disksOmitted":5000,"procsOmitted":0})";

    monitor::SecurityScore score;
    score.vm_id = 4;
    // The overall percentage is a plain NaN and the second category's is an empty optional; both
    // come out as null.
    score.overall_pct = NaN;
    score.categories = {{monitor::CheckCategory::Access, 87.5},
                        {monitor::CheckCategory::Integrity, std::nullopt}};
    score.checks = {{"root_login", monitor::CheckCategory::Access, monitor::CheckStatus::Ignored,
                     "yes", "lab box"},
                    {"ntp", monitor::CheckCategory::Hardening, monitor::CheckStatus::Unknown, "",
                     std::nullopt}};
    // These numbers do not match the two checks above. They are written as given and are not
    // counted from the list.
    score.evaluated = 0;
    score.total = 18;
    score.ignored = 1;

    monitor::LoginSummary logins;
    // The raw log line is the last field here and has no key in the expected JSON, so it does not
    // go out with the record.
    logins.accepted = {{monitor::LoginOutcome::Accepted, "ann", "10.0.0.9", "publickey",
                        "Jan  2 03:04:05", std::nullopt, "the raw line"}};
    // A pair of address and count is written as an array of two elements, not as an object with
    // keys.
    logins.failed_by_ip = {{"10.0.0.7", 3}};
    logins.total_failed = 3;
    logins.banned = {"10.0.0.7"};

    // Enum values are written as lower-case words, alone as well as inside a record. In the
    // forecast list a negative growth is passed on unchanged, and a NaN growth becomes null.
    const FormCase cases[] = {
        {json_text(snap), snap_json},
        {json_text(monitor::MonitorSamplePayload{snap}),
         std::string(R"({"snapshot":)") + snap_json + "}"},
        {json_text(score),
         R"({"vmId":4,"overallPct":null,"categories":[{"category":"access","pct":87.5},)"
         R"({"category":"integrity","pct":null}],"checks":[{"id":"root_login",)"
         R"("category":"access","status":"ignored","detail":"yes","ignoreNote":"lab box"},)"
         R"({"id":"ntp","category":"hardening","status":"unknown","detail":"","ignoreNote":null}],)"
         R"("evaluated":0,"total":18,"ignored":1})"},
        {json_text(logins),
         R"({"accepted":[{"outcome":"accepted","user":"ann","ip":"10.0.0.9","method":"publickey",)"
         R"("at":"Jan  2 03:04:05","hour":null}],"failedByIp":[["10.0.0.7",3]],"totalFailed":3,)"
         R"("banned":["10.0.0.7"]})"},
        {json_text(monitor::LoginOutcome::Failed), R"("failed")"},
        {json_text(std::vector<monitor::DiskForecast>{{"/", -1.5, 3.25}, {"/x", NaN, {}}}),
         R"([{"mount":"/","growthKbPerDay":-1.5,"daysUntilFull":3.25},)"
         R"({"mount":"/x","growthKbPerDay":null,"daysUntilFull":null}])"},
        {json_text(monitor::MonitorOverview{2, {1, 5}, 7, 14}),
         R"({"active":2,"enabledVmIds":[1,5],"unacknowledgedEvents":7,"retentionDays":14})"},
        // "monitor-event-count" is a bare integer.
        {json_text(std::int64_t{12}), "12"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonForms, DatabaseOperationRecords) {
    using dbops::DbEngine;
    // The first column has no presence value and the second has 40, so one case covers both forms.
    dbops::TableDescription table{{{"id", "int", false, std::nullopt}, {"tags", "array", true, 40}},
                                  "raw\n"};
    // The rows of the query result have one and three cells under two columns. They are written as
    // they are, neither padded nor cut to the number of columns.
    const FormCase cases[] = {
        {json_text(std::vector<DbEngine>{DbEngine::Mysql, DbEngine::Postgres, DbEngine::Mongodb,
                                         DbEngine::Redis}),
         R"(["mysql","postgres","mongodb","redis"])"},
        {json_text(dbops::DetectedEngine{DbEngine::Redis, 6379, "listening on :6379"}),
         R"({"engine":"redis","port":6379,"source":"listening on :6379"})"},
        {json_text(dbops::QueryResult{{"a", "b"}, {{"1"}, {"2", "3", "4"}}, "a\tb\n"}),
         R"({"columns":["a","b"],"rows":[["1"],["2","3","4"]],"raw":"a\tb\n"})"},
        // presence is left out when absent, unlike the other records' null.
        {json_text(table),
         R"({"columns":[{"name":"id","dataType":"int","nullable":false},)"
         R"({"name":"tags","dataType":"array","nullable":true,"presence":40}],"raw":"raw\n"})"},
        // "db-restore-progress" is a bare unsigned number.
        {json_text(std::uint64_t{524288}), "524288"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Thresholds go out in one form but are read more loosely: as an object or as an array, with
// unknown keys ignored and the last field optional.
TEST(JsonForms, ThresholdsAreWrittenAsStoredAndReadAsAnArgument) {
    db::Thresholds t{70, 95.5, 90, NaN, 0};
    // The text sent to the caller and the text kept in the store have to be identical, so a change
    // to one writer must be made in the other too.
    EXPECT_EQ(json_text(t), db::thresholds_json_text(t));
    // Whole numbers keep a decimal part because the fields are doubles, so 70 becomes 70.0.
    EXPECT_EQ(json_text(t),
              R"({"diskWarnPct":70.0,"diskCritPct":95.5,"memWarnPct":90.0,"cpuWarnPct":null,)"
              R"("diskForecastDays":0.0})");

    // Decodes through the same path as a real command, so a failure carries the full text with the
    // argument and command names.
    auto decode = [](const char* args) {
        return decode_arg<db::Thresholds>(*CommandArgs::parse(args), "monitor_set_thresholds",
                                          "thresholds");
    };
    // An array fills the fields by position. With four values the forecast days are left out and
    // take their default of 7.
    auto from_array = decode(R"({"thresholds":[80,90,90,90]})");
    ASSERT_TRUE(from_array) << from_array.error();
    EXPECT_EQ(*from_array, (db::Thresholds{80, 90, 90, 90, 7}));
    // The unknown key x is skipped, and the missing diskForecastDays again becomes 7.
    auto with_extra = decode(
        R"({"thresholds":{"x":1,"diskWarnPct":1,"diskCritPct":2,"memWarnPct":3,"cpuWarnPct":4}})");
    ASSERT_TRUE(with_extra) << with_extra.error();
    EXPECT_EQ(*with_extra, (db::Thresholds{1, 2, 3, 4, 7}));

    // Only the last field has a default: leaving out cpuWarnPct is refused, and so is an array of
    // three. The text for the array still speaks of 5 elements although four are enough.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"thresholds":{"diskWarnPct":1,"diskCritPct":2,"memWarnPct":3}})",
         "missing field `cpuWarnPct`"},
        {R"({"thresholds":"80"})", "invalid type: string \"80\", expected struct Thresholds"},
        {R"({"thresholds":null})", "invalid type: null, expected struct Thresholds"},
        {R"({})", "command monitor_set_thresholds missing required key thresholds"},
        {R"({"thresholds":[1,2,3]})",
         "invalid length 3, expected struct Thresholds with 5 elements"},
    };
    // The list holds just the reasons; the part that is the same for every refusal is put in front
    // here.
    for (const auto& [args, reason] : refused) {
        auto got = decode(args);
        ASSERT_FALSE(got) << args;
        EXPECT_EQ(got.error(),
                  std::string("invalid args `thresholds` for command `monitor_set_thresholds`: ") +
                      reason)
            << args;
    }
    EXPECT_EQ(arg_kind_label(ArgTraits<db::Thresholds>::kind), "Thresholds");
}

TEST(JsonForms, DiskListReadsBackWhatTheWriterStores) {
    // The second disk takes the writer and the reader to their limits: quotes in the mount name,
    // the largest i64 (2^63 - 1) and a very large double.
    const std::vector<monitor::DiskUsage> disks = {{"/", 1, 4, 25.0},
                                                   {"/mnt/\"q\"", 9223372036854775807, 1, 1e300}};
    auto back = monitor::read_disk_usage_list(json_text(disks));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, disks);

    // The reader accepts more than the writer produces: blanks around the list, keys in another
    // order, an unknown key whose own mount must not be mistaken for the real one, whole numbers
    // for pct, and an element given as an array in field order.
    auto loose = monitor::read_disk_usage_list(
        R"( [{"pct":50,"extra":{"mount":1},"totalKb":2,"usedKb":1,"mount":"/"},["/b",3,4,75.5]] )");
    ASSERT_TRUE(loose) << loose.error();
    EXPECT_EQ(*loose, (std::vector<monitor::DiskUsage>{{"/", 1, 2, 50}, {"/b", 3, 4, 75.5}}));
    EXPECT_EQ(monitor::read_disk_usage_list("[]").value(), std::vector<monitor::DiskUsage>{});
}

TEST(JsonForms, DiskListRefusesTheWholeListForOneBadElement) {
    const std::string good = R"({"mount":"/","usedKb":1,"totalKb":2,"pct":50})";
    // In the second case a good element comes first, and the call still fails as a whole and
    // returns no partial list. A repeated key is refused even though each value would be valid
    // alone. Null is refused for pct, so a percentage that was written as null cannot be read
    // back.
    const std::pair<std::string, const char*> refused[] = {
        {R"({"mount":"/"})", "invalid type: map, expected a sequence"},
        {"[" + good + R"(,{"mount":"/b","usedKb":1,"totalKb":2}])", "missing field `pct`"},
        {R"([{"mount":"/","usedKb":1,"usedKb":2,"totalKb":2,"pct":50}])",
         "duplicate field `usedKb`"},
        {R"([{"mount":"/","usedKb":1.5,"totalKb":2,"pct":50}])",
         "invalid type: floating point `1.5`, expected i64"},
        {R"([{"mount":"/","usedKb":1,"totalKb":9223372036854775808,"pct":50}])",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"([{"mount":"/","usedKb":1,"totalKb":2,"pct":null}])",
         "invalid type: null, expected f64"},
        {R"([{"mount":5,"usedKb":1,"totalKb":2,"pct":50}])",
         "invalid type: integer `5`, expected a string"},
        {R"(["/"])", "invalid type: string \"/\", expected struct DiskUsage"},
        {R"([["/",1,2]])", "invalid length 3, expected struct DiskUsage with 4 elements"},
    };
    for (const auto& [text, reason] : refused) {
        auto got = monitor::read_disk_usage_list(text);
        ASSERT_FALSE(got) << text;
        // Unlike a command's refusal, the reason stands alone, without the name of an argument or
        // a command in front.
        EXPECT_EQ(got.error(), reason) << text;
    }
    // Not JSON at all, or JSON followed by more text: the parser's own message.
    for (const std::string& text : {std::string(), "[" + good, std::string("[]x")}) {
        auto got = monitor::read_disk_usage_list(text);
        ASSERT_FALSE(got) << text;
        // Only a part of the message is compared, since the rest is worded by the JSON library.
        EXPECT_NE(got.error().find("parse error"), std::string::npos) << got.error();
    }
}

}  // namespace
}  // namespace zorva::app
