#include "shell/window.hpp"

#include <gdk/gdkx.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "common/json.hpp"
#include "common/private_files.hpp"
#include "common/task_group.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/startup_trace.hpp"

namespace zorva::shell {

namespace {

// Subframe documents of the page (the report preview uses srcdoc) are not navigation away.
bool allowed_uri(std::string_view uri) {
    const std::string origin = std::string(PAGE_ORIGIN) + "/";
    return uri.starts_with(origin) || uri == "about:blank" || uri == "about:srcdoc";
}

bool is_page_uri(std::string_view uri) {
    return uri.starts_with(std::string(PAGE_ORIGIN) + "/");
}

// The engine's own menu (Back, Forward, Stop, Reload) is never shown: where the page draws a
// menu it has taken the event already, and elsewhere there is nothing to offer.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    return TRUE;
}

}  // namespace

struct PageSignals {
    // Only the program's own first load may bring the page up: a reload, back or forward (keys,
    // mouse buttons) or any later load of the page would drop every tab while their sessions
    // stay open in the core.
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(nav);
            WebKitURIRequest* req = webkit_navigation_action_get_request(action);
            const char* uri = webkit_uri_request_get_uri(req);
            WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
            auto* w = static_cast<MainWindow*>(self);
            bool again = uri && is_page_uri(uri) && std::exchange(w->page_requested_, true);
            if (!uri || !allowed_uri(uri) || again || kind == WEBKIT_NAVIGATION_TYPE_RELOAD ||
                kind == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    // Should the page load again all the same, what the previous one opened is closed.
    static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        auto* w = static_cast<MainWindow*>(self);
        if (event != WEBKIT_LOAD_COMMITTED || w->page_commits_++ == 0) return;
        if (w->on_page_reloaded_) w->on_page_reloaded_();
    }
};

namespace {

// Runs the test's page script (WindowOptions::page_script) after each load.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer script) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    const auto& text = *static_cast<const std::string*>(script);
    webkit_web_view_evaluate_javascript(view, text.data(), static_cast<gssize>(text.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Closing the window ends the program at once through its exit sequence, without tearing the
// web view down first (its teardown waits on the web process) and whatever tasks still run.
gboolean on_close_request(GtkWidget* window, GdkEvent*, gpointer) {
    gtk_widget_hide(window);
    gdk_display_flush(gtk_widget_get_display(window));
    exit_process(0);
}

// Start-up trace: posts once the page has drawn its first frame with content (the
// application's root holds an element, or an empty page's body is there), two animation frames
// after that content appeared.
constexpr const char* FIRST_FRAME_PROBE = R"js(
(() => {
  const post = () => window.webkit.messageHandlers.zorvaStartup.postMessage('first-frame');
  const drawn = () => requestAnimationFrame(() => requestAnimationFrame(post));
  const ready = () => {
    const root = document.getElementById('root');
    if (!root || root.firstElementChild) return drawn();
    new MutationObserver((_, o) => {
      if (root.firstElementChild) { o.disconnect(); drawn(); }
    }).observe(root, { childList: true });
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready);
  else ready();
})();
)js";

constexpr const char* EMPTY_PAGE = "<!doctype html><html><body></body></html>";

void trace_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) startup_mark("page-committed");
    if (event == WEBKIT_LOAD_FINISHED) startup_mark("page-loaded");
}

void add_startup_probe(WebKitWebView* view) {
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
    WebKitUserScript* script =
        webkit_user_script_new(FIRST_FRAME_PROBE, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(ucm, "zorvaStartup");
    g_signal_connect(ucm, "script-message-received::zorvaStartup",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer) {
                         static bool once = false;
                         if (!std::exchange(once, true)) startup_mark("first-frame");
                     }),
                     nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(trace_load), nullptr);
}

// New windows are never opened, whatever the page asks.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

void paths_from_dialog(GtkFileChooser* chooser, std::vector<std::string>& out) {
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = names; it; it = it->next) {
        out.emplace_back(static_cast<char*>(it->data));
        g_free(it->data);
    }
    g_slist_free(names);
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions)
            gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating ref
    }
}

// Runs a native chooser modal to the window and hands the chosen paths to `done`.
void run_chooser(GtkFileChooserNative* dialog, PathsCallback done) {
    auto* cb = new PathsCallback(std::move(done));
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                         std::unique_ptr<PathsCallback> cb(static_cast<PathsCallback*>(data));
                         std::optional<std::vector<std::string>> paths;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             paths.emplace();
                             paths_from_dialog(GTK_FILE_CHOOSER(d), *paths);
                         }
                         g_object_unref(d);
                         (*cb)(std::move(paths));
                     }),
                     cb);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

struct WindowSignals {
    static bool offers_file_list(GdkDragContext* context) {
        // Drags that start inside the page are the page's own business.
        if (gtk_drag_get_source_widget(context) != nullptr) return false;
        GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
        for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
            if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
        return false;
    }

    static void request_data(GtkWidget* widget, GdkDragContext* context, guint time) {
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    }

