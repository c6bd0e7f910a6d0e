// The desktop notifier against a real notification daemon (dunst on the services' private bus):
// the notification arrives with its body escaped, since monitoring bodies come from remote
// machines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "common/json.hpp"
#include "shell/desktop_platform.hpp"

namespace {

std::string run(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The body dunst keeps for the notification with this summary, once it is in its history.
std::optional<std::string> history_body(const std::string& summary) {
    run("dunstctl close-all 2>/dev/null");
    auto history = nlohmann::json::parse(run("dunstctl history 2>/dev/null"), nullptr, false);
    if (!history.is_object() || !history.contains("data")) return std::nullopt;
    for (const auto& group : history["data"])
        for (const auto& n : group)
            if (n["summary"]["data"] == summary) return n["body"]["data"].get<std::string>();
    return std::nullopt;
}

TEST(NotifierDaemon, ShowsTheNotificationWithItsBodyEscaped) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !std::getenv("DISPLAY") || run("command -v dunstctl").empty()) {
        if (std::getenv("ZORVA_REQUIRE_SERVICES")) FAIL() << "no notification daemon";
        GTEST_SKIP() << "no notification daemon (run scripts/services start)";
    }
    std::string summary = "web-1 is unreachable " + std::to_string(std::rand());
    zorva::shell::make_desktop_notifier()->notify(summary, "<i>refused</i> & gone");
    std::optional<std::string> body;
    // The daemon answers asynchronously; wait for it rather than for a fixed time.
    for (int i = 0; i < 600 && !(body = history_body(summary)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, "&lt;i&gt;refused&lt;/i&gt; &amp; gone");
}

}  // namespace
