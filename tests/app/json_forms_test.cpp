// The JSON forms: key order and case, null for absent and non-finite values, the stored disks
// text passed on as one string.
#include "app/json_forms.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zorva::app {
namespace {

TEST(JsonForms, RecordsWriteTheirKeysInOrderWithNullForAbsentValues) {
    db::Vm vm{7, 2, "web", "10.0.0.5", 22, "ssh", {"a", "b"}, std::nullopt};
    db::MetricSample sample;
    sample.vm_id = 7;
    sample.ts = "2026-01-02T03:04:05Z";
    sample.cpu_pct = std::numeric_limits<double>::quiet_NaN();
    sample.load1 = 0.5;
    sample.net_rx_bps = std::numeric_limits<double>::infinity();
    sample.disks = R"([{"mount":"/","usedKb":1,"totalKb":2,"pct":50.0}])";
    db::BackupJob job{1, 2,   std::nullopt, true, 3600,         "/b",
                      7, 100, std::nullopt, "ok", std::nullopt, "2026-01-01T00:00:00Z"};

    struct Case {
        std::string got;
        const char* want;
    };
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
        {json_text(BackupDone{3, "error", "boom"}),
         R"({"jobId":3,"status":"error","error":"boom"})"},
        {json_text(BackupProgress{3, 18446744073709551615ull}),
         R"({"jobId":3,"bytesWritten":18446744073709551615})"},
        {json_text(std::vector<db::Credential>{}), "[]"},
        {json_text(std::optional<db::MonitorConfig>{}), "null"},
        {json_text(std::optional<db::MonitorConfig>{db::MonitorConfig{1, false, std::nullopt, 60}}),
         R"({"vmId":1,"enabled":false,"credentialId":null,"intervalSecs":60})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace zorva::app
