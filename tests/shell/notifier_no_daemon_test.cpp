// Without a reachable notification daemon, showing a notification fails inside libnotify; the
// notifier returns normally so the caller goes on (the event is stored and emitted anyway).
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/desktop_platform.hpp"

TEST(NotifierNoDaemon, AFailedShowReturnsToTheCaller) {
    // Its own process: the session bus is looked up once per process.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zorva-no-bus", 1);
    auto notifier = zorva::shell::make_desktop_notifier();
    notifier->notify("disk full", "/ at 99%");
    notifier->notify("disk full", "/ at 99%");
    SUCCEED();
}
