#include "shell/drag_tracker.hpp"

#include <gtest/gtest.h>

using namespace zorva::shell;
using Use = DragTracker::DataUse;

namespace {

struct Recorder {
    std::vector<DragEvent> events;
    DragTracker tracker{[this](const DragEvent& e) { events.push_back(e); }};
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.name);
        return out;
    }
};

const std::vector<std::string> FILES{"/home/op/a.sql", "/home/op/b c.gz"};

}  // namespace

// GTK order for a drop: motion (data asked), data, motions, leave, drop (data asked), data.
TEST(DragTracker, DropFromAnotherProgramGivesEnterOverDrop) {
    Recorder r;
    EXPECT_TRUE(r.tracker.motion(true, {10, 20}));
    EXPECT_EQ(r.tracker.data(FILES), Use::Taken);
    EXPECT_FALSE(r.tracker.motion(true, {11, 21}));
    EXPECT_TRUE(r.tracker.leave());  // GTK's leave before the drop
    EXPECT_TRUE(r.tracker.drop({12, 22}));
    r.tracker.settle();  // the idle after the leave: a drop followed, so no drag-leave
    EXPECT_EQ(r.tracker.data(FILES), Use::FinishDrop);

    EXPECT_EQ(r.names(), (std::vector<std::string>{"drag-enter", "drag-over", "drag-drop"}));
    EXPECT_EQ(r.events[0].position, (DragPoint{10, 20}));
    EXPECT_EQ(r.events[1].position, (DragPoint{11, 21}));
    EXPECT_EQ(r.events[2].position, (DragPoint{12, 22}));
    for (const auto& e : r.events) EXPECT_EQ(e.paths, FILES);
    // The next drag starts afresh.
    EXPECT_TRUE(r.tracker.motion(true, {0, 0}));
}

TEST(DragTracker, LeavingWithoutDropGivesLeaveOnce) {
    Recorder r;
    r.tracker.motion(true, {1, 1});
    r.tracker.data(FILES);
    EXPECT_TRUE(r.tracker.leave());
    r.tracker.settle();
    r.tracker.settle();
    EXPECT_EQ(r.names(), (std::vector<std::string>{"drag-enter", "drag-leave"}));
    EXPECT_FALSE(r.events[1].position.has_value());
    EXPECT_FALSE(r.tracker.leave());  // nothing tracked any more
}

TEST(DragTracker, ComingBackBeforeTheLeaveSettlesKeepsTheDrag) {
    Recorder r;
    r.tracker.motion(true, {1, 1});
    r.tracker.data(FILES);
    r.tracker.leave();
    EXPECT_FALSE(r.tracker.motion(true, {2, 2}));
    r.tracker.settle();
    EXPECT_EQ(r.names(), (std::vector<std::string>{"drag-enter", "drag-over"}));
}

TEST(DragTracker, PageDragsAndForeignDataAreLeftAlone) {
    Recorder r;
    EXPECT_FALSE(r.tracker.motion(false, {1, 1}));  // a drag inside the page, or no file list
    EXPECT_FALSE(r.tracker.drop({1, 1}));
    EXPECT_FALSE(r.tracker.leave());
    EXPECT_EQ(r.tracker.data(FILES), Use::NotOurs);
    EXPECT_TRUE(r.events.empty());
}

// A drop before the enter's data came back: both answers are ours, the drop takes the last one.
TEST(DragTracker, FastDropSwallowsTheEarlierAnswer) {
    Recorder r;
    r.tracker.motion(true, {5, 5});
    r.tracker.drop({6, 6});
    EXPECT_EQ(r.tracker.data(FILES), Use::Taken);
    EXPECT_EQ(r.tracker.data(FILES), Use::FinishDrop);
    EXPECT_EQ(r.names(), (std::vector<std::string>{"drag-drop"}));
    EXPECT_EQ(r.tracker.data(FILES), Use::NotOurs);
}

// Leaving before the enter's data came back: the late answer is swallowed, not sent as enter
// and not handed to the page.
TEST(DragTracker, LateAnswerOfAnAbandonedDragIsSwallowed) {
    Recorder r;
    r.tracker.motion(true, {5, 5});
    r.tracker.leave();
    r.tracker.settle();
    EXPECT_EQ(r.tracker.data(FILES), Use::Taken);
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(r.tracker.data(FILES), Use::NotOurs);
}

TEST(DragTracker, OnlyLocalFilesBecomePaths) {
    EXPECT_EQ(local_paths_from_uris({"file:///home/op/b%20c.gz", "https://example.com/x",
                                     "file:///tmp/%C3%A9t%C3%A9.sql", "not a uri",
                                     "file://remotehost/share/x"}),
              (std::vector<std::string>{"/home/op/b c.gz", "/tmp/\xc3\xa9t\xc3\xa9.sql"}));
}
