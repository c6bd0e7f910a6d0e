/*
 * Checks the text side of the bridge without a web view or a window. parse_call turns the page's
 * text into a kind, a name and the arguments as JSON text, or into an error. make_envelope wraps a
 * command's value or failure for the way back. traced_arguments and traced_answer make the copies
 * of both that go to the trace, with secrets masked. The tests share no state, and the last one
 * draws its cases from the application's command table.
 */
#include "shell/bridge_protocol.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "app/command_table.hpp"
#include "common/json.hpp"
#include "common/json_form.hpp"

using namespace zorva;
using namespace zorva::shell;

// The name comes from "cmd" in an invoke call and from "op" in a shell call. Arguments that are
// absent or null both become "{}", so a handler gets an object either way. They are compared as
// text, which also fixes the compact form without spaces.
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
    // The texts fail in turn for being empty, for not being an object, for a missing or unknown
    // kind, for a name that is missing, not a text or under the other kind's key, and for
    // arguments that are an array or a string. Even "{}" in quotes is refused, since arguments are
    // not unpacked from a string.
    for (const char* text :
         {"", "null", "[]", R"("ping")", R"({"cmd":"ping"})", R"({"kind":"eval","cmd":"ping"})",
          R"({"kind":"invoke"})", R"({"kind":"invoke","cmd":7})", R"({"kind":"shell","cmd":"x"})",
          R"({"kind":"invoke","cmd":"ping","args":[1]})",
          R"({"kind":"invoke","cmd":"ping","args":"{}"})"}) {
        auto call = parse_call(text);
        ASSERT_FALSE(call.has_value()) << text;
        // Only the start of the error is fixed, so the rest may say what was wrong.
        EXPECT_TRUE(call.error().starts_with("malformed bridge call")) << call.error();
    }
}

TEST(BridgeProtocol, RefusesDeepOrOversizedCallsWithoutParsingThem) {
    // The brackets balance, so depth is the only thing wrong with this value. A parser that calls
    // itself for each level could run out of stack on 100,000 of them, which is why the depth has
    // to be found before parsing.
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
    // A row without an error text is the oversized call. Its data string alone is MAX_CALL_BYTES
    // long, so the call as a whole is over the bound whatever the constant's value, and only the
    // start of the message is compared.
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
    // A command that returns no text still needs a value, because nothing after "value": would not
    // be valid JSON.
    EXPECT_EQ(make_envelope(std::string("")), R"({"ok":true,"value":null})");
    EXPECT_EQ(make_envelope(std::string(R"([{"id":1}])")), R"({"ok":true,"value":[{"id":1}]})");
    // A large value is wrapped in its own buffer, not copied into a new one.
    std::string value(1000, '1');
    // The room must be reserved before the address is taken, as reserving may move the text. With
    // it, the envelope's opening and closing parts fit without another allocation.
    value.reserve(value.size() + ANSWER_ENVELOPE_ROOM);
    const char* buffer = value.data();
    // The value must be moved in, since a copy would have its own buffer. A thousand characters
    // are also too many for a string to hold inside itself, so the move hands over the heap block
    // and the address stays the same.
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

// What is masked depends on the call as well as on the key. The other arguments stay readable and
// in the order they were sent, so a trace still shows which machine, user or session a call was
// about.
TEST(BridgeProtocol, TheTraceMasksEverySecretArgumentAndAnswer) {
    struct Case {
        BridgeCall::Kind kind;
        const char* name;
        const char* args;
        const char* traced;
    } cases[] = {
        {BridgeCall::Kind::Invoke, "vault_setup", R"({"masterPassword":"hunter2 hunter2"})",
         R"({"masterPassword":"***"})"},
        {BridgeCall::Kind::Invoke, "vault_change_password",
         R"({"currentPassword":"old secret","newPassword":"new secret"})",
         R"({"currentPassword":"***","newPassword":"***"})"},
        {BridgeCall::Kind::Invoke, "add_credential",
         R"({"vmId":4,"username":"ops","secret":"-----BEGIN","secretType":"ssh_key",)"
         R"("passphrase":"pp"})",
         R"({"vmId":4,"username":"ops","secret":"***","secretType":"ssh_key","passphrase":"***"})"},
        // A secret that is not a text is masked too; an absent pass phrase says nothing.
        {BridgeCall::Kind::Invoke, "dbops_add_credential",
         R"({"targetId":2,"username":null,"secret":["x"]})",
         R"({"targetId":2,"username":null,"secret":"***"})"},
        {BridgeCall::Kind::Invoke, "ssh_send_data", R"({"sessionId":1,"data":"cGFzcwo="})",
         R"({"sessionId":1,"data":"***"})"},
        {BridgeCall::Kind::Invoke, "dbops_console_query",
         R"({"sessionId":3,"database":"app","sql":"CREATE USER u IDENTIFIED BY 'pw'"})",
         R"({"sessionId":3,"database":"app","sql":"***"})"},
        {BridgeCall::Kind::Shell, "clipboard.writeText", R"({"text":"copied"})",
         R"({"text":"***"})"},
        // The same key elsewhere is no secret of that call.
        {BridgeCall::Kind::Invoke, "local_save_text", R"({"path":"/tmp/a","contents":"data"})",
         R"({"path":"/tmp/a","contents":"data"})"},
        {BridgeCall::Kind::Invoke, "ping", "{}", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(traced_arguments(BridgeCall{c.kind, c.name, c.args}), c.traced);
    }

    const std::string read = make_envelope(std::string(R"("the clipboard's text")"));
    // Only the value is masked, so the trace still tells that the read succeeded. A refused read
    // holds no clipboard text and is traced unchanged, with its reason.
    EXPECT_EQ(traced_answer("clipboard.readText", read), R"({"ok":true,"value":"***"})");
    const std::string refused = make_envelope(fail(std::string("no clipboard")));
    EXPECT_EQ(traced_answer("clipboard.readText", refused), refused);
    EXPECT_EQ(traced_answer("ping", make_envelope(std::string(R"("pong")"))),
              R"({"ok":true,"value":"pong"})");
}

// Every argument of the command table whose name says it holds a password, a secret or a pass
// phrase is masked, so a command added later cannot slip past the list.
TEST(BridgeProtocol, TheTraceMasksEverySecretArgumentOfTheCommandTable) {
    // Counts the arguments tested. If the table were empty or the name filter matched nothing, the
    // loop would check nothing and the test would still pass without the bound at the end.
    std::size_t checked = 0;
    for (const auto& row : app::command_table()) {
        for (const auto& p : row.params) {
            if (p.kind != app::ParamInfo::Kind::Arg) continue;
            std::string key(p.key);
            // Lower case lets one search find both "password" and "currentPassword". The cast to
            // unsigned char is needed because tolower is undefined for negative values other than
            // EOF.
            std::string lower = key;
            for (auto& ch : lower)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // secretType says what kind of secret it is, not the secret.
            if (lower.find("password") == std::string::npos &&
                lower.find("passphrase") == std::string::npos && !lower.ends_with("secret"))
                continue;
            ++checked;
            // The secret is the call's only argument, so the expected trace is exactly that key
            // with the mask. A failure prints the command and the key to add to the list.
            Json args{{key, "the value"}};
            EXPECT_EQ(traced_arguments(BridgeCall{BridgeCall::Kind::Invoke, std::string(row.name),
                                                  dump_json(args)}),
                      dump_json(Json{{key, TRACE_MASK}}))
                << row.name << " " << key;
        }
    }
    EXPECT_GE(checked, 8u);  // vault set-up, unlock, check, change (2), both credential adds (3)
}
