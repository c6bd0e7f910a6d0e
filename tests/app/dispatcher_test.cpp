// The dispatcher: name matching, the refusal texts through real commands, the answer forms, and
// the task path (decoding inside the task, answer after dispatch has returned).
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/binding.hpp"
#include "app/command_table.hpp"
#include "test_app.hpp"
#include "vault/vault_state.hpp"

namespace zorva::app {
namespace {

using test::AppTest;

// A name is looked up exactly as given: a change of case, a space at either end, a shortened or a
// lengthened name all make call return no answer. That differs from a known command refusing its
// arguments, which does return an answer, with ok false.
TEST_F(AppTest, NamesMatchByteForByteOnly) {
    EXPECT_EQ(ok("ping"), "\"pong\"");
    for (const char* name : {"Ping", "ping ", " ping", "PING", "pin", "list_project", "",
                             "list_projects_and_more_than_26"}) {
        EXPECT_FALSE(call(name, "{}").has_value()) << name;
    }
    // The name goes into the text untouched, so the trailing space of "Ping " shows as two spaces
    // before "not".
    EXPECT_EQ(command_not_found_text("Ping "), "Command Ping  not found");
}

// Decoding stops at the first argument that fails, and the text names that argument alone. In the
// create_vm row without projectId the port is 70000 as well, yet only projectId is reported.
TEST_F(AppTest, ArgumentsAreResolvedInOrderAndTheFirstFailureWins) {
    struct Case {
        const char* cmd;
        const char* args;
        const char* failure;
    };
    // The keys are camelCase, so project_id counts as a missing projectId, and an array in place
    // of an object is treated the same way. 9223372036854775808 is one above the largest i64 and
    // is refused as a bad value, while 1.5 and "1" are refused as bad types. The ids need not
    // exist, since decoding fails before a body could look them up.
    const Case cases[] = {
        {"list_vms", R"({})",
         "invalid args `projectId` for command `list_vms`: command list_vms missing required key "
         "projectId"},
        {"list_vms", R"({"project_id":1})",
         "invalid args `projectId` for command `list_vms`: command list_vms missing required key "
         "projectId"},
        {"list_vms", R"([1])",
         "invalid args `projectId` for command `list_vms`: command list_vms missing required key "
         "projectId"},
        {"delete_vm", R"({"id":1.5})",
         "invalid args `id` for command `delete_vm`: invalid type: floating point `1.5`, expected "
         "i64"},
        {"delete_vm", R"({"id":"1"})",
         "invalid args `id` for command `delete_vm`: invalid type: string \"1\", expected i64"},
        {"delete_vm", R"({"id":9223372036854775808})",
         "invalid args `id` for command `delete_vm`: invalid value: integer "
         "`9223372036854775808`, expected i64"},
        {"create_vm",
         R"({"projectId":1,"name":"a","host":"h","port":70000,"protocol":"ssh","tags":[]})",
         "invalid args `port` for command `create_vm`: invalid value: integer `70000`, expected "
         "u16"},
        {"create_vm", R"({"name":"a","host":"h","port":70000,"protocol":"ssh","tags":[]})",
         "invalid args `projectId` for command `create_vm`: command create_vm missing required "
         "key projectId"},
        {"create_vm",
         R"({"projectId":1,"name":"a","host":"h","port":22,"protocol":"ssh","tags":["x",1]})",
         "invalid args `tags` for command `create_vm`: invalid type: integer `1`, expected a "
         "string"},
        {"update_vm", R"({"id":1,"name":"a","host":"h","port":22,"tags":{}, "projectId":"x"})",
         "invalid args `tags` for command `update_vm`: invalid type: map, expected a sequence"},
        {"create_project", R"({"name":"p","color":null})",
         "invalid args `color` for command `create_project`: invalid type: null, expected a "
         "string"},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.cmd, c.args), c.failure) << c.cmd << c.args;
    // Nothing reached the store.
    EXPECT_EQ(ok("list_projects"), "[]");
}

TEST_F(AppTest, ExtraKeysAndNonObjectArgumentsDoNotDisturbCommandsWithoutArguments) {
    // Keys the command does not declare are not decoded, so a projectId of the wrong type goes
    // unnoticed here.
    EXPECT_EQ(ok("list_projects", R"({"unused":1,"projectId":"x"})"), "[]");
    EXPECT_EQ(ok("ping", "[1,2]"), "\"pong\"");
    EXPECT_EQ(ok("ping", "7"), "\"pong\"");
    // std::nullopt makes a call that carries no JSON. That is no failure in itself; it becomes one
    // when a command asks for a key, and then with a text of its own instead of the missing-key
    // one.
    auto raw = call("ping", std::nullopt);
    ASSERT_TRUE(raw && raw->ok);
    EXPECT_EQ(raw->text, "\"pong\"");
    auto refused = call("list_vms", std::nullopt);
    // Two things are checked: the command was found, and it refused. The text is read through the
    // optional next, so the test has to stop here if there is no answer.
    ASSERT_TRUE(refused && !refused->ok);
    EXPECT_EQ(refused->text,
              "invalid args `projectId` for command `list_vms`: command list_vms expected a value "
              "for key projectId but the IPC call used a bytes payload");
}

// Walks every row of the table: each argument, given a bad value while the ones before it are
// good, is refused with its own text, and nothing reaches a body or the store.
TEST_F(AppTest, EveryArgumentOfEveryCommandRefusesBadValuesBeforeItsBody) {
    // One value to send and the last part of the refusal text it must produce.
    struct Bad {
        Json value;
        std::string reason;
    };
    // Gives a value that decodes for the kind. These fill the arguments ahead of the one under
    // test, so that decoding gets as far as that one.
    auto good = [](ArgKind k) -> Json {
        switch (k) {
            case ArgKind::Bool:
                return true;
            case ArgKind::Text:
                return "x";
            case ArgKind::TextList:
                return Json::array();
            case ArgKind::Thresholds:
                return Json{{"diskWarnPct", 80},
                            {"diskCritPct", 90},
                            {"memWarnPct", 90},
                            {"cpuWarnPct", 90},
                            {"diskForecastDays", 14}};
            // The integer kinds share the value 1, which fits even the narrowest of them, u16.
            default:
                return 1;
        }
    };
    // Gives the values that must be refused for the kind. Null and a missing key are not listed
    // here, because they are refused only for arguments that are not optional; the loop below adds
    // them.
    auto bad = [](ArgKind k) -> std::vector<Bad> {
        switch (k) {
            case ArgKind::S64:
                // The third value is 2^63, one above the i64 maximum. It is parsed from text
                // because no signed 64-bit literal can hold it.
                return {{1.5, "invalid type: floating point `1.5`, expected i64"},
                        {"1", "invalid type: string \"1\", expected i64"},
                        {Json::parse("9223372036854775808"),
                         "invalid value: integer `9223372036854775808`, expected i64"}};
            case ArgKind::U64:
                // A negative integer has the right type but a bad value, while 2.0 is a bad type
                // although it is a whole number.
                return {{-1, "invalid value: integer `-1`, expected u64"},
                        {2.0, "invalid type: floating point `2.0`, expected u64"}};
            case ArgKind::U32:
                // 4294967296 is 2^32, the first value that no longer fits, so a decoder that
                // merely cut it to 32 bits would let it through as 0.
                return {{4294967296, "invalid value: integer `4294967296`, expected u32"},
                        {-1, "invalid value: integer `-1`, expected u32"}};
            case ArgKind::U16:
                // 65536 is 2^16, which would wrap to port-like 0 if it were narrowed without a
                // range check.
                return {{65536, "invalid value: integer `65536`, expected u16"},
                        {-1, "invalid value: integer `-1`, expected u16"}};
            case ArgKind::Bool:
                // Nothing is converted to a boolean: neither the number 1 nor the text "true" is
                // accepted.
                return {{1, "invalid type: integer `1`, expected a boolean"},
                        {"true", "invalid type: string \"true\", expected a boolean"}};
            case ArgKind::Text:
                return {{5, "invalid type: integer `5`, expected a string"},
                        {Json::array(), "invalid type: sequence, expected a string"}};
            case ArgKind::TextList:
                // The second list has the right outer type and fails on its second element, so the
                // reason speaks of the integer and of a string, not of a sequence.
                return {{Json::object(), "invalid type: map, expected a sequence"},
                        {Json::array({"a", 1}), "invalid type: integer `1`, expected a string"}};
            case ArgKind::Thresholds:
                return {{"x", "invalid type: string \"x\", expected struct Thresholds"}};
        }
        return {};
    };
    // The end of the refusal text for null, by kind. It must use the same words as the reasons in
    // bad, since both describe what the decoder expected.
    auto expected_name = [](ArgKind k) -> std::string_view {
        switch (k) {
            case ArgKind::S64:
                return "i64";
            case ArgKind::U64:
                return "u64";
            case ArgKind::U32:
                return "u32";
            case ArgKind::U16:
                return "u16";
            case ArgKind::Bool:
                return "a boolean";
            case ArgKind::Text:
                return "a string";
            case ArgKind::TextList:
                return "a sequence";
            case ArgKind::Thresholds:
                return "struct Thresholds";
        }
        return "";
    };
    for (const auto& row : command_table()) {
        std::vector<const ParamInfo*> args;
        // Parameters that the dispatcher fills in itself, such as the handle or a state, are left
        // out: a caller cannot send them, and only parameters of kind Arg have the arg value read
        // below.
        for (const auto& p : row.params)
            if (p.kind == ParamInfo::Kind::Arg) args.push_back(&p);
        for (std::size_t i = 0; i < args.size(); ++i) {
            // Holds good values for the arguments before number i and nothing for those after it.
            // For i = 2 the first two are present and the fourth is missing, so the test also
            // shows that argument 2 is refused before the absence of a later one is noticed.
            Json before = Json::object();
            for (std::size_t j = 0; j < i; ++j)
                before[std::string(args[j]->key)] = good(*args[j]->arg);
            std::vector<Bad> cases = bad(*args[i]->arg);
            // An optional argument may be null or absent, so these two cases apply to required
            // ones only. They have different texts: null is a wrong type, an absent key is a
            // missing one.
            if (!args[i]->optional) {
                cases.push_back({nullptr, "invalid type: null, expected " +
                                              std::string(expected_name(*args[i]->arg))});
                cases.push_back({Json(), fmt::format("command {} missing required key {}", row.name,
                                                     args[i]->key)});
            }
            for (auto& c : cases) {
                Json call_args = before;
                // The missing-key case is recognised by its reason text, and its value is never
                // sent. Were the key set to null instead, the answer would be the wrong-type text.
                bool missing = c.reason.find("missing required key") != std::string::npos;
                if (!missing) call_args[std::string(args[i]->key)] = c.value;
                // The expected text is built with invalid_args_text from the row's own name and
                // key, so a row added to the table is covered without changing this test.
                EXPECT_EQ(err(std::string(row.name), call_args.dump()),
                          invalid_args_text(row.name, args[i]->key, c.reason))
                    << call_args.dump();
            }
        }
    }
    EXPECT_EQ(ok("list_projects"), "[]");
}

// A value is already JSON and is put in as it stands, while a failure is plain text and has to be
// escaped: the quotes and the line break in the second case come out as escape sequences.
TEST(AnswerEnvelope, WrapsValuesAndFailureTexts) {
    EXPECT_EQ(answer_envelope(CommandAnswer::value("[1,{\"a\":null}]")),
              R"({"ok":true,"value":[1,{"a":null}]})");
    EXPECT_EQ(answer_envelope(CommandAnswer::failure("say \"no\"\n")),
              R"({"ok":false,"error":"say \"no\"\n"})");
    // A value whose writer left room (a listing of hundreds of MB) is wrapped in its own buffer.
    std::string value(1000, '1');
    // The wrapper adds 19 characters in front and one behind, so without spare capacity the string
    // would have to be reallocated.
    value.reserve(value.size() + ANSWER_ENVELOPE_ROOM);
    // Taken after reserve, which may itself move the text. Moving a string of this length hands
    // its heap buffer on, so an equal pointer at the end proves that no second buffer was made.
    const char* buffer = value.data();
    auto envelope = answer_envelope(CommandAnswer::value(std::move(value)));
    EXPECT_EQ(envelope.data(), buffer);
    EXPECT_EQ(envelope, R"({"ok":true,"value":)" + std::string(1000, '1') + "}");
}

