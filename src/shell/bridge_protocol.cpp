#include "shell/bridge_protocol.hpp"

#include "common/json.hpp"
#include "common/json_form.hpp"

namespace zorva::shell {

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

}  // namespace zorva::shell
