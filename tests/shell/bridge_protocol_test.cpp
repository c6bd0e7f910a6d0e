#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/json_form.hpp"

using namespace zorva;
using namespace zorva::shell;

TEST(BridgeProtocol, ReadsCallsOfBothKinds) {
    struct Case {
        const char* text;
        BridgeCall::Kind kind;
        const char* name;
        const char* args;
    } cases[] = {
        {R"({"kind":"invoke","cmd":"list_vms","args":{"projectId":3}})", BridgeCall::Kind::Invoke,
         "list_vms", R"({"projectId":3})"},
        {R"({"kind":"invoke","cmd":"ping"})", BridgeCall::Kind::Invoke, "ping", "{}"},
        {R"({"kind":"invoke","cmd":"ping","args":null})", BridgeCall::Kind::Invoke, "ping", "{}"},
        // Unknown names still reach the dispatcher, which owns the "not found" text.
        {R"({"kind":"invoke","cmd":"no_such_command","args":{}})", BridgeCall::Kind::Invoke,
         "no_such_command", "{}"},
        {R"({"kind":"shell","op":"clipboard.writeText","args":{"text":"x"}})",
         BridgeCall::Kind::Shell, "clipboard.writeText", R"({"text":"x"})"},
    };
    for (const auto& c : cases) {
        auto call = parse_call(c.text);
        ASSERT_TRUE(call.has_value()) << c.text << ": " << call.error();
        EXPECT_EQ(call->kind, c.kind);
        EXPECT_EQ(call->name, c.name);
        EXPECT_EQ(call->args_json, c.args);
    }
}

TEST(BridgeProtocol, RefusesMalformedCalls) {
    for (const char* text :
         {"", "null", "[]", R"("ping")", R"({"cmd":"ping"})", R"({"kind":"eval","cmd":"ping"})",
          R"({"kind":"invoke"})", R"({"kind":"invoke","cmd":7})", R"({"kind":"shell","cmd":"x"})",
          R"({"kind":"invoke","cmd":"ping","args":[1]})",
          R"({"kind":"invoke","cmd":"ping","args":"{}"})"}) {
        auto call = parse_call(text);
        ASSERT_FALSE(call.has_value()) << text;
        EXPECT_TRUE(call.error().starts_with("malformed bridge call")) << call.error();
    }
}

TEST(BridgeProtocol, RefusesDeepOrOversizedCallsWithoutParsingThem) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {R"({"kind":"invoke","cmd":"ping","args":{"a":)" + deep + "}}",
         "the call nests more than 64 levels"},
        {R"({"kind":"shell","op":"clipboard.writeText","args":{"text":)" + deep + "}}",
         "the call nests more than 64 levels"},
        {R"({"kind":"invoke","cmd":"ping","args":{"data":")" + std::string(MAX_CALL_BYTES, 'x') +
             "\"}}",
         nullptr},
    };
    for (const auto& c : cases) {
        auto call = parse_call(c.text);
        ASSERT_FALSE(call.has_value());
        if (c.error)
            EXPECT_EQ(call.error(), c.error);
        else
            EXPECT_TRUE(call.error().starts_with("the call is ")) << call.error();
    }
}

TEST(BridgeProtocol, EnvelopesCarryValuesAndFailureTextsUnchanged) {
    EXPECT_EQ(make_envelope(std::string(R"("pong")")), R"({"ok":true,"value":"pong"})");
    EXPECT_EQ(make_envelope(std::string("null")), R"({"ok":true,"value":null})");
    EXPECT_EQ(make_envelope(std::string("")), R"({"ok":true,"value":null})");
    EXPECT_EQ(make_envelope(std::string(R"([{"id":1}])")), R"({"ok":true,"value":[{"id":1}]})");
    // A large value is wrapped in its own buffer, not copied into a new one.
    std::string value(1000, '1');
    value.reserve(value.size() + ANSWER_ENVELOPE_ROOM);
    const char* buffer = value.data();
    EXPECT_EQ(make_envelope(std::move(value)).data(), buffer);
    // Failure texts are compared by the page ("Transfer cancelled", "host key"), so they pass
    // through exactly, quotes, backticks and line breaks included.
    EXPECT_EQ(make_envelope(fail(std::string("Command foo not found"))),
              R"({"ok":false,"error":"Command foo not found"})");
    EXPECT_EQ(make_envelope(fail(std::string("user `a\"b`\nhost key"))),
              R"({"ok":false,"error":"user `a\"b`\nhost key"})");
    // Invalid UTF-8 from a remote machine cannot break the envelope.
    EXPECT_EQ(make_envelope(fail(std::string("bad \xff byte"))),
              "{\"ok\":false,\"error\":\"bad \xef\xbf\xbd byte\"}");
}
