/*
 * Drives run_shell_op, which takes an operation name and JSON argument text and answers through a
 * callback with JSON text or an error message. FakeHost takes the window's place: it answers
 * dialogs and clipboard reads from values a test sets beforehand and records what it was asked to
 * do. The run helper turns the callback into a return value, which requires the answer to arrive
 * before run_shell_op returns. FakeHost meets that by calling back at once.
 */
#include "shell/shell_ops.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace zorva;
using namespace zorva::shell;

namespace {

// Records what the operations asked of the window and answers from fixed values.
struct FakeHost : ShellHost {
    // Empty stands for a cancelled dialog, which the operations answer with null.
    std::optional<std::vector<std::string>> dialog_answer;
    OpenDialogRequest last_open;
    SaveDialogRequest last_save;
    TextResult<std::string> clipboard = std::string("copied text");
    std::string written;
    // Gets one entry for each call that changes the window. Dialogs and clipboard writes are kept
    // in their own fields instead and leave no entry here.
    std::vector<std::string> log;

    void open_dialog(const OpenDialogRequest& r, PathsCallback done) override {
        last_open = r;
        done(dialog_answer);
    }
    void save_dialog(const SaveDialogRequest& r, PathsCallback done) override {
        last_save = r;
        done(dialog_answer);
    }
    void clipboard_read(TextCallback done) override { done(clipboard); }
    TextResult<void> clipboard_write(const std::string& t) override {
        written = t;
        return {};
    }
    void maximize() override { log.push_back("maximize"); }
    void set_size(int w, int h) override {
        log.push_back("size " + std::to_string(w) + "x" + std::to_string(h));
    }
    void set_position(int x, int y) override {
        log.push_back("move " + std::to_string(x) + "," + std::to_string(y));
    }
    bool is_minimized() override { return false; }
    bool is_fullscreen() override { return false; }
    bool is_maximized() override { return true; }
    // A whole number here still has to come out as the JSON text 2.0.
    double scale_factor() override { return 2; }
    std::pair<int, int> inner_size() override { return {2560, 1600}; }
    std::pair<int, int> outer_position() override { return {-20, 40}; }
    void set_theme(bool dark) override { log.push_back(dark ? "theme dark" : "theme light"); }
};

TextResult<std::string> run(FakeHost& host, std::string_view op, std::string_view args = "{}") {
    std::optional<TextResult<std::string>> got;
    // The callback must fire exactly once: a second answer is flagged inside it, a missing one by
    // the check after the call.
    run_shell_op(host, op, args, [&](TextResult<std::string> r) {
        EXPECT_FALSE(got.has_value()) << "answered twice";
        got = std::move(r);
    });
    EXPECT_TRUE(got.has_value()) << "never answered: " << op;
    // EXPECT does not end the function, so without an answer the caller still gets an error result
    // instead of an access to an empty optional.
    return got.value_or(fail(std::string("no answer")));
}

}  // namespace

TEST(ShellOps, AnswersOfTheListedOperations) {
    // The value column is raw JSON text, so strings keep their quotes. Fractions go to the nearest
    // integer: 1024.4 becomes 1024 and 12.6 becomes 13, where cutting off would give 12.
    struct Case {
        const char* op;
        const char* args;
        const char* value;
        const char* host_log;  // what the window was asked to do, if anything
    } cases[] = {
        {"app.version", "{}", R"("0.3.2")", ""},
        {"window.isMinimized", "{}", "false", ""},
        {"window.isFullscreen", "{}", "false", ""},
        {"window.isMaximized", "{}", "true", ""},
        {"window.scaleFactor", "{}", "2.0", ""},
        {"window.innerSize", "{}", R"({"width":2560,"height":1600})", ""},
        {"window.outerPosition", "{}", R"({"x":-20,"y":40})", ""},
        {"window.maximize", "{}", "null", "maximize"},
        {"window.setSize", R"({"width":1024.4,"height":700})", "null", "size 1024x700"},
        {"window.setPosition", R"({"x":-5,"y":12.6})", "null", "move -5,13"},
        {"window.setTheme", R"({"theme":"dark"})", "null", "theme dark"},
        {"window.setTheme", R"({"theme":"light"})", "null", "theme light"},
        {"clipboard.readText", "{}", R"("copied text")", ""},
        {"clipboard.writeText", R"({"text":"ß\n"})", "null", ""},
    };
    for (const auto& c : cases) {
        // A new host for each case, so the first log entry can only come from this operation.
        FakeHost host;
        auto r = run(host, c.op, c.args);
        ASSERT_TRUE(r.has_value()) << c.op << ": " << r.error();
        EXPECT_EQ(*r, c.value) << c.op;
        std::string log = host.log.empty() ? "" : host.log.front();
        EXPECT_EQ(log, c.host_log) << c.op;
    }
}

