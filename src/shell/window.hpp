// The one window `main`: a GtkWindow hosting the web view that shows the embedded page, with the
// asset scheme, the persistent web-site data, the navigation guard, drag and drop with file paths
// and the window operations of the bridge. Created and used on the GTK main thread only; lives
// until the process ends.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app_context.hpp"
#include "shell/bridge.hpp"
#include "shell/drag_tracker.hpp"
#include "shell/main_queue.hpp"
#include "shell/shell_ops.hpp"

namespace zorva::shell {

struct WindowOptions {
    // Where the web view keeps local storage; none for an ephemeral store (no data folder).
    std::optional<std::filesystem::path> web_data_dir;
    // Print bridge traffic to standard output and the page's console to standard error.
    bool trace = false;
    // A script run in the page after each load: the smoke test's probe, given only with
    // tracing on. Empty for none.
    std::string page_script;
};

class MainWindow final : public ShellHost {
  public:
    // Creates the native window only; the web view comes with attach_page.
    MainWindow(const AppContext& ctx, const WindowOptions& options);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void show();
    // Creates the web view with its bridge and starts loading the page. Called after the set-up
    // step: the web view keeps its data under the application-data folder, which a failed
    // start-up must leave as it was.
    void attach_page();
    // The bridge doubles as the window's event sink; shared so the core can hold it.
    const std::shared_ptr<Bridge>& bridge() const { return bridge_; }
    MainQueue& queue() { return queue_; }
    // Called on the main thread when the page loads again after its first load.
    void set_page_reload_handler(std::function<void()> handler) {
        on_page_reloaded_ = std::move(handler);
    }

    // ShellHost
    void open_dialog(const OpenDialogRequest& req, PathsCallback done) override;
    void save_dialog(const SaveDialogRequest& req, PathsCallback done) override;
    void clipboard_read(TextCallback done) override;
    TextResult<void> clipboard_write(const std::string& text) override;
    void maximize() override;
    void set_size(int logical_width, int logical_height) override;
    void set_position(int logical_x, int logical_y) override;
    bool is_minimized() override;
    bool is_fullscreen() override;
    bool is_maximized() override;
    double scale_factor() override;
    std::pair<int, int> inner_size() override;
    std::pair<int, int> outer_position() override;
    void set_theme(bool dark) override;

  private:
    void connect_drag_and_drop();
    void on_configure(const GdkEventConfigure& ev);
    friend struct WindowSignals;
    friend struct PageSignals;

    AppContext ctx_;
    WindowOptions options_;
    GtkWindow* window_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    MainQueue queue_;
    std::shared_ptr<Bridge> bridge_;
    std::unique_ptr<DragTracker> drag_;
    std::function<void()> on_page_reloaded_;
    bool page_requested_ = false;
    int page_commits_ = 0;
    int last_w_ = -1, last_h_ = -1, last_x_ = INT32_MIN, last_y_ = INT32_MIN;
};

}  // namespace zorva::shell
