// One real monitoring poll through the headless core: a machine on the loopback sshd with a
// password credential and monitoring settings made by `monitor_set_enabled`, polled with
// `monitor_poll_now`; the sample is stored and "monitor-sample" reaches the page before the
// answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "headless_core_client.hpp"

namespace {

using zorva::Json;

using zorva::testing::env_or_empty;

TEST(HeadlessMonitor, PollNowStoresTheSampleAndEmitsIt) {
    ZORVA_NEED_SERVICES("loopback sshd", "ZORVA_SSHD_PORT");
    auto dir = zorva::testing::fresh_dir("zorva-monitor-core-");
    zorva::testing::Core core(dir / "data");
    core.value("vault_setup", {{"masterPassword", "correct horse battery"}});
    // As users whose login shells differ: the poll's commands run in each of them.
    std::vector<Json> polls;
    for (const char* shell : {"DASH", "KSH", "MKSH"}) {
        SCOPED_TRACE(shell);
        auto vm_record = core.add_loopback_vm();
        auto vm = vm_record["id"];
        auto cred = core.add_loopback_login(vm_record, shell)["id"];
        // Monitoring stays off, so only the immediate poll samples; the credential is what it
        // needs.
        core.value("monitor_set_enabled",
                   {{"vmId", vm}, {"enabled", false}, {"credentialId", cred}});
        auto config = core.value("monitor_config", {{"vmId", vm}});
        EXPECT_EQ(config["credentialId"], cred);
        EXPECT_EQ(config["intervalSecs"], 60);
        auto polled = core.value("monitor_poll_now", {{"vmId", vm}});
        auto latest = core.value("monitor_latest", {{"vmId", vm}});
        EXPECT_EQ(latest["ts"], polled["at"]);
        EXPECT_EQ(polled["vmId"], vm);
        EXPECT_TRUE(polled["memTotalKb"].is_number());
        polls.push_back(polled);
    }
    EXPECT_EQ(core.finish(), 0);
    std::vector<Json> samples;
    for (const auto& l : core.events)
        if (l["event"] == "monitor-sample") samples.push_back(l["payload"]["snapshot"]);
    EXPECT_EQ(samples, polls);
    std::filesystem::remove_all(dir);
}

}  // namespace
