// One row of the command table: a command's name, where it runs, the parameters it takes in
// order (states, the application handle, decoded arguments) and the binding that runs it.
// Rows are built once and never change; any thread may read them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "app/args.hpp"

namespace zorva::app {

// On the UI thread to completion, or as a task of the runtime.
enum class Runs { Ui, Task };

struct ParamInfo {
    enum class Kind { State, App, Arg };
    Kind kind;
    std::string_view key;        // "db", "manager", "app", or the argument's camelCase key
    std::optional<ArgKind> arg;  // Arg only
    bool optional = false;       // Arg only
};

// The result of one call: on success the JSON text of the value, on failure the failure text
// itself (the bridge puts it into a JSON string).
struct CommandAnswer {
    bool ok = false;
    std::string text;

    static CommandAnswer value(std::string json) { return {true, std::move(json)}; }
    static CommandAnswer failure(std::string text) { return {false, std::move(text)}; }
    bool operator==(const CommandAnswer&) const = default;
};

struct CommandRow {
    std::string_view name;
    Runs runs = Runs::Ui;
    std::vector<ParamInfo> params;
    std::string answer;  // the answer's kind, as app/answer_kind.hpp names it
    // Resolves the parameters in order, runs the body and writes its answer. Never throws.
    std::function<CommandAnswer(const AppHandle&, const CommandArgs&)> invoke;
};

}  // namespace zorva::app