    static gboolean motion(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time,
                           gpointer self) {
        auto& drag = *static_cast<MainWindow*>(self)->drag_;
        bool offers = offers_file_list(context);
        bool ask = drag.motion(offers, {x, y});
        if (ask) request_data(widget, context, time);
        if (!offers) return FALSE;
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        return TRUE;
    }

    static void leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
        auto* w = static_cast<MainWindow*>(self);
        if (!w->drag_->leave()) return;
        // GTK sends leave right before a drop too; settle once the drop had its chance.
        g_idle_add(
            +[](gpointer self) -> gboolean {
                static_cast<MainWindow*>(self)->drag_->settle();
                return G_SOURCE_REMOVE;
            },
            w);
    }

    static gboolean drop(GtkWidget* widget, GdkDragContext* context, int x, int y, guint time,
                         gpointer self) {
        if (!static_cast<MainWindow*>(self)->drag_->drop({x, y})) return FALSE;
        request_data(widget, context, time);
        return TRUE;
    }

    static void data_received(GtkWidget* widget, GdkDragContext* context, int, int,
                              GtkSelectionData* data, guint, guint time, gpointer self) {
        std::vector<std::string> uris;
        if (char** list = gtk_selection_data_get_uris(data)) {
            for (char** u = list; *u; ++u) uris.emplace_back(*u);
            g_strfreev(list);
        }
        auto use = static_cast<MainWindow*>(self)->drag_->data(local_paths_from_uris(uris));
        if (use == DragTracker::DataUse::NotOurs) return;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        if (use == DragTracker::DataUse::FinishDrop) gtk_drag_finish(context, TRUE, FALSE, time);
    }

    // Back in the window (after another window or a native dialog had focus): the page gets
    // the keys again, even if focus had been moved off the view.
    static void activated(GObject*, GParamSpec*, gpointer self) {
        auto* w = static_cast<MainWindow*>(self);
        if (gtk_window_is_active(w->window_) &&
            gtk_window_get_focus(w->window_) != GTK_WIDGET(w->view_))
            gtk_widget_grab_focus(GTK_WIDGET(w->view_));
    }

    static gboolean mapped(GtkWidget*, GdkEvent*, gpointer) {
        startup_mark("window-mapped");
        return FALSE;
    }

    static gboolean configure(GtkWidget*, GdkEventConfigure* ev, gpointer self) {
        static_cast<MainWindow*>(self)->on_configure(*ev);
        return FALSE;
    }
};

MainWindow::MainWindow(const AppContext& ctx, const WindowOptions& options)
    : ctx_(ctx), options_(options) {
    // Drag events carry physical positions, like the window's own events.
    drag_ = std::make_unique<DragTracker>([this](const DragEvent& e) {
        Json payload = Json::object();
        if (e.name != "drag-leave") {
            double s = scale_factor();
            payload["paths"] = e.paths;
            payload["position"] = Json{{"x", static_cast<int>(e.position->x * s)},
                                       {"y", static_cast<int>(e.position->y * s)}};
        }
        bridge_->emit(e.name, dump_json(payload));
    });
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    const WindowConfig& config = ctx_.window;
    gtk_window_set_title(window_, std::string(config.title).c_str());
    gtk_window_set_role(window_, std::string(config.label).c_str());
    gtk_window_set_default_size(window_, static_cast<int>(config.width),
                                static_cast<int>(config.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width);
    hints.min_height = static_cast<int>(config.min_height);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window_, TRUE);
    gtk_window_set_decorated(window_, TRUE);

    GdkPixbuf* icon =
        gdk_pixbuf_new_from_data(ctx_.icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, ICON_SIZE,
                                 ICON_SIZE, ICON_SIZE * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_close_request), nullptr);
    g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
}

void MainWindow::attach_page() {
    WebKitWebsiteDataManager* data = nullptr;
    if (options_.web_data_dir) {
        // Persistent, so the page's local storage survives restarts.
        auto base = *options_.web_data_dir;
        // The page's storage and cache stay the owner's alone, like the store beside them.
        // A failure here is WebKit's to report when it writes there.
        for (const auto& dir : {base, base / "data", base / "cache"}) (void)make_private_dir(dir);
        data = webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                               "base-cache-directory", (base / "cache").c_str(),
                                               nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_asset_scheme(context_, options_.trace);

    // Drawn without the GPU compositor: bringing up GL (a software one where there is no GPU)
    // costs more start-up time and memory than this page's few layers ever save.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (options_.trace)
        g_object_set(settings, "enable-write-console-messages-to-stdout", TRUE, nullptr);
    if (!options_.page_script.empty())
        g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed),
                         const_cast<std::string*>(&options_.page_script));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(PageSignals::decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(PageSignals::load_changed), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);

    bridge_ = std::make_shared<Bridge>(view_, queue_, *this, options_.trace);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    // The window was shown before the view existed, so nothing in it holds keyboard focus and
    // keys typed into the page would go nowhere; the view is the window's only focus target.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(WindowSignals::activated), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(WindowSignals::configure), this);
    connect_drag_and_drop();

    if (startup_trace_on()) add_startup_probe(view_);
    startup_mark("page-attached");
    if (startup_trace_empty_page()) {
        webkit_web_view_load_html(view_, EMPTY_PAGE, nullptr);
        return;
    }
    std::string uri = std::string(PAGE_ORIGIN) + "/" + std::string(ctx_.window.content);
    webkit_web_view_load_uri(view_, uri.c_str());
}