// A task row answers from the runtime, after run_command has returned, with the same decoding.
std::atomic<int> task_runs{0};
// Points at a promise owned by the running test. The bodies are passed as plain function pointers
// and cannot capture anything, so they reach the test's objects through globals like this one.
std::promise<void>* task_gate = nullptr;
// Blocks until the test opens the gate, then counts the run. A promise gives out its future only
// once, so this body can run once per gate; the refused second call in the test never gets here.
TextResult<std::uint64_t> slow_double(const AppHandle&, std::uint64_t n) {
    task_gate->get_future().wait();
    ++task_runs;
    return n * 2;
}
TextResult<void> throwing_body(std::string) {
    throw std::runtime_error("boom");
}

TEST_F(AppTest, TaskRowsDecodeAndAnswerInsideTheirTask) {
    CommandRow row = command("test_double", Runs::Task, &slow_double, "n");
    std::promise<void> gate;
    task_gate = &gate;
    std::promise<CommandAnswer> answered;
    // The callback writes answerer before it fulfils the promise, and the test reads it after get
    // has returned, so the two threads need no further lock.
    std::thread::id caller = std::this_thread::get_id(), answerer;
    run_command(row, *app_,
                {"test_double", *CommandArgs::parse(R"({"n":21})"), [&](CommandAnswer a) {
                     answerer = std::this_thread::get_id();
                     answered.set_value(std::move(a));
                 }});
    // Holds however the threads are scheduled, because the body cannot pass the gate before the
    // next line opens it.
    EXPECT_EQ(task_runs.load(), 0);  // run_command returned before the body ran
    gate.set_value();
    auto answer = answered.get_future().get();
    EXPECT_EQ(answer, CommandAnswer::value("42"));
    EXPECT_NE(answerer, caller);

    std::promise<CommandAnswer> refused;
    // With n = -1 decoding fails inside the task. The refusal arrives through the same callback,
    // and the run count stays at 1.
    run_command(row, *app_,
                {"test_double", *CommandArgs::parse(R"({"n":-1})"),
                 [&](CommandAnswer a) { refused.set_value(std::move(a)); }});
    EXPECT_EQ(refused.get_future().get(),
              CommandAnswer::failure("invalid args `n` for command `test_double`: invalid value: "
                                     "integer `-1`, expected u64"));
    EXPECT_EQ(task_runs.load(), 1);
}

