// Drags of files from other programs over the web view, turned into the page's drag events
// (drag-enter, drag-over, drag-leave, drag-drop with local paths). The window feeds it GTK's
// drag signals and does what it answers (ask for the data, finish the drop); the state machine
// itself touches no toolkit, so its ordering rules are testable. GTK main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorva::shell {

struct DragPoint {
    int x = 0, y = 0;  // logical pixels within the web view
    bool operator==(const DragPoint&) const = default;
};

struct DragEvent {
    std::string name;  // "drag-enter", "drag-over", "drag-leave", "drag-drop"
    std::vector<std::string> paths;
    std::optional<DragPoint> position;  // none for drag-leave
};

class DragTracker {
  public:
    using Sink = std::function<void(const DragEvent&)>;
    explicit DragTracker(Sink sink) : sink_(std::move(sink)) {}

    // A motion over the view. offers_files: the drag comes from another program and offers a
    // file list; other drags are left to the page. True: ask for the drag's data now.
    bool motion(bool offers_files, DragPoint at);
    // GTK's leave, which also comes right before a drop. True: call settle() once the events
    // already queued have run (an idle callback), when it is known whether a drop followed.
    bool leave();
    void settle();
    // A drop. True: the drop is ours; ask for its data.
    bool drop(DragPoint at);

    enum class DataUse {
        NotOurs,     // let the page's own handler have it
        Taken,       // ours; stop the signal
        FinishDrop,  // ours and the drop is complete: finish it as successful
    };
    // The answer to one of our data requests, in the order they were made.
    DataUse data(std::vector<std::string> paths);

  private:
    void reset();

    Sink sink_;
    bool active_ = false;
    bool announced_ = false;  // drag-enter sent
    bool dropping_ = false;
    bool leave_pending_ = false;
    int requests_ = 0;  // data requests of the current drag still unanswered
    int stray_ = 0;     // requests of an abandoned drag, still to be swallowed
    DragPoint enter_at_, drop_at_;
    std::vector<std::string> paths_;
};

// The local paths of a text/uri-list drop; URIs that name no local file are left out.
std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris);

}  // namespace zorva::shell
