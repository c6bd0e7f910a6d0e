// The one command handler: matches a call's name to its command, runs UI commands to completion
// on the calling thread and task commands on the runtime, and answers once through the
// responder. Called on the UI thread; the responder may be called from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/args.hpp"
#include "app/command_row.hpp"
#include "common/json_form.hpp"

namespace zorva::app {

// One-shot answer channel back to the caller; may be called from any thread.
using Responder = std::function<void(CommandAnswer)>;

struct CommandRequest {
    std::string name;
    CommandArgs args;
    Responder respond;
};

// True when a command bears the name: the request has been answered, or its task will answer
// it. False otherwise: the request is dropped unanswered and the caller answers
// `command_not_found_text`.
bool dispatch_command(const AppHandle& app, CommandRequest request);

// Runs a matched row the way the row says (on this thread, or as a task of the runtime).
void run_command(const CommandRow& row, const AppHandle& app, CommandRequest request);

// "Command {name} not found", the name as it was sent.
std::string command_not_found_text(std::string_view name);

// The bridge's envelope: {"ok":true,"value":...} or {"ok":false,"error":"..."}. Taking the
// answer, a value is wrapped in its own buffer (envelope_value, common/json_form.hpp), so a
// listing of hundreds of MB moved in is never copied on its way out.
std::string answer_envelope(CommandAnswer answer);

}  // namespace zorva::app
