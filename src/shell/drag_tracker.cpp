/*
 * Turns toolkit drag signals into page events and works out which step each data answer belongs
 * to. The first motion opens a drag and asks for data, whose arrival sends drag-enter; from then
 * on motions send drag-over. A drop asks again, and its answer sends drag-drop. A leave is held
 * until settle, because a drop may follow it.
 */
#include "shell/drag_tracker.hpp"

#include <glib.h>

namespace zorva::shell {

bool DragTracker::motion(bool offers_files, DragPoint at) {
    if (!active_) {
        if (!offers_files) return false;
        reset();
        active_ = true;
        enter_at_ = at;
        ++requests_;
        return true;
    }
    leave_pending_ = false;  // back over the view before the leave settled
    if (announced_) sink_({"drag-over", paths_, at});
    return false;
}

bool DragTracker::leave() {
    if (!active_) return false;
    leave_pending_ = true;
    return true;
}

// A drop or motion since the leave has cleared the pending flag, so nothing is sent then.
void DragTracker::settle() {
    if (!active_ || !leave_pending_ || dropping_) return;
    bool announced = announced_;
    reset();
    if (announced) sink_({"drag-leave", {}, std::nullopt});
}

bool DragTracker::drop(DragPoint at) {
    if (!active_) return false;
    dropping_ = true;
    leave_pending_ = false;
    drop_at_ = at;
    ++requests_;
    return true;
}

DragTracker::DataUse DragTracker::data(std::vector<std::string> paths) {
    if (requests_ == 0) {
        if (stray_ == 0) return DataUse::NotOurs;
        --stray_;
        return DataUse::Taken;
    }
    // If the drop comes before the first answer, two requests are open: the first answer leaves 1
    // and is swallowed, the second leaves 0 and sends drag-drop, with no drag-enter before it.
    --requests_;
    if (dropping_) {
        // Answers come in request order: only the last one belongs to the drop.
        if (requests_ > 0) return DataUse::Taken;
        DragPoint at = drop_at_;
        reset();
        sink_({"drag-drop", std::move(paths), at});
        return DataUse::FinishDrop;
    }
    paths_ = std::move(paths);
    if (!announced_) {
        announced_ = true;
        sink_({"drag-enter", paths_, enter_at_});
    }
    return DataUse::Taken;
}

// Open requests move to the stray count before being zeroed, since their answers may still arrive.
void DragTracker::reset() {
    stray_ += requests_;
    active_ = announced_ = dropping_ = leave_pending_ = false;
    requests_ = 0;
    paths_.clear();
}

std::vector<std::string> local_paths_from_uris(const std::vector<std::string>& uris) {
    std::vector<std::string> out;
    for (const auto& uri : uris) {
        char* host = nullptr;
        char* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
        // A file URI naming another machine is no path here, whatever its path part says.
        bool local = !host || !*host || g_strcmp0(host, "localhost") == 0 ||
                     g_strcmp0(host, g_get_host_name()) == 0;
        if (path && local) out.emplace_back(path);
        g_free(path);
        g_free(host);
    }
    return out;
}

}  // namespace zorva::shell
