/*
 * Holds a command's arguments either as parsed JSON or as a mark that the call carried raw bytes,
 * and looks up single keys in them. look_up sorts each key into one of four outcomes, and the text
 * helpers word the refusals for the argument decoder.
 */
#include "app/args.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "common/json.hpp"

namespace zorva::app {

using Json = nlohmann::ordered_json;

CommandArgs::CommandArgs() = default;

CommandArgs CommandArgs::from_json(Json value) {
    CommandArgs args;
    args.value_ = std::make_shared<Json>(std::move(value));
    return args;
}

std::optional<CommandArgs> CommandArgs::parse(std::string_view json_text) {
    // With exceptions off, malformed text comes back as a discarded value, which becomes nullopt;
    // the text "null" is valid JSON and is accepted.
    Json value = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return from_json(std::move(value));
}

CommandArgs CommandArgs::raw_bytes() {
    CommandArgs args;
    args.raw_ = true;
    return args;
}

// The JSON sits behind a pointer, so its strings can be wiped through a const object.
void CommandArgs::wipe() const noexcept {
    if (value_) wipe_json_strings(*value_);
}

// Arguments that are not an object, such as [1], hold no keys. The pointer returned leads into the
// stored JSON and must not outlive it.
const Json* CommandArgs::find(std::string_view key) const {
    if (!value_ || !value_->is_object()) return nullptr;
    auto it = value_->find(key);
    return it == value_->end() ? nullptr : &*it;
}

std::string_view arg_kind_label(ArgKind kind) {
    switch (kind) {
        case ArgKind::S64:
            return "s64";
        case ArgKind::U64:
            return "u64";
        case ArgKind::U32:
            return "u32";
        case ArgKind::U16:
            return "u16";
        case ArgKind::Bool:
            return "bool";
        case ArgKind::Text:
            return "text";
        case ArgKind::TextList:
            return "text list";
        case ArgKind::Thresholds:
            return "Thresholds";
    }
    return "?";
}

std::string invalid_args_text(std::string_view cmd, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reason);
}

std::string missing_key_reason(std::string_view cmd, std::string_view key) {
    return fmt::format("command {} missing required key {}", cmd, key);
}

std::string raw_bytes_reason(std::string_view cmd, std::string_view key) {
    return fmt::format(
        "command {} expected a value for key {} but the IPC call used a bytes payload", cmd, key);
}

// Raw is tested first, since such arguments hold no JSON and would otherwise look like a missing
// key. For key k, {} gives Missing, {"k":null} gives Null and {"k":0} gives Value.
ArgLookup look_up(const CommandArgs& args, std::string_view key) {
    if (args.is_raw()) return {ArgLookup::Status::Raw, nullptr};
    const Json* v = args.find(key);
    if (!v) return {ArgLookup::Status::Missing, nullptr};
    if (v->is_null()) return {ArgLookup::Status::Null, v};
    return {ArgLookup::Status::Value, v};
}

}  // namespace zorva::app
