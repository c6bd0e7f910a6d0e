#include "shell/bridge_protocol.hpp"

#include <array>

#include "common/json.hpp"
#include "common/json_form.hpp"

namespace zorva::shell {

namespace {

// The one list of what the trace never prints: argument keys that hold a secret in whatever
// call they come (master passwords, credential secrets, pass phrases), arguments that hold one
// in a given call (typed terminal input, which includes passwords typed at prompts; console
// statements, which set passwords as often as they read data; clipboard text), and calls whose
// answer is one.
struct SecretArgument {
    std::string_view call;  // empty: every call
    std::string_view key;
};
constexpr std::array SECRET_ARGUMENTS{
    SecretArgument{"", "masterPassword"},
    SecretArgument{"", "currentPassword"},
    SecretArgument{"", "newPassword"},
    SecretArgument{"", "secret"},
    SecretArgument{"", "passphrase"},
    SecretArgument{"ssh_send_data", "data"},
    SecretArgument{"dbops_console_query", "sql"},
    SecretArgument{"clipboard.writeText", "text"},
};
constexpr std::array<std::string_view, 1> SECRET_ANSWERS{"clipboard.readText"};

bool secret_argument(std::string_view call, std::string_view key) {
    for (const auto& s : SECRET_ARGUMENTS)
        if (s.key == key && (s.call.empty() || s.call == call)) return true;
    return false;
}

}  // namespace

TextResult<BridgeCall> parse_call(std::string_view text) {
    // Runs on the UI thread: a call deep enough to overflow the stack would end the program.
    if (auto refusal = outside_json_refusal(text)) return fail(std::move(*refusal));
    Json call = Json::parse(text, nullptr, false);
    if (call.is_discarded() || !call.is_object())
        return fail(std::string("malformed bridge call: expected a JSON object"));
    auto kind = call.find("kind");
    if (kind == call.end() || !kind->is_string())
        return fail(std::string("malformed bridge call: `kind` is missing"));
    BridgeCall out;
    const char* name_key;
    if (*kind == "invoke") {
        out.kind = BridgeCall::Kind::Invoke;
        name_key = "cmd";
    } else if (*kind == "shell") {
        out.kind = BridgeCall::Kind::Shell;
        name_key = "op";
    } else {
        return fail(std::string("malformed bridge call: unknown `kind`"));
    }
    auto name = call.find(name_key);
    if (name == call.end() || !name->is_string())
        return fail("malformed bridge call: `" + std::string(name_key) + "` is missing");
    out.name = name->get<std::string>();
    auto args = call.find("args");
    if (args == call.end() || args->is_null()) {
        out.args_json = "{}";
    } else if (args->is_object()) {
        out.args_json = dump_json(*args);
        wipe_json_strings(*args);  // only the text goes on
    } else {
        return fail(std::string("malformed bridge call: `args` must be an object"));
    }
    return out;
}

std::string make_envelope(TextResult<std::string>&& answer) {
    if (!answer) return dump_json(Json{{"ok", false}, {"error", answer.error()}});
    // The value is already JSON text from the dispatcher; re-parsing it would cost the big
    // answers (listings, query results) a second pass, so it is spliced as it is.
    if (answer->empty()) *answer = "null";
    return envelope_value(std::move(*answer));
}

std::string traced_arguments(const BridgeCall& call) {
    Json args = Json::parse(call.args_json, nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
        wipe_json_strings(args);
        return dump_json(Json(TRACE_MASK));
    }
    for (auto& [key, value] : args.items()) {
        if (!secret_argument(call.name, key)) continue;
        wipe_json_strings(value);
        value = TRACE_MASK;
    }
    return dump_json(args);
}

std::string traced_answer(std::string_view name, const std::string& envelope) {
    for (auto secret : SECRET_ANSWERS)
        if (name == secret && envelope.starts_with(R"({"ok":true)"))
            return dump_json(Json{{"ok", true}, {"value", TRACE_MASK}});
    return envelope;
}

}  // namespace zorva::shell
