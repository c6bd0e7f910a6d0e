/*
 * Runs the operations the page asks for by name. run_shell_op finds the name in a fixed table,
 * parses the arguments and calls the handler, which reads them through typed helpers, calls the
 * host where needed and answers with JSON text. A helper rejects a bad value by throwing BadArgs,
 * which run_shell_op turns into a failure reply. Dialogs and clipboard reads answer from a
 * callback given to the host, the others before the handler returns.
 */
#include "shell/shell_ops.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "common/json.hpp"
#include "shell/app_context.hpp"

namespace zorva::shell {

namespace {

using Handler = void (*)(ShellHost&, const Json&, const ShellReply&);

// Caught only in run_shell_op, so it must be thrown while the handler is still on the stack, not
// from a host callback.
struct BadArgs {
    std::string detail;
};

// An absent key and an explicit null both give nullopt; a caller that needs the value must check
// for that itself.
std::optional<std::string> opt_string(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw BadArgs{fmt::format("`{}` must be a string", key)};
    return it->get<std::string>();
}

bool opt_bool(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return false;
    if (!it->is_boolean()) throw BadArgs{fmt::format("`{}` must be a boolean", key)};
    return it->get<bool>();
}

int number(const Json& args, const char* key, bool positive) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number())
        throw BadArgs{fmt::format("`{}` must be a number", key)};
    double v = it->get<double>();
    constexpr double LIMIT = 1 << 20;  // far past any screen; keeps the int conversion defined
    if (!std::isfinite(v) || std::abs(v) > LIMIT || (positive && v < 1))
        throw BadArgs{fmt::format("`{}` is out of range", key)};
    return static_cast<int>(std::lround(v));
}

std::vector<FileFilter> filters(const Json& args) {
    std::vector<FileFilter> out;
    auto it = args.find("filters");
    if (it == args.end() || it->is_null()) return out;
    if (!it->is_array()) throw BadArgs{"`filters` must be a list"};
    for (const auto& f : *it) {
        // Presence is checked first because operator[] on a const Json must not be given a missing
        // key.
        if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
            !f.contains("extensions") || !f["extensions"].is_array())
            throw BadArgs{"each filter needs a `name` and a list of `extensions`"};
        FileFilter ff{f["name"].get<std::string>(), {}};
        for (const auto& e : f["extensions"]) {
            if (!e.is_string()) throw BadArgs{"`extensions` must be strings"};
            ff.extensions.push_back(e.get<std::string>());
        }
        out.push_back(std::move(ff));
    }
    return out;
}

void answer(const ShellReply& reply, const Json& value) {
    reply(dump_json(value));
}

// No list and an empty list both become null. For /a and /b, many gives an array of both,
// otherwise just the string /a.
Json paths_value(const std::optional<std::vector<std::string>>& paths, bool many) {
    if (!paths || paths->empty()) return nullptr;
    if (many) return Json(*paths);
    return Json(paths->front());
}

void app_version(ShellHost&, const Json&, const ShellReply& r) {
    answer(r, std::string(APP_VERSION));
}

void dialog_open(ShellHost& h, const Json& a, const ShellReply& r) {
    OpenDialogRequest req;
    req.directory = opt_bool(a, "directory");
    req.multiple = opt_bool(a, "multiple");
    req.default_path = opt_string(a, "defaultPath");
    req.title = opt_string(a, "title");
    req.filters = filters(a);
    bool many = req.multiple;
    // The callback holds copies of the reply and the flag, so it stays valid if the host calls it
    // after this function has returned.
    h.open_dialog(req, [r, many](auto paths) { answer(r, paths_value(paths, many)); });
}

void dialog_save(ShellHost& h, const Json& a, const ShellReply& r) {
    SaveDialogRequest req;
    req.default_path = opt_string(a, "defaultPath");
    req.title = opt_string(a, "title");
    req.filters = filters(a);
    h.save_dialog(req, [r](auto paths) { answer(r, paths_value(paths, false)); });
}

void clipboard_read(ShellHost& h, const Json&, const ShellReply& r) {
    h.clipboard_read([r](TextResult<std::string> text) {
        if (!text) return r(fail(text.error()));
        answer(r, *text);
    });
}

