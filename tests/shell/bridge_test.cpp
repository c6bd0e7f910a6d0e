// The bridge in a real web view (needs a display: skipped without one unless the services are
// required): calls reach the command handler, answers from worker threads come back in the
// envelope, events from many threads arrive in order with their payloads intact, and shell
// operations outside the list are refused.
#include "shell/bridge.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"

using namespace zorva;
using namespace zorva::shell;

namespace {

struct NoWindow : ShellHost {
    void open_dialog(const OpenDialogRequest&, PathsCallback done) override { done({}); }
    void save_dialog(const SaveDialogRequest&, PathsCallback done) override { done({}); }
    void clipboard_read(TextCallback done) override { done(std::string("clip")); }
    TextResult<void> clipboard_write(const std::string&) override { return {}; }
    void maximize() override {}
    void set_size(int, int) override {}
    void set_position(int, int) override {}
    bool is_minimized() override { return false; }
    bool is_fullscreen() override { return false; }
    bool is_maximized() override { return false; }
    double scale_factor() override { return 1; }
    std::pair<int, int> inner_size() override { return {1, 1}; }
    std::pair<int, int> outer_position() override { return {0, 0}; }
    void set_theme(bool) override {}
};

// A payload that would break anything that splices text into script.
const char* NASTY = R"(</script>"'`${x}\u2028 \\ )";

// The page: records events, runs the calls in sequence and sends what it saw back as `report`.
// Calls go the page's way: posted to its own window, answered by the bridge's script. A scripted
// subframe tries both ways in; neither may reach the handler.
const char* PAGE = R"html(<!doctype html><script>
const seen = [];
window.__zorvaEvent = (name, payload) => seen.push([name, payload]);
let next = 1;
const post = (call) => new Promise((resolve) => {
  const id = next++;
  window.addEventListener('message', function on(e) {
    if (e.source !== window || !e.data || e.data.zorvaReply !== id) return;
    window.removeEventListener('message', on);
    resolve(e.data.text);
  });
  window.postMessage({zorvaCall: id, text: JSON.stringify(call)}, '/');
});
const frameTried = new Promise((resolve) => window.addEventListener('message', (e) => {
  if (e.data && e.data.frame) resolve(e.data.frame);
}));
const frame = document.createElement('iframe');
frame.srcdoc = `<script>
  const direct = typeof (window.webkit && window.webkit.messageHandlers &&
                         window.webkit.messageHandlers.zorva);
  const call = {kind: 'invoke', cmd: 'from_frame', args: {}};
  parent.postMessage({zorvaCall: 5, text: JSON.stringify(call)}, '*');
  parent.postMessage({frame: {direct}}, '*');
<\/script>`;
document.documentElement.appendChild(frame);
(async () => {
  const out = {};
  out.frame = await frameTried;
  out.mainWorld = typeof (window.webkit && window.webkit.messageHandlers &&
                          window.webkit.messageHandlers.zorva);
  out.task = JSON.parse(await post({kind: 'invoke', cmd: 'task', args: {n: 3}}));
  out.quick = JSON.parse(await post({kind: 'invoke', cmd: 'quick'}));
  out.missing = JSON.parse(await post({kind: 'invoke', cmd: 'nope', args: {}}));
  out.version = JSON.parse(await post({kind: 'shell', op: 'app.version'}));
  out.refused = JSON.parse(await post({kind: 'shell', op: 'fs.readTextFile', args: {path: '/etc/passwd'}}));
  out.malformed = JSON.parse(await post({kind: 'eval', cmd: 'x'}));
  out.events = seen;
  await post({kind: 'invoke', cmd: 'report', args: out});
})();
</script>)html";

constexpr int THREADS = 4, PER_THREAD = 50;

}  // namespace

