// The page bridge of the window: the "zorva" script message handler with reply that carries
// commands and shell operations, and the event sink that calls window.__zorvaEvent. Answers and
// events from any thread go through the shell's MainQueue, so the page sees them in order and
// only ever on the GTK main thread. Owned by the window for the whole run.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "common/events.hpp"
#include "shell/main_queue.hpp"
#include "shell/shell_ops.hpp"

namespace zorva::shell {

// Answers one command exactly once, from any thread: its value as JSON text or a failure text.
using Responder = std::function<void(TextResult<std::string>)>;
// The core's one command handler; called on the main thread.
using CommandHandler =
    std::function<void(const std::string& name, const std::string& args_json, Responder)>;

class Bridge final : public EventSink {
  public:
    // trace: print every call, answer and event to standard output (the smoke test's hook).
    Bridge(WebKitWebView* view, MainQueue& queue, ShellHost& host, bool trace);
    ~Bridge() override;

    // Installed once, before the event loop runs.
    void set_command_handler(CommandHandler handler);

    // Any thread.
    void emit(std::string_view name, std::string payload_json) override;
    // Payload bytes emitted whose page call has not finished yet.
    std::size_t backlog_bytes() const override { return backlog_.load(); }

  private:
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self);
    void handle(JSCValue* value, WebKitScriptMessageReply* reply);
    void deliver_event(const std::string& name, const std::string& payload_json);

    WebKitWebView* view_;
    MainQueue& queue_;
    ShellHost& host_;
    bool trace_;
    CommandHandler handler_;
    std::atomic<std::size_t> backlog_{0};
};

}  // namespace zorva::shell