void clipboard_write(ShellHost& h, const Json& a, const ShellReply& r) {
    auto text = opt_string(a, "text");
    // An empty string passes this test and is written; only an absent or null text is refused
    // here.
    if (!text) throw BadArgs{"`text` must be a string"};
    auto done = h.clipboard_write(*text);
    if (!done) return r(fail(done.error()));
    answer(r, nullptr);
}

void window_maximize(ShellHost& h, const Json&, const ShellReply& r) {
    h.maximize();
    answer(r, nullptr);
}

void window_set_size(ShellHost& h, const Json& a, const ShellReply& r) {
    // Both values are read before the host is called, so a bad height leaves the size unchanged.
    int w = number(a, "width", true), ht = number(a, "height", true);
    h.set_size(w, ht);
    answer(r, nullptr);
}

void window_set_position(ShellHost& h, const Json& a, const ShellReply& r) {
    // Negative coordinates are allowed, down to -1048576.
    int x = number(a, "x", false), y = number(a, "y", false);
    h.set_position(x, y);
    answer(r, nullptr);
}

void window_is_minimized(ShellHost& h, const Json&, const ShellReply& r) {
    answer(r, h.is_minimized());
}
void window_is_fullscreen(ShellHost& h, const Json&, const ShellReply& r) {
    answer(r, h.is_fullscreen());
}
void window_is_maximized(ShellHost& h, const Json&, const ShellReply& r) {
    answer(r, h.is_maximized());
}
void window_scale_factor(ShellHost& h, const Json&, const ShellReply& r) {
    answer(r, h.scale_factor());
}

void window_inner_size(ShellHost& h, const Json&, const ShellReply& r) {
    auto [w, ht] = h.inner_size();
    answer(r, Json{{"width", w}, {"height", ht}});
}

void window_outer_position(ShellHost& h, const Json&, const ShellReply& r) {
    auto [x, y] = h.outer_position();
    answer(r, Json{{"x", x}, {"y", y}});
}

void window_set_theme(ShellHost& h, const Json& a, const ShellReply& r) {
    auto theme = opt_string(a, "theme");
    // An absent theme compares unequal to both names and is refused too, so the dereference below
    // has a value.
    if (theme != "light" && theme != "dark") throw BadArgs{"`theme` must be \"light\" or \"dark\""};
    h.set_theme(*theme == "dark");
    answer(r, nullptr);
}

struct Op {
    std::string_view name;
    Handler run;
};

// The clipboard names must match those in bridge_protocol.cpp, which compares them exactly to
// decide what the trace masks.
constexpr Op OPS[] = {
    {"app.version", app_version},
    {"dialog.open", dialog_open},
    {"dialog.save", dialog_save},
    {"clipboard.readText", clipboard_read},
    {"clipboard.writeText", clipboard_write},
    {"window.maximize", window_maximize},
    {"window.setSize", window_set_size},
    {"window.setPosition", window_set_position},
    {"window.isMinimized", window_is_minimized},
    {"window.isFullscreen", window_is_fullscreen},
    {"window.isMaximized", window_is_maximized},
    {"window.scaleFactor", window_scale_factor},
    {"window.innerSize", window_inner_size},
    {"window.outerPosition", window_outer_position},
    {"window.setTheme", window_set_theme},
};

}  // namespace

const std::vector<std::string_view>& shell_operations() {
    // Built once, on the first call; the views stay valid because they point at the table's string
    // literals.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> v;
        for (const auto& op : OPS) v.push_back(op.name);
        return v;
    }();
    return names;
}

void run_shell_op(ShellHost& host, std::string_view op, std::string_view args_json,
                  ShellReply reply) {
    const Op* found = nullptr;
    for (const auto& o : OPS)
        if (o.name == op) found = &o;
    if (!found) return reply(fail(fmt::format("shell operation `{}` is not available", op)));

    Json args = Json::parse(args_json, nullptr, false);
    if (args.is_discarded() || !args.is_object())
        return reply(fail(fmt::format("invalid arguments for `{}`: expected an object", op)));
    try {
        // Handlers read their arguments before they call the host or reply, so a BadArgs means the
        // host is untouched and the failure below is the first answer.
        found->run(host, args, reply);
    } catch (const BadArgs& e) {
        reply(fail(fmt::format("invalid arguments for `{}`: {}", op, e.detail)));
    }
}

}  // namespace zorva::shell