TEST(ShellOps, OperationsOutsideTheListAreRefused) {
    FakeHost host;
    // Names must match exactly: a trailing space, a capital letter or an empty name is refused
    // like an unknown operation.
    for (const char* op : {"window.close", "fs.readFile", "shell.execute", "http.fetch",
                           "process.exit", "app.version ", "App.version", ""}) {
        auto r = run(host, op);
        ASSERT_FALSE(r.has_value()) << op;
        // The refused name is repeated unchanged in the message, including the trailing space of
        // "app.version ".
        EXPECT_EQ(r.error(), "shell operation `" + std::string(op) + "` is not available");
    }
    EXPECT_TRUE(host.log.empty());
}

TEST(ShellOps, BadArgumentsAreRefusedBeforeTheWindowIsTouched) {
    // Covers missing keys, wrong types, null, a zero size, a number far beyond int (1e300) and an
    // unknown theme. The last two rows show that even an operation without parameters needs its
    // arguments to be a JSON object.
    struct Case {
        const char* op;
        const char* args;
    } cases[] = {
        {"window.setSize", R"({"width":800})"},
        {"window.setSize", R"({"width":"800","height":600})"},
        {"window.setSize", R"({"width":0,"height":600})"},
        {"window.setSize", R"({"width":1e300,"height":600})"},
        {"window.setPosition", R"({"x":null,"y":0})"},
        {"window.setTheme", R"({"theme":"system"})"},
        {"window.setTheme", "{}"},
        {"clipboard.writeText", R"({"text":5})"},
        {"dialog.open", R"({"multiple":"yes"})"},
        {"dialog.open", R"({"filters":[{"name":"x"}]})"},
        {"dialog.save", R"({"filters":[{"name":"CSV","extensions":[1]}]})"},
        {"app.version", "[]"},
        {"app.version", "not json"},
    };
    for (const auto& c : cases) {
        FakeHost host;
        auto r = run(host, c.op, c.args);
        ASSERT_FALSE(r.has_value()) << c.op << " " << c.args;
        // Only the start of the message is fixed here; the detail after it may differ from case to
        // case.
        EXPECT_TRUE(r.error().starts_with("invalid arguments for `" + std::string(c.op) + "`"))
            << r.error();
        EXPECT_TRUE(host.log.empty());
        // Clipboard writes do not appear in the log, so they need a check of their own.
        EXPECT_TRUE(host.written.empty());
    }
}

// The shape of the answer follows the request: a single path is a JSON string, while "multiple"
// gives an array.
TEST(ShellOps, DialogsPassTheirRequestAndAnswerPathOrNull) {
    FakeHost host;
    host.dialog_answer = std::vector<std::string>{"/home/op/backups"};
    EXPECT_EQ(run(host, "dialog.open", R"({"directory":true})").value(), R"("/home/op/backups")");
    EXPECT_TRUE(host.last_open.directory);

    host.dialog_answer = std::vector<std::string>{"/tmp/a.gz", "/tmp/b.sql"};
    EXPECT_EQ(
        run(host, "dialog.open",
            R"({"multiple":true,"filters":[{"name":"Database backups","extensions":["gz","sql"]}]})")
            .value(),
        R"(["/tmp/a.gz","/tmp/b.sql"])");
    // Stops the test here on a wrong count, because the next lines index the first filter.
    ASSERT_EQ(host.last_open.filters.size(), 1u);
    EXPECT_EQ(host.last_open.filters[0].name, "Database backups");
    EXPECT_EQ(host.last_open.filters[0].extensions, (std::vector<std::string>{"gz", "sql"}));

    host.dialog_answer = std::vector<std::string>{"/tmp/query-result.csv"};
    EXPECT_EQ(run(host, "dialog.save", R"({"defaultPath":"query-result.csv"})").value(),
              R"("/tmp/query-result.csv")");
    EXPECT_EQ(host.last_save.default_path, "query-result.csv");

    host.dialog_answer.reset();  // cancelled
    EXPECT_EQ(run(host, "dialog.save").value(), "null");
    // A cancelled multiple selection is null as well, not an empty array.
    EXPECT_EQ(run(host, "dialog.open", R"({"multiple":true})").value(), "null");
}

TEST(ShellOps, ClipboardFailuresKeepTheirText) {
    FakeHost host;
    host.clipboard = fail(std::string("the clipboard holds no text"));
    auto r = run(host, "clipboard.readText");
    ASSERT_FALSE(r.has_value());
    // The host's text comes through as it is, without the prefix that argument errors carry.
    EXPECT_EQ(r.error(), "the clipboard holds no text");

    EXPECT_TRUE(run(host, "clipboard.writeText", R"({"text":"a\u0000b"})").has_value());
    EXPECT_EQ(host.written, std::string("a\0b", 3));
}
