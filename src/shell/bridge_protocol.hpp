// The page bridge's messages (docs/bridge.md): reading one call from the page and writing the
// envelope that answers it. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace zorva::shell {

struct BridgeCall {
    enum class Kind { Invoke, Shell } kind;
    std::string name;       // the command or the shell operation
    std::string args_json;  // a JSON object as text
};

// Reads `{"kind":"invoke","cmd":...,"args":{...}}` or `{"kind":"shell","op":...,"args":{...}}`;
// absent or null args become "{}". Fails with a display text for anything else, and for a call
// over the size or nesting bound before parsing it.
TextResult<BridgeCall> parse_call(std::string_view text);

// `{"ok":true,"value":<value>}` for a value given as JSON text (an empty text as null),
// `{"ok":false,"error":"..."}` for a failure text. The value is wrapped in its own buffer, so a
// large answer is not copied (see app::answer_envelope).
std::string make_envelope(TextResult<std::string>&& answer);

// What the trace (ZORVA_SHELL_TRACE) prints of a call's arguments and of its answer envelope:
// every secret-bearing value replaced by TRACE_MASK, so a trace can be shared in a report.
inline constexpr const char* TRACE_MASK = "***";
std::string traced_arguments(const BridgeCall& call);
std::string traced_answer(std::string_view name, const std::string& envelope);

}  // namespace zorva::shell