// A body that keeps a view of what it was given, to see that the call's copies are zeroed after.
std::vector<std::string> seen_secret;
TextResult<void> take_secret(std::string secret, std::optional<std::string> phrase) {
    // The strings are copied, so they outlive the wiping of the arguments and can show that the
    // body received the real text.
    seen_secret = {secret, phrase.value_or("")};
    return {};
}

TEST_F(AppTest, TheParsedArgumentsAreWipedOnceTheBodyHasReturned) {
    CommandRow ui = command("test_secret", Runs::Ui, &take_secret, "secret", "phrase");
    CommandRow task = command("test_secret", Runs::Task, &take_secret, "secret", "phrase");
    for (const CommandRow* row : {&ui, &task}) {
        // A long text lives on the heap, a short one in the small buffer; lists are walked too.
        auto args = *CommandArgs::parse(
            R"({"secret":"a private key long enough to be on the heap","phrase":"short",)"
            R"("nested":{"list":["typed password"]}})");
        // The call below takes args by move, so this second handle is the only way to look at the
        // parsed value afterwards.
        const CommandArgs copy = args;  // shares the parsed value
        std::promise<CommandAnswer> answered;
        run_command(*row, *app_, {"test_secret", std::move(args), [&](CommandAnswer a) {
                                      answered.set_value(std::move(a));
                                  }});
        // For a task row this wait is also what orders the checks: the wipe has to be complete
        // before the answer is handed over, or the reads below would race with it.
        EXPECT_EQ(answered.get_future().get(), CommandAnswer::value("null"));
        EXPECT_EQ(seen_secret, (std::vector<std::string>{
                                   "a private key long enough to be on the heap", "short"}));
        // Wiping leaves the keys in place with empty strings as their values.
        for (const char* key : {"secret", "phrase"}) EXPECT_EQ(*copy.find(key), "") << key;
        // No parameter is called nested, so the whole parsed value is wiped, not just the
        // arguments the body took.
        EXPECT_EQ((*copy.find("nested"))["list"][0], "");
    }
}

