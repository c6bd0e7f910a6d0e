// The monitoring error's display texts; wrapped SSH and store failures show their own text.
#include "monitor/monitor_error.hpp"

#include <gtest/gtest.h>

namespace zorva::monitor {
namespace {

// The table mixes the monitor error's own kinds with SSH and store errors, which convert to
// MonitorError as each row is built.
TEST(MonitorError, DisplayTexts) {
    struct Case {
        MonitorError error;
        std::string want;
    };
    const Case cases[] = {
        {MonitorError::VaultLocked{}, "the vault must be unlocked before monitoring can run"},
        {MonitorError::NoCredential{}, "no credential is configured for monitoring this VM"},
        {MonitorError::Timeout{20}, "probe timed out after 20s"},
        {MonitorError::NoMetrics{},
         "the host answered, but produced no readable metrics (is it Linux?)"},
        {ssh::SshError(ssh::SshError::AuthFailed{"root"}),
         ssh::SshError(ssh::SshError::AuthFailed{"root"}).text()},
        {MonitorError::Settings{"bad number"}, "could not store monitoring settings: bad number"},
        {db::DbError::not_found("vm 3"), "not found: vm 3"},
        {db::DbError::lock_poisoned(), "database lock poisoned"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.want);
    // The authentication row compares an SSH error with its own text, so it would not notice new
    // wording. This check pins a literal: the Connect detail "refused" must read "connection
    // failed: refused", with nothing put before it by the wrapping error.
    EXPECT_EQ(MonitorError(ssh::SshError(ssh::SshError::Connect{"refused"})).text(),
              "connection failed: refused");
}

}  // namespace
}  // namespace zorva::monitor