MainWindow::~MainWindow() {
    bridge_.reset();
    if (view_) g_object_unref(view_);
    if (context_) g_object_unref(context_);
}

void MainWindow::connect_drag_and_drop() {
    GtkWidget* w = GTK_WIDGET(view_);
    g_signal_connect(w, "drag-motion", G_CALLBACK(WindowSignals::motion), this);
    g_signal_connect(w, "drag-leave", G_CALLBACK(WindowSignals::leave), this);
    g_signal_connect(w, "drag-drop", G_CALLBACK(WindowSignals::drop), this);
    g_signal_connect(w, "drag-data-received", G_CALLBACK(WindowSignals::data_received), this);
}

void MainWindow::show() {
    g_signal_connect(window_, "map-event", G_CALLBACK(WindowSignals::mapped), nullptr);
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
}

void MainWindow::on_configure(const GdkEventConfigure& ev) {
    double s = scale_factor();
    int w = static_cast<int>(ev.width * s), h = static_cast<int>(ev.height * s);
    // The frame's position, as outerPosition answers and setPosition takes it, so the page's
    // saved position comes back to the same place.
    auto [x, y] = outer_position();
    if (w != last_w_ || h != last_h_) {
        last_w_ = w, last_h_ = h;
        bridge_->emit("window-resized", dump_json(Json{{"width", w}, {"height", h}}));
    }
    if (x != last_x_ || y != last_y_) {
        last_x_ = x, last_y_ = y;
        bridge_->emit("window-moved", dump_json(Json{{"x", x}, {"y", y}}));
    }
}

void MainWindow::open_dialog(const OpenDialogRequest& req, PathsCallback done) {
    GtkFileChooserAction action =
        req.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title =
        req.title ? req.title->c_str() : (req.directory ? "Choose a folder" : "Open");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title, window_, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, req.multiple);
    if (req.default_path) gtk_file_chooser_set_current_folder(chooser, req.default_path->c_str());
    add_filters(chooser, req.filters);
    run_chooser(dialog, std::move(done));
}

void MainWindow::save_dialog(const SaveDialogRequest& req, PathsCallback done) {
    const char* title = req.title ? req.title->c_str() : "Save";
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title, window_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // Without a folder of its own the chooser would start in the program's working folder, which
    // means nothing to the operator: a bare file name is offered in the home folder.
    const std::filesystem::path p = req.default_path.value_or(std::string());
    if (p.is_absolute() && p.has_parent_path())
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    else
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    if (p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    add_filters(chooser, req.filters);
    run_chooser(dialog, std::move(done));
}

void MainWindow::clipboard_read(TextCallback done) {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_text(
        cb,
        +[](GtkClipboard*, const char* text, gpointer data) {
            std::unique_ptr<TextCallback> done(static_cast<TextCallback*>(data));
            if (!text) return (*done)(fail(std::string("the clipboard holds no text")));
            (*done)(std::string(text));
        },
        new TextCallback(std::move(done)));
}

TextResult<void> MainWindow::clipboard_write(const std::string& text) {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, text.data(), static_cast<int>(text.size()));
    return {};
}

void MainWindow::maximize() {
    gtk_window_maximize(window_);
}

void MainWindow::set_size(int w, int h) {
    gtk_window_resize(window_, w, h);
}

void MainWindow::set_position(int x, int y) {
    gtk_window_move(window_, x, y);
}

bool MainWindow::is_minimized() {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
}

bool MainWindow::is_fullscreen() {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
}

bool MainWindow::is_maximized() {
    return gtk_window_is_maximized(window_);
}

double MainWindow::scale_factor() {
    return gtk_widget_get_scale_factor(GTK_WIDGET(window_));
}

std::pair<int, int> MainWindow::inner_size() {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    double s = scale_factor();
    return {static_cast<int>(w * s), static_cast<int>(h * s)};
}

std::pair<int, int> MainWindow::outer_position() {
    int x = 0, y = 0;
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_))) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gw, &frame);
        x = frame.x, y = frame.y;
    } else {
        gtk_window_get_position(window_, &x, &y);
    }
    double s = scale_factor();
    return {static_cast<int>(x * s), static_cast<int>(y * s)};
}

// Only the frame follows: changing the toolkit's dark preference would also change what the page
// sees as the desktop's colour scheme, and its "system" theme must keep following the desktop.
void MainWindow::set_theme(bool dark) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    static char DARK[] = "dark", LIGHT[] = "light";
    if (gw && GDK_IS_X11_WINDOW(gw)) gdk_x11_window_set_theme_variant(gw, dark ? DARK : LIGHT);
}

}  // namespace zorva::shell
