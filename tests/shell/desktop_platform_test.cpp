/*
 * Feeds a small table of texts through notification_body, and checks that opening a relative path
 * comes back as an error value with a message.
 */
#include "shell/desktop_platform.hpp"

#include <gtest/gtest.h>

using zorva::shell::notification_body;

// Notification bodies come from remote machines; markup in them must be shown, not obeyed.
TEST(DesktopPlatform, NotificationBodyEscapesMarkup) {
    // A lone 0xFF byte is never valid UTF-8, so the last case expects U+FFFD in its place.
    struct Case {
        const char* text;
        const char* body;
    } cases[] = {
        {"disk / at 91%", "disk / at 91%"},
        {"<b>root</b> & \"admin\"", "&lt;b&gt;root&lt;/b&gt; &amp; &quot;admin&quot;"},
        {"<a href='x'>", "&lt;a href=&apos;x&apos;&gt;"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(notification_body(c.text), c.body) << c.text;
}

TEST(DesktopPlatform, OpenerReportsFailuresAsText) {
    auto opener = zorva::shell::make_desktop_opener();
    auto r = opener->open_path("relative/path.txt");
    ASSERT_FALSE(r.has_value());
    EXPECT_FALSE(r.error().empty());
}
