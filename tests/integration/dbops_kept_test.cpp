// The browse commands' kept connection through the headless core: two browse calls share one
// connection to the loopback sshd; locking the vault closes it, and so do deleting the target and
// deleting its machine. Seen from the server's side of the core's connections.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "../dbops/sshd_peers.hpp"
#include "common/json.hpp"
#include "headless_core_client.hpp"

namespace {

namespace fs = std::filesystem;
using zorva::Json;
using namespace std::chrono_literals;

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

TEST(DbopsKept, OneConnectionClosedByTheVaultLockAndByTheTargetsOrMachinesDeletion) {
    for (const char* v : {"ZORVA_SSHD_PORT", "ZORVA_REDIS_PORT"}) {
        if (env_or_empty(v).empty()) {
            if (env_or_empty("ZORVA_REQUIRE_SERVICES") == "1") FAIL() << v << " is not set";
            GTEST_SKIP() << "no loopback sshd and Redis (run scripts/services start)";
        }
    }
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() /
                         ("zorva-kept-it-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir / "data");
    const auto sshd_port = static_cast<std::uint16_t>(std::stoi(env_or_empty("ZORVA_SSHD_PORT")));
    {
        zorva::testing::Core core(dir / "data");
        const fs::path proc = "/proc/" + std::to_string(core.pid());
        auto open_to_sshd = [&] {
            return zorva::dbops::testing::server_ends_of(sshd_port, proc).size();
        };
        // Half the idle close's 60 s, so only the lock or the deletion can have closed it, and
        // still ample for a close that takes milliseconds.
        auto eventually = [](const std::function<bool()>& done) {
            const auto until = std::chrono::steady_clock::now() + 30s;
            while (!done()) {
                if (std::chrono::steady_clock::now() > until) return false;
                std::this_thread::sleep_for(20ms);
            }
            return true;
        };
        const std::string master = "correct horse battery staple";
        core.value("vault_setup", {{"masterPassword", master}});
        auto project = core.value("create_project", {{"name", "Lab"}, {"color", "#0af"}});
        auto vm = core.value("create_vm", {{"projectId", project["id"]},
                                           {"name", "box"},
                                           {"host", "127.0.0.1"},
                                           {"port", sshd_port},
                                           {"protocol", "ssh"},
                                           {"tags", Json::array()}});
        auto cred =
            core.value("add_credential", {{"vmId", vm["id"]},
                                          {"username", env_or_empty("ZORVA_SSH_USER_DASH")},
                                          {"secret", env_or_empty("ZORVA_SSH_PASSWORD_DASH")},
                                          {"secretType", "password"},
                                          {"passphrase", nullptr}});
        auto add_target = [&] {
            return core.value("dbops_create_target",
                              {{"vmId", vm["id"]},
                               {"engine", "redis"},
                               {"name", "cache"},
                               {"host", "127.0.0.1"},
                               {"port", std::stoi(env_or_empty("ZORVA_REDIS_PORT"))},
                               {"sshCredentialId", cred["id"]}});
        };
        auto target = add_target();
        const Json by_target = {{"targetId", target["id"]}};

        core.value("dbops_list_databases", by_target);
        core.value("dbops_detect_version", by_target);
        EXPECT_EQ(open_to_sshd(), 1u);

        core.value("vault_lock", Json::object());
        EXPECT_TRUE(eventually([&] { return open_to_sshd() == 0; }));
        EXPECT_EQ(core.error("dbops_list_databases", by_target), "vault is locked");

        core.value("vault_unlock", {{"masterPassword", master}});
        core.value("dbops_list_databases", by_target);
        EXPECT_EQ(open_to_sshd(), 1u);
        core.value("dbops_delete_target", {{"id", target["id"]}});
        EXPECT_TRUE(eventually([&] { return open_to_sshd() == 0; }));

        // Deleting the machine deletes its targets, and closes their kept connections too.
        auto second = add_target();
        core.value("dbops_list_databases", {{"targetId", second["id"]}});
        EXPECT_EQ(open_to_sshd(), 1u);
        core.value("delete_vm", {{"id", vm["id"]}});
        EXPECT_TRUE(eventually([&] { return open_to_sshd() == 0; }));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
