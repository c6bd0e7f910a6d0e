// The window's own operations on a real display (skipped without one unless the services are
// required): the minimum size holds against the page's set-size, and the clipboard round-trips.
#include "shell/window.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>

using namespace zorva;
using namespace zorva::shell;

namespace {

bool have_display() {
    if (gtk_init_check(nullptr, nullptr)) return true;
    const char* req = std::getenv("ZORVA_REQUIRE_SERVICES");
    if (req && std::string(req) == "1")
        ADD_FAILURE() << "no display (the Xvfb service sets DISPLAY)";
    return false;
}

// Runs the main loop until `done` holds or a minute has passed.
template <class F>
bool spin_until(F done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, FALSE);
    return done();
}

}  // namespace

TEST(MainWindowOps, SizeFollowsTheMinimumAndClipboardRoundTrips) {
    if (!have_display()) GTEST_SKIP() << "no display";
    MainWindow window(build_app_context(), WindowOptions{});
    window.show();
    EXPECT_TRUE(spin_until([&] { return window.inner_size() == std::pair(1280, 800); }))
        << window.inner_size().first << "x" << window.inner_size().second;

    struct Case {
        int w, h, want_w, want_h;
    } cases[] = {
        {1000, 700, 1000, 700},
        {500, 300, 960, 600},  // below the minimum: held at 960 x 600
        {1400, 500, 1400, 600},
    };
    for (const auto& c : cases) {
        window.set_size(c.w, c.h);
        EXPECT_TRUE(spin_until([&] {
            return window.inner_size() == std::pair(c.want_w, c.want_h);
        })) << c.w
            << "x" << c.h << " gave " << window.inner_size().first << "x"
            << window.inner_size().second;
    }
    EXPECT_FALSE(window.is_minimized());
    EXPECT_FALSE(window.is_fullscreen());
    EXPECT_EQ(window.scale_factor(), 1.0);

    const std::string text = "ssh admin@web-01 \xe2\x9c\x93";
    ASSERT_TRUE(window.clipboard_write(text).has_value());
    std::optional<TextResult<std::string>> read;
    window.clipboard_read([&](TextResult<std::string> r) { read = std::move(r); });
    ASSERT_TRUE(spin_until([&] { return read.has_value(); }));
    ASSERT_TRUE(read->has_value()) << read->error();
    EXPECT_EQ(**read, text);
}
