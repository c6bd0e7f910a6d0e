/*
 * Hands work from posting threads to one GLib context. Posting appends under the mutex and
 * attaches a drain source if none is scheduled. The drain takes the whole queue as a batch and
 * runs it unlocked, so work may itself post.
 */
#include "shell/main_queue.hpp"

#include <utility>

namespace zorva::shell {

MainQueue::MainQueue(GMainContext* ctx)
    : ctx_(ctx ? g_main_context_ref(ctx) : g_main_context_ref(g_main_context_default())) {}

MainQueue::~MainQueue() {
    std::lock_guard lock(mutex_);
    if (source_id_ != 0) {
        if (GSource* s = g_main_context_find_source_by_id(ctx_, source_id_)) g_source_destroy(s);
    }
    g_main_context_unref(ctx_);
}

void MainQueue::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    if (source_id_ != 0) return;
    // One drain source at one priority keeps the order; a second source could overtake.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &MainQueue::drain, this, nullptr);
    source_id_ = g_source_attach(source, ctx_);
    g_source_unref(source);
}

gboolean MainQueue::drain(gpointer p) {
    auto* self = static_cast<MainQueue*>(p);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(self->mutex_);
        batch.swap(self->queue_);
    }
    for (auto& work : batch) work();
    std::lock_guard lock(self->mutex_);
    // The emptiness check and the clearing of the id share one lock with post, so a concurrent
    // post is either seen here or attaches a new source.
    if (!self->queue_.empty()) return G_SOURCE_CONTINUE;
    self->source_id_ = 0;
    return G_SOURCE_REMOVE;
}

}  // namespace zorva::shell
