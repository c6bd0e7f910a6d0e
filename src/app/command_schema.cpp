/*
 * Describes a command row as JSON by sorting its parameters into state keys, an app flag and an
 * argument list, and separately cuts a C++ type's run-time name down to its last part.
 */
#include "app/command_schema.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "app/answer_kind.hpp"

namespace zorva::app {

std::string bare_type_name(const std::type_info& type) {
    int status = 0;
    // The demangler returns malloc memory, hence std::free as the deleter; on failure the mangled
    // name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    // Cut first, or rfind would hit a :: inside the arguments: a::Box<b::Item> becomes a::Box,
    // then Box.
    name = name.substr(0, name.find('<'));  // a template's own name, without its arguments
    auto cut = name.rfind("::");
    return cut == std::string::npos ? name : name.substr(cut + 2);
}

Json command_schema(const CommandRow& row) {
    Json states = Json::array();
    Json args = Json::array();
    bool app = false;
    for (const auto& p : row.params) {
        switch (p.kind) {
            case ParamInfo::Kind::State:
                states.push_back(std::string(p.key));
                break;
            case ParamInfo::Kind::App:
                app = true;
                break;
            case ParamInfo::Kind::Arg:
                // The kind is dereferenced unchecked, as Param::info sets it for each Arg.
                args.push_back({{"key", std::string(p.key)},
                                {"kind", std::string(arg_kind_label(*p.arg))},
                                {"optional", p.optional}});
                break;
        }
    }
    return {{"name", std::string(row.name)}, {"runs", row.runs == Runs::Task ? "task" : "ui"},
            {"states", std::move(states)},   {"app", app},
            {"args", std::move(args)},       {"answer", row.answer}};
}

}  // namespace zorva::app
