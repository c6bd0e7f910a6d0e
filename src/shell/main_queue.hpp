// One FIFO of work for the GTK main thread: command answers and events posted from any thread
// run on the main context in the order they were posted (ssh-output before ssh-exit, an event
// before the answer that followed it). Owned by the shell for the whole run.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>

namespace zorva::shell {

class MainQueue {
  public:
    // ctx: the main context to drain on; null for the process's default context.
    explicit MainQueue(GMainContext* ctx = nullptr);
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // Any thread. Runs `work` on the main context after everything posted before it.
    void post(std::function<void()> work);

  private:
    static gboolean drain(gpointer self);

    GMainContext* ctx_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    guint source_id_ = 0;  // the scheduled drain, 0 when none
};

}  // namespace zorva::shell
