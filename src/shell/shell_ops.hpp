// The shell operations the page may call (docs/bridge.md) and nothing else: argument checks,
// answers as JSON text, and the refusal of every other operation. The toolkit side sits behind
// `ShellHost` so the table can be tested without a display. GTK main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace zorva::shell {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct OpenDialogRequest {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> default_path;
    std::optional<std::string> title;
    std::vector<FileFilter> filters;
};

struct SaveDialogRequest {
    std::optional<std::string> default_path;
    std::optional<std::string> title;
    std::vector<FileFilter> filters;
};

// Chosen paths, or none when the user cancelled.
using PathsCallback = std::function<void(std::optional<std::vector<std::string>>)>;
using TextCallback = std::function<void(TextResult<std::string>)>;

// What the operations need of the window. Sizes and positions are in physical pixels except
// where a parameter says logical.
class ShellHost {
  public:
    virtual ~ShellHost() = default;
    virtual void open_dialog(const OpenDialogRequest& req, PathsCallback done) = 0;
    virtual void save_dialog(const SaveDialogRequest& req, PathsCallback done) = 0;
    virtual void clipboard_read(TextCallback done) = 0;
    virtual TextResult<void> clipboard_write(const std::string& text) = 0;
    virtual void maximize() = 0;
    virtual void set_size(int logical_width, int logical_height) = 0;
    virtual void set_position(int logical_x, int logical_y) = 0;
    virtual bool is_minimized() = 0;
    virtual bool is_fullscreen() = 0;
    virtual bool is_maximized() = 0;
    virtual double scale_factor() = 0;
    virtual std::pair<int, int> inner_size() = 0;
    virtual std::pair<int, int> outer_position() = 0;
    virtual void set_theme(bool dark) = 0;
};

// The answer of one operation: its value as JSON text, or a failure text. May be called later
// than run_shell_op returns (dialogs, clipboard read), always on the main thread.
using ShellReply = std::function<void(TextResult<std::string>)>;

// Runs operation `op` with `args_json` (a JSON object, "{}" when absent).
void run_shell_op(ShellHost& host, std::string_view op, std::string_view args_json,
                  ShellReply reply);

// The names run_shell_op accepts, in the order docs/bridge.md lists them.
const std::vector<std::string_view>& shell_operations();

}  // namespace zorva::shell
