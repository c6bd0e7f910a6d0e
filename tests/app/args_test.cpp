// The argument decoder: each kind's accepted values and the exact refusal texts.
#include "app/args.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/json.hpp"

namespace zorva::app {
namespace {

// Decodes key "k" of command "cmd" by kind and writes the value back as JSON text, so one table
// can hold every kind.
template <class T>
TextResult<std::string> decode_as_text(const CommandArgs& args) {
    // The command and key names are fixed here, which is why the refusals expected by the tests
    // mention cmd and k.
    auto v = decode_arg<T>(args, "cmd", "k");
    if (!v) return fail(v.error());
    // The branch has to be resolved at compile time, since the double dereference below does not
    // compile for a plain integer.
    if constexpr (IsOptional<T>::value) {
        // The first dereference opens the result, the second the optional. The bare word none
        // cannot be confused with a decoded string, because dump_json puts quotes around text.
        return *v ? dump_json(Json(**v)) : std::string("none");
    } else {
        return dump_json(Json(*v));
    }
}

// Run-time tags for the C++ types, so rows of one array can choose different instantiations of
// decode_as_text. A new tag also needs a case in decode_kind.
enum class K { S64, U64, U32, U16, Bool, Text, List, OptS64, OptText, OptBool };

TextResult<std::string> decode_kind(K kind, const CommandArgs& args) {
    switch (kind) {
        case K::S64:
            return decode_as_text<std::int64_t>(args);
        case K::U64:
            return decode_as_text<std::uint64_t>(args);
        case K::U32:
            return decode_as_text<std::uint32_t>(args);
        case K::U16:
            return decode_as_text<std::uint16_t>(args);
        case K::Bool:
            return decode_as_text<bool>(args);
        case K::Text:
            return decode_as_text<std::string>(args);
        case K::List:
            return decode_as_text<std::vector<std::string>>(args);
        case K::OptS64:
            return decode_as_text<std::optional<std::int64_t>>(args);
        case K::OptText:
            return decode_as_text<std::optional<std::string>>(args);
        case K::OptBool:
            return decode_as_text<std::optional<bool>>(args);
    }
    // Follows the switch for a tag without a case. The text matches no expected refusal, so such a
    // row fails whether it expects a value or a reason.
    return fail(std::string("?"));
}

// Exactly one of value and reason is set. The test picks its branch by value being null and then
// appends reason to a std::string, so a refusal row without a reason would read through a null
// pointer.
struct Case {
    K kind;
    const char* args;    // the whole arguments value
    const char* value;   // decoded value as JSON text, or null when refused
    const char* reason;  // the refusal reason, when refused
};

// Integer rows probe the ends of the ranges: 65535 decodes as u16, while 70000 is refused as an
// invalid value. A number written with a fraction or exponent is an invalid type even when whole,
// so 1e3 is refused as 1000.0. A bad list element is reported by itself, as the 1 between "a" and
// "c" shows. Optional kinds turn null or a missing key into none but still refuse a wrong type.
const Case CASES[] = {
    {K::S64, R"({"k":5})", "5", nullptr},
    {K::S64, R"({"k":-5})", "-5", nullptr},
    {K::S64, R"({"k":9223372036854775807})", "9223372036854775807", nullptr},
    {K::S64, R"({"k":-9223372036854775808})", "-9223372036854775808", nullptr},
    {K::S64, R"({"k":9223372036854775808})", nullptr,
     "invalid value: integer `9223372036854775808`, expected i64"},
    {K::S64, R"({"k":5.0})", nullptr, "invalid type: floating point `5.0`, expected i64"},
    {K::S64, R"({"k":1e3})", nullptr, "invalid type: floating point `1000.0`, expected i64"},
    {K::S64, R"({"k":0.25})", nullptr, "invalid type: floating point `0.25`, expected i64"},
    {K::S64, R"({"k":"12"})", nullptr, "invalid type: string \"12\", expected i64"},
    {K::S64, R"({"k":"a\"b\\c"})", nullptr, "invalid type: string \"a\\\"b\\\\c\", expected i64"},
    {K::S64, R"({"k":null})", nullptr, "invalid type: null, expected i64"},
    {K::S64, R"({"k":true})", nullptr, "invalid type: boolean `true`, expected i64"},
    {K::S64, R"({"k":[1]})", nullptr, "invalid type: sequence, expected i64"},
    {K::S64, R"({"k":{}})", nullptr, "invalid type: map, expected i64"},
    {K::U64, R"({"k":18446744073709551615})", "18446744073709551615", nullptr},
    {K::U64, R"({"k":-1})", nullptr, "invalid value: integer `-1`, expected u64"},
    {K::U32, R"({"k":0})", "0", nullptr},
    {K::U32, R"({"k":4294967295})", "4294967295", nullptr},
    {K::U32, R"({"k":4294967296})", nullptr, "invalid value: integer `4294967296`, expected u32"},
    {K::U16, R"({"k":65535})", "65535", nullptr},
    {K::U16, R"({"k":0})", "0", nullptr},
    {K::U16, R"({"k":70000})", nullptr, "invalid value: integer `70000`, expected u16"},
    {K::U16, R"({"k":-1})", nullptr, "invalid value: integer `-1`, expected u16"},
    {K::U16, R"({"k":22.5})", nullptr, "invalid type: floating point `22.5`, expected u16"},
    {K::Bool, R"({"k":false})", "false", nullptr},
    {K::Bool, R"({"k":1})", nullptr, "invalid type: integer `1`, expected a boolean"},
    {K::Bool, R"({"k":"true"})", nullptr, "invalid type: string \"true\", expected a boolean"},
    {K::Text, R"({"k":""})", "\"\"", nullptr},
    {K::Text, R"({"k":"  padded  "})", "\"  padded  \"", nullptr},
    {K::Text, R"({"k":null})", nullptr, "invalid type: null, expected a string"},
    {K::Text, R"({"k":7})", nullptr, "invalid type: integer `7`, expected a string"},
    {K::List, R"({"k":[]})", "[]", nullptr},
    {K::List, R"({"k":["b","a"]})", "[\"b\",\"a\"]", nullptr},
    {K::List, R"({"k":["a",1,"c"]})", nullptr, "invalid type: integer `1`, expected a string"},
    {K::List, R"({"k":{"0":"a"}})", nullptr, "invalid type: map, expected a sequence"},
    {K::List, R"({"k":"a"})", nullptr, "invalid type: string \"a\", expected a sequence"},
    {K::OptS64, R"({"k":null})", "none", nullptr},
    {K::OptS64, R"({})", "none", nullptr},
    {K::OptS64, R"({"K":3})", "none", nullptr},  // keys are case-sensitive
    {K::OptS64, R"({"k":3})", "3", nullptr},
    {K::OptS64, R"({"k":3.5})", nullptr, "invalid type: floating point `3.5`, expected i64"},
    {K::OptText, R"({"k":1})", nullptr, "invalid type: integer `1`, expected a string"},
    {K::OptBool, R"([true])", "none", nullptr},  // not an object: no keys
    // Missing required keys, also when the arguments are not an object.
    {K::S64, R"({"K":1})", nullptr, "command cmd missing required key k"},
    {K::Text, R"([])", nullptr, "command cmd missing required key k"},
    {K::List, R"("k")", nullptr, "command cmd missing required key k"},
    {K::Bool, R"(null)", nullptr, "command cmd missing required key k"},
};