// Task commands wait on the network; however many run at once, none holds up another or the
// runtime's workers.
std::shared_future<void>* open_gate = nullptr;
std::atomic<int> waiting{0};
TextResult<void> wait_at_gate(const AppHandle&) {
    ++waiting;
    open_gate->wait();
    return {};
}

TEST_F(AppTest, ManyTaskCommandsRunAtOnce) {
    // A handle with its own runtime and empty states is enough, since the body asks for nothing
    // but the handle.
    AppHandle app(std::make_shared<Runtime>(), std::make_shared<AppStates>(), sink_);
    CommandRow row = command("test_gate", Runs::Task, &wait_at_gate);
    std::promise<void> gate;
    std::shared_future<void> shared = gate.get_future().share();
    open_gate = &shared;
    std::atomic<int> answered{0};
    for (int i = 0; i < 6; ++i)
        run_command(row, app, {"test_gate", CommandArgs(), [&](CommandAnswer) { ++answered; }});
    // Waits at most 6000 times 10 ms, one minute, so a runtime that held some tasks back would
    // fail the test and not hang it here.
    for (int i = 0; i < 6000 && waiting.load() < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An EXPECT, so that a failure still goes on to open the gate and releases the bodies that are
    // waiting.
    EXPECT_EQ(waiting.load(), 6);
    gate.set_value();
    for (int i = 0; i < 6000 && answered.load() < 6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(answered.load(), 6);
}

TEST_F(AppTest, ABodyThatThrowsAnswersAFailureText) {
    CommandRow row = command("test_throw", Runs::Ui, &throwing_body, "s");
    // Filled before run_command returns, as a Ui row answers on the calling thread; no promise is
    // needed.
    std::optional<CommandAnswer> got;
    run_command(row, *app_,
                {"test_throw", *CommandArgs::parse(R"({"s":"x"})"),
                 [&](CommandAnswer a) { got = std::move(a); }});
    ASSERT_TRUE(got);
    // The exception does not leave run_command. Its what() text alone becomes the failure.
    EXPECT_EQ(*got, CommandAnswer::failure("boom"));
}

TEST_F(AppTest, AMissingStateIsRefusedBeforeArguments) {
    AppHandle bare(std::make_shared<Runtime>(), std::make_shared<AppStates>(), sink_);
    // The plus sign turns the lambda into a plain function pointer, the form in which the other
    // bodies are passed too.
    CommandRow row = command(
        "test_state", Runs::Ui, +[](db::Db&, std::int64_t) -> TextResult<void> { return {}; },
        "vmId");
    std::optional<CommandAnswer> got;
    // Both the db state and the vmId argument are missing here, so the text shows which of the two
    // is checked first.
    run_command(row, bare, {"test_state", CommandArgs(), [&](CommandAnswer a) { got = a; }});
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, CommandAnswer::failure(state_missing_text("db", "test_state")));
}

TEST_F(AppTest, BodiesReceiveTheHandleSharedStatesAndOptionalArguments) {
    // Names are given for the last two parameters only. The handle and the states are recognised
    // by their types and can be taken as a shared pointer or as a reference.
    CommandRow row = command(
        "test_mixed", Runs::Ui,
        +[](const AppHandle& app, std::shared_ptr<db::Db> db, vault::VaultState& vault,
            std::optional<std::string> note,
            std::vector<std::string> tags) -> TextResult<std::string> {
            // Compares addresses, so a copy of a state would not pass.
            if (db.get() != app.states().db.get() || &vault != app.states().vault.get())
                return fail(std::string("wrong states"));
            app.emit("test-event", "{}");
            return note.value_or("none") + ":" + std::to_string(tags.size());
        },
        "note", "tags");
    std::vector<std::string> shape;
    for (const auto& p : row.params) shape.emplace_back(p.key);
    EXPECT_EQ(shape, (std::vector<std::string>{"app", "db", "vault", "note", "tags"}));
    // The index counts the three injected parameters as well, so 3 is note.
    EXPECT_TRUE(row.params[3].optional);

    std::optional<CommandAnswer> got;
    run_command(row, *app_,
                {"test_mixed", *CommandArgs::parse(R"({"note":null,"tags":["a","b"]})"),
                 [&](CommandAnswer a) { got = a; }});
    ASSERT_TRUE(got);
    // The null note reaches the body as an empty optional and gives "none", and the two tags give
    // 2. The returned string is then written as JSON, hence the inner quotes.
    EXPECT_EQ(*got, CommandAnswer::value("\"none:2\""));
    ASSERT_EQ(sink_->events.size(), 1u);
    EXPECT_EQ(sink_->events[0].first, "test-event");
}

}  // namespace
}  // namespace zorva::app
