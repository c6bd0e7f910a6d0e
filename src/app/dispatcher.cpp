#include "app/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "app/command_table.hpp"
#include "common/json.hpp"

namespace zorva::app {

namespace {
// The arguments are wiped once the body has returned: bodies take their own copies, and
// passwords, keys and typed terminal input must not linger in the parsed call.
CommandAnswer run_row(const CommandRow& row, const AppHandle& app, const CommandArgs& args) {
    CommandAnswer answer;
    try {
        answer = row.invoke(app, args);
    } catch (...) {
        answer = CommandAnswer::failure(describe_exception(std::current_exception()));
    }
    args.wipe();
    return answer;
}
}  // namespace

bool dispatch_command(const AppHandle& app, CommandRequest request) {
    const CommandRow* row = find_command(request.name);
    if (!row) return false;
    run_command(*row, app, std::move(request));
    return true;
}

void run_command(const CommandRow& row, const AppHandle& app, CommandRequest request) {
    if (row.runs == Runs::Ui) {
        CommandAnswer answer = run_row(row, app, request.args);
        if (request.respond) request.respond(std::move(answer));
        return;
    }
    // A task of the runtime's group; its body reaches the task's stop through its handle.
    // Decoding happens inside it.
    auto task = [row, app, args = std::move(request.args),
                 respond = request.respond](std::stop_token stop) mutable {
        CommandAnswer answer = run_row(row, app.with_stop(std::move(stop)), args);
        if (respond) {
            try {
                respond(std::move(answer));
            } catch (...) {
                // A responder that fails has nobody left to tell.
            }
        }
    };
    try {
        app.runtime().spawn_task(std::move(task));
    } catch (...) {
        if (request.respond)
            request.respond(CommandAnswer::failure(describe_exception(std::current_exception())));
    }
}

std::string command_not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

std::string answer_envelope(CommandAnswer answer) {
    if (!answer.ok) return "{\"ok\":false,\"error\":" + dump_json(Json(answer.text)) + "}";
    // A success value is already JSON text and is spliced in as it is.
    return envelope_value(std::move(answer.text));
}

}  // namespace zorva::app