TEST(BridgeInWebView, CallsAnswersAndEventsRoundTrip) {
    if (!gtk_init_check(nullptr, nullptr)) {
        if (const char* req = std::getenv("ZORVA_REQUIRE_SERVICES"); req && std::string(req) == "1")
            FAIL() << "no display (the Xvfb service sets DISPLAY)";
        GTEST_SKIP() << "no display";
    }
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_object_ref_sink(view);  // outlives the bridge, whichever thread drops the bridge last
    GtkWidget* holder = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(holder), GTK_WIDGET(view));
    gtk_widget_show_all(holder);

    MainQueue queue;
    NoWindow host;
    auto bridge = std::make_shared<Bridge>(view, queue, host, false);
    std::string report;
    bool main_thread_handler = true, from_frame = false;
    std::vector<std::thread> tasks;  // joined once the page has reported
    const auto main_id = std::this_thread::get_id();
    bridge->set_command_handler(
        [&](const std::string& name, const std::string& args, Responder respond) {
            main_thread_handler &= std::this_thread::get_id() == main_id;
            if (name == "quick") return respond(std::string(R"({"fast":true})"));
            if (name == "from_frame") from_frame = true;
            if (name == "report") {
                report = args;
                respond(std::string("null"));
                return gtk_main_quit();
            }
            if (name != "task") return respond(fail("Command " + name + " not found"));
            // Like a runtime task: events from several workers, then the answer from one of them.
            tasks.emplace_back([bridge, respond] {
                std::vector<std::thread> workers;
                for (int t = 0; t < THREADS; ++t)
                    workers.emplace_back([bridge, t] {
                        for (int i = 0; i < PER_THREAD; ++i)
                            bridge->emit("ssh-output",
                                         dump_json(Json{{"t", t}, {"i", i}, {"s", NASTY}}));
                    });
                for (auto& w : workers) w.join();
                bridge->emit("monitor-event-count", "7");
                respond(fail(std::string("Transfer cancelled")));
            });
        });

    webkit_web_view_load_html(view, PAGE, "zorva://localhost/");
    guint guard = g_timeout_add_seconds(
        30,
        +[](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    g_source_remove(guard);
    for (auto& t : tasks) t.join();
    ASSERT_FALSE(report.empty()) << "the page never reported";
    EXPECT_TRUE(main_thread_handler);

    Json r = Json::parse(report);
    // Only the bridge's own script holds the handler, and it passes on only the top frame's calls.
    EXPECT_FALSE(from_frame);
    EXPECT_EQ(r["frame"]["direct"], "undefined");
    EXPECT_EQ(r["mainWorld"], "undefined");
    EXPECT_EQ(r["task"], (Json{{"ok", false}, {"error", "Transfer cancelled"}}));
    EXPECT_EQ(r["quick"], (Json{{"ok", true}, {"value", {{"fast", true}}}}));
    EXPECT_EQ(r["missing"], (Json{{"ok", false}, {"error", "Command nope not found"}}));
    EXPECT_EQ(r["version"], (Json{{"ok", true}, {"value", "0.3.2"}}));
    EXPECT_EQ(r["refused"]["error"], "shell operation `fs.readTextFile` is not available");
    EXPECT_EQ(r["malformed"]["ok"], false);

    // Every event arrived before the answer that followed it, each thread's in order, intact.
    const Json& events = r["events"];
    ASSERT_EQ(events.size(), static_cast<size_t>(THREADS * PER_THREAD + 1));
    std::vector<int> next(THREADS, 0);
    for (size_t k = 0; k + 1 < events.size(); ++k) {
        ASSERT_EQ(events[k][0], "ssh-output");
        const Json& p = events[k][1];
        int t = p["t"].get<int>();
        EXPECT_EQ(p["i"].get<int>(), next[t]++) << "thread " << t;
        EXPECT_EQ(p["s"], NASTY);
    }
    EXPECT_EQ(events.back(), (Json{"monitor-event-count", 7}));
    bridge->set_command_handler(nullptr);
    bridge.reset();
    gtk_widget_destroy(holder);
    g_object_unref(view);
}
