#include "shell/bridge.hpp"

#include <atomic>
#include <cstdio>
#include <utility>

#include "common/secret.hpp"
#include "common/text.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge_protocol.hpp"

namespace zorva::shell {

namespace {

constexpr const char* HANDLER_NAME = "zorva";

// The handler lives in a script world of its own, which only BRIDGE_SCRIPT runs in, and only in
// the top frame: no subframe, and no page of another origin, can reach it. The page posts
// {zorvaCall: id, text} to its own window; the script passes on what the top frame's own page
// at zorva://localhost posted and posts {zorvaReply: id, text} back.
constexpr const char* BRIDGE_WORLD = "zorva-bridge";
constexpr const char* BRIDGE_SCRIPT = R"js((() => {
  if (window.top !== window || location.origin !== 'zorva://localhost') return;
  const handler = window.webkit.messageHandlers.zorva;
  const mark = () => document.documentElement.setAttribute('data-zorva-bridge', '');
  if (document.documentElement) mark();
  else document.addEventListener('readystatechange', mark, { once: true });
  window.addEventListener('message', (e) => {
    const d = e.data;
    if (e.source !== window || e.origin !== location.origin) return;
    if (!d || typeof d.zorvaCall !== 'number' || typeof d.text !== 'string') return;
    const id = d.zorvaCall;
    handler.postMessage(d.text).then((text) => window.postMessage({ zorvaReply: id, text }, '/'));
  });
})();)js";

constexpr const char* FOREIGN_CALL_TEXT = "calls are taken only from the program's own page";

// The page function is looked up at call time: events that arrive before the page has set it up
// are dropped, as nothing can be listening yet. Name and payload are arguments, never code.
constexpr const char* EVENT_BODY =
    "const f = window.__zorvaEvent;"
    "if (typeof f === 'function') f(name, JSON.parse(payload));";

// A reply the page is waiting for, with the script context its answer value is created in.
// An answer's envelope as the page's script engine takes it: valid UTF-8 (answers carry text from
// remote machines).
std::string page_envelope(TextResult<std::string>&& answer) {
    std::string envelope = make_envelope(std::move(answer));
    if (!is_valid_utf8(envelope)) envelope = utf8_lossy(envelope);
    return envelope;
}

class PendingReply {
  public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
        : reply_(webkit_script_message_reply_ref(reply)),
          ctx_(static_cast<JSCContext*>(g_object_ref(ctx))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(ctx_);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // `envelope` is valid UTF-8 (page_envelope).
    void send(const std::string& envelope) {
        if (sent_.exchange(true)) return;
        JSCValue* v = jsc_value_new_string(ctx_, envelope.c_str());
        webkit_script_message_reply_return_value(reply_, v);
        g_object_unref(v);
    }

  private:
    WebKitScriptMessageReply* reply_;
    JSCContext* ctx_;
    std::atomic<bool> sent_{false};
};

std::string message_text(JSCValue* value) {
    char* raw =
        jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    std::string out = raw ? raw : "";
    if (raw) explicit_bzero(raw, out.size());
    g_free(raw);
    return out;
}

}  // namespace

Bridge::Bridge(WebKitWebView* view, MainQueue& queue, ShellHost& host, bool trace)
    : view_(view), queue_(queue), host_(host), trace_(trace) {
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view_);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, HANDLER_NAME,
                                                                           BRIDGE_WORLD);
    WebKitUserScript* script = webkit_user_script_new_for_world(
        BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_signal_connect(ucm, "script-message-with-reply-received::zorva", G_CALLBACK(on_message),
                     this);
}

Bridge::~Bridge() {
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view_);
    g_signal_handlers_disconnect_by_data(ucm, this);
}

void Bridge::set_command_handler(CommandHandler handler) {
    handler_ = std::move(handler);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<Bridge*>(self)->handle(value, reply);
    return TRUE;
}

void Bridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // The script checks the sender's frame and origin; the view's own address is checked here
    // too, so a page the view was somehow led to can do nothing.
    const char* uri = webkit_web_view_get_uri(view_);
    const std::string page_prefix = std::string(PAGE_ORIGIN) + "/";
    if (!uri || !std::string_view(uri).starts_with(page_prefix))
        return pending->send(page_envelope(fail(std::string(FOREIGN_CALL_TEXT))));
    // The call's text and its arguments may hold a password, a key or typed terminal input:
    // every copy here is wiped once the call has been handed on.
    std::string text = message_text(value);
    auto call = parse_call(text);
    wipe_string(text);
    if (!call) return pending->send(page_envelope(fail(call.error())));

    const bool trace = trace_;
    std::string name = call->name;
    if (trace) {
        std::printf("bridge call %s %s %s\n",
                    call->kind == BridgeCall::Kind::Invoke ? "invoke" : "shell", name.c_str(),
                    traced_arguments(*call).c_str());
        std::fflush(stdout);
    }
    // By value: a task's answer is moved all the way into its envelope and the reply, so a large
    // listing is held once, not once per step.
    auto deliver = [pending, trace, name](const std::string& envelope) {
        if (trace) {
            std::printf("bridge answer %s %s\n", name.c_str(),
                        traced_answer(name, envelope).c_str());
            std::fflush(stdout);
        }
        pending->send(envelope);
    };
    auto finish = [deliver](TextResult<std::string> answer) {
        deliver(page_envelope(std::move(answer)));
    };

    if (call->kind == BridgeCall::Kind::Shell) {
        // Shell operations answer on the main thread already (dialogs and clipboard later).
        return run_shell_op(host_, call->name, call->args_json, finish);
    }
    if (!handler_) return finish(fail("Command " + call->name + " not found"));
    // Task commands answer from worker threads; the queue brings the answer back in order. Its
    // envelope is made and checked there, so a listing of hundreds of MB is not moved and read
    // through on the UI thread.
    MainQueue* queue = &queue_;
    handler_(call->name, call->args_json, [queue, deliver](TextResult<std::string> answer) {
        queue->post([deliver, envelope = page_envelope(std::move(answer))] { deliver(envelope); });
    });
    wipe_string(call->args_json);
}

void Bridge::emit(std::string_view name, std::string payload_json) {
    backlog_ += payload_json.size();
    queue_.post([this, name = std::string(name), payload = std::move(payload_json)] {
        deliver_event(name, payload);
    });
}

void Bridge::deliver_event(const std::string& name, const std::string& payload_json) {
    if (trace_) {
        std::printf("bridge event %s %s\n", name.c_str(), payload_json.c_str());
        std::fflush(stdout);
    }
    // GVariant strings must be valid UTF-8; payloads carry text from remote machines.
    auto clean = [](const std::string& s) { return is_valid_utf8(s) ? s : utf8_lossy(s); };
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(clean(name).c_str()));
    g_variant_builder_add(&args, "{sv}", "payload",
                          g_variant_new_string(clean(payload_json).c_str()));
    // The bytes count as waiting until the page has run the call, so a page that lags holds
    // back terminal output in its SSH channel instead of in memory here.
    struct Done {
        Bridge* bridge;
        std::size_t bytes;
    };
    auto* done = new Done{this, payload_json.size()};
    webkit_web_view_call_async_javascript_function(
        view_, EVENT_BODY, -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* error = nullptr;
            if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error))
                g_object_unref(v);
            if (error) g_error_free(error);
            done->bridge->backlog_ -= done->bytes;
        },
        done);
}

}  // namespace zorva::shell