TEST(ArgDecoder, AcceptsAndRefusesEachKindWithTheReadersMessages) {
    for (const auto& c : CASES) {
        auto args = CommandArgs::parse(c.args);
        // Parsing must succeed even for an array or null; a value that is not an object is refused
        // only at decoding, and then only for a required key. The text is streamed here because
        // the trace below is not yet set.
        ASSERT_TRUE(args) << c.args;
        auto got = decode_kind(c.kind, *args);
        SCOPED_TRACE(c.args);
        if (c.value) {
            // An ASSERT ends the whole test, not just this row, and here it guards the dereference
            // that follows.
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, c.value);
        } else {
            ASSERT_FALSE(got.has_value()) << *got;
            // The prefix is the same for each refusal, so a missing key names the command twice,
            // once here and once in the reason.
            EXPECT_EQ(got.error(), std::string("invalid args `k` for command `cmd`: ") + c.reason);
        }
    }
}

// An absent key gives an optional argument none, but with a raw bytes payload OptS64 and OptText
// are refused just like the required kinds.
TEST(ArgDecoder, RawBytesRefuseEveryArgumentOptionalOnesIncluded) {
    const std::string expected =
        "invalid args `k` for command `cmd`: command cmd expected a value for key k but the IPC "
        "call used a bytes payload";
    for (K kind : {K::S64, K::Text, K::List, K::OptS64, K::OptText}) {
        auto got = decode_kind(kind, CommandArgs::raw_bytes());
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), expected);
    }
}

}  // namespace
}  // namespace zorva::app
