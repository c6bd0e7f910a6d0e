// Client runs, browse commands and the console with a recording stand-in for the remote side:
// which commands run, in what order, with what standard input, and what is left to clean up.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "dbops/commands.hpp"

namespace zorva::dbops {
namespace {

// One entry per call the code under test makes. An input of none differs from an empty one, so a
// test can tell a command run without standard input from one given an empty statement; cleanup
// calls also leave it none.
struct Call {
    std::string command;
    std::optional<std::string> input;  // none for capture
    bool cleanup = false;              // run without the call's stop
};

// Builds the error side of a result. The error's text() puts "connection failed: " in front of a
// Connect text, which is why the expected results below carry that prefix unless the failure is
// recognised as a credential file problem.
ssh::SshResult<std::string> failure(std::string text) {
    return std::unexpected(ssh::SshError(ssh::SshError::Connect{std::move(text)}));
}
constexpr std::string_view RUN_MARK = "<run mark>";

// Answers each call from a script keyed by the command's start; the default is success with
// "out" (a mktemp command, which ends with its template, prints a path).
class RecordingExec final : public RemoteExec {
  public:
    ssh::SshResult<std::string> capture(std::string_view command) override {
        return answer({std::string(command), std::nullopt});
    }
    ssh::SshResult<std::string> with_stdin(std::string_view command,
                                           std::string_view input) override {
        return answer({std::string(command), std::string(input)});
    }
    // The flag is the only trace that a command came through cleanup rather than capture, so a
    // test can check that a removal was sent by the path that ignores the stop.
    ssh::SshResult<std::string> cleanup(std::string_view command) override {
        return answer({std::string(command), std::nullopt, true});
    }
    // Returns a copy made under the lock, so later calls don't change what a test has already
    // fetched. A reference into the result lasts only as long as that copy.
    std::vector<Call> calls() {
        std::lock_guard lock(mutex);
        return log;
    }
    // The first call whose command starts with `prefix` gets this answer.
    void script(std::string prefix, ssh::SshResult<std::string> result) {
        // Entries are kept in the order given and each is used once. An empty prefix matches
        // whatever command comes next.
        std::lock_guard lock(mutex);
        scripted.emplace_back(std::move(prefix), std::move(result));
    }

  private:
    // Shared by the three overrides. The call is logged before an answer is chosen, so failed
    // calls are recorded too, and the log and the script change together under one lock.
    ssh::SshResult<std::string> answer(Call call) {
        std::lock_guard lock(mutex);
        log.push_back(call);
        // The oldest matching entry wins and is then removed, so two entries with the same prefix
        // answer two successive calls, after which the defaults apply again.
        for (auto it = scripted.begin(); it != scripted.end(); ++it) {
            if (call.command.starts_with(it->first)) {
                // The result must be moved out before the erase, which destroys the entry and
                // invalidates the iterator.
                auto r = std::move(it->second);
                scripted.erase(it);
                return with_run_mark(std::move(r), call.command);
            }
        }
        // Checked only after the script, so a test can still make mktemp fail or print nothing.
        // The newline is there as a real command would print it; the expected path "/tmp/tmp.X1"
        // shows that callers have to trim it.
        if (call.command.ends_with("XXXXXXXXXX'")) return std::string("/tmp/tmp.X1\n");
        return std::string("out\n");
    }
    // RUN_MARK in a scripted failure stands for the mark of the client run the command makes
    // (its tag is picked at random).
    static ssh::SshResult<std::string> with_run_mark(ssh::SshResult<std::string> r,
                                                     const std::string& command) {
        // Null for a success and for any error other than Connect; both then pass through
        // unchanged. The pointer looks into r, so r has to stay in place while it is used.
        const auto* c = r ? nullptr : r.error().get_if<ssh::SshError::Connect>();
        const auto at = c ? c->text.find(RUN_MARK) : std::string::npos;
        const auto name = command.find("zorva-cred-");
        // Also leaves the text alone when the command names no credential file, since there is
        // then no tag to build a mark from.
        if (at == std::string::npos || name == std::string::npos) return r;
        std::string text = c->text;
        // 11 is the length of "zorva-cred-", so the substring starts at the tag itself. With the
        // tag known, "<run mark>mktemp: ..." becomes that run's own mark followed by "mktemp:
        // ...".
        text.replace(at, RUN_MARK.size(),
                     credential_failure_mark(command.substr(name + 11, CREDENTIAL_TAG_LENGTH)));
        return failure(std::move(text));
    }
    // Guards both the log and the script; each method that touches them takes it, while
    // with_run_mark works on its arguments alone and needs no lock.
    std::mutex mutex;
    std::vector<Call> log;
    std::deque<std::pair<std::string, ssh::SshResult<std::string>>> scripted;
};

// The success counterpart of failure(), for scripting what a command prints.
ssh::SshResult<std::string> output(std::string text) {
    return text;
}

// Access to a local server on the engine's default port. The password is set only when given, so
// "no password" stays distinct from an empty one, and a missing user is left for the code under
// test to fill in, as with 'root' for MySQL.
TargetAccess login(DbEngine e, std::optional<std::string> user, std::optional<std::string> pw) {
    TargetAccess a;
    a.engine = e;
    a.host = "127.0.0.1";
    a.port = default_port(e);
    a.user = std::move(user);
    if (pw) a.password = vault::SecureBytes(std::string_view(*pw));
    return a;
}

// Keeps the order of the calls, so comparing the whole list also catches an extra, missing or
// misplaced command.
std::vector<std::string> commands_of(const std::vector<Call>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.command);
    return out;
}

// The tag of a client run's credential file, read back from its command.
std::string tag_of(const std::string& command) {
    // The opening quote is part of the mark, so only a quoted file name matches. Without a match
    // "?" is returned, which makes the caller's comparison fail rather than cutting the tag from a
    // wrong position.
    constexpr std::string_view mark = "'zorva-cred-";
    auto at = command.find(mark);
    if (at == std::string::npos) return "?";
    return command.substr(at + mark.size(), CREDENTIAL_TAG_LENGTH);
}

// A password makes one command: the file is made, used and removed by the command itself, from
// the head of its input. A failure, or a stop, is followed by one removal by the file's name,
// without the stop; a failure to make the file has its own text.
TEST(ClientRuns, CredentialFileWithinOneCommand) {
    // One run of run_client_query with the statement "SELECT 1;". The client text is searched for
    // inside the command, while the input and the result are compared whole.
    struct Case {
        const char* name;
        DbEngine engine;
        std::optional<std::string> user, pw;
        std::optional<ssh::SshResult<std::string>> answer;  // of the client run; default "out"
        std::string client;                                 // the client at the command's end
        std::string input;                                  // the whole standard input
        bool removal;                                       // a removal by name follows
        std::string result;                                 // output, or the failure text
    };
    // Without a user the client logs in as 'root'. The password is reached through descriptor 7,
    // which the surrounding command holds open, so no path to the file appears among the client's
    // arguments.
    const std::string my_client =
        "mysql --defaults-extra-file='/dev/fd/7' -h '127.0.0.1' -P 3306 -u 'root' "
        "--default-character-set=utf8mb4 --batch -N";
    const std::vector<Case> cases = {
        {"no password: the client alone", DbEngine::Mysql, "app", std::nullopt, std::nullopt,
         "mysql -h '127.0.0.1' -P 3306 -u 'app' --default-character-set=utf8mb4 --batch -N",
         "SELECT 1;", false, "out\n"},
        {"password: one command", DbEngine::Mysql, std::nullopt, "s3cret", std::nullopt, my_client,
         "27\n[client]\npassword=\"s3cret\"\nSELECT 1;", false, "out\n"},
        {"a failed client: its text, and the removal", DbEngine::Mysql, std::nullopt, "s3cret",
         failure("ERROR 1146 (42S02): Table 'x.y' doesn't exist"), my_client,
         "27\n[client]\npassword=\"s3cret\"\nSELECT 1;", true,
         "connection failed: ERROR 1146 (42S02): Table 'x.y' doesn't exist"},
        {"a stopped client", DbEngine::Postgres, "app", "p:w", failure("command was cancelled"),
         "PGPASSFILE='/dev/fd/7' PGCLIENTENCODING=UTF8 PGDATABASE='postgres' psql",
         "26\n127.0.0.1:5432:*:app:p\\:w\nSELECT 1;", true,
         "connection failed: command was cancelled"},
        {"the file could not be made", DbEngine::Redis, std::nullopt, "s3cret",
         failure(std::string(RUN_MARK) + "mktemp: No space left on device"),
         "REDISCLI_AUTH=$(cat '/dev/fd/7') redis-cli -h '127.0.0.1' -p 6379 --no-raw",
         "6\ns3cretSELECT 1;", true,
         "could not prepare a remote credential file: mktemp: No space left on device"},
        {"the shell's own error before the mark", DbEngine::Mysql, std::nullopt, "s3cret",
         failure("dd: error writing 'standard output': No space left on device\n" +
                 std::string(RUN_MARK) + "could not write /tmp/zorva-cred-x"),
         my_client, "27\n[client]\npassword=\"s3cret\"\nSELECT 1;", true,
         "could not prepare a remote credential file: could not write /tmp/zorva-cred-x "
         "(dd: error writing 'standard output': No space left on device)"},
        // A statement quoted by the client's error may hold the plain mark, even on a line of its
        // own; only the run's own mark counts.
        {"the mark inside a client's error", DbEngine::Mysql, std::nullopt, "s3cret",
         failure("ERROR 1064 (42000): near 'c\n" + std::string(CREDENTIAL_FAILURE_MARK) + "x'"),
         my_client, "27\n[client]\npassword=\"s3cret\"\nSELECT 1;", true,
         "connection failed: ERROR 1064 (42000): near 'c\n" + std::string(CREDENTIAL_FAILURE_MARK) +
             "x'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingExec exec;
        // The empty prefix gives this answer to the first command, the client run. It is used up
        // there, so the removal that may follow gets the default success.
        if (c.answer) exec.script("", *c.answer);
        auto access = login(c.engine, c.user, c.pw);
        auto r = run_client_query(exec, access, std::nullopt, "SELECT 1;", true);
        // Folds output and failure text into one string, so a single column of the table covers
        // both outcomes.
        EXPECT_EQ(r ? *r : r.error().text(), c.result);
        auto calls = exec.calls();
        // Has to stop the case on a mismatch, because the lines below index into the calls.
        ASSERT_EQ(calls.size(), c.removal ? 2u : 1u);
        EXPECT_NE(calls[0].command.find(c.client), std::string::npos) << calls[0].command;
        EXPECT_EQ(calls[0].input, c.input);
        if (c.pw) {
            // The client runs last inside the group that holds the file open.
            const auto& command = calls[0].command;
            const auto from = command.find(c.client);
            // The tag is random, so the command can't be written out in the table. Instead the tag
            // and the client part, up to the "; exit; }" that closes the group, are cut from the
            // real command and the whole is rebuilt from them; any difference in the wrapping
            // shows up here.
            EXPECT_EQ(command, build_client_run_with_credential(
                                   tag_of(command),
                                   command.substr(from, command.find("; exit; }", from) - from)));
            // The password may travel only in the standard input, never in the command text.
            EXPECT_EQ(calls[0].command.find(*c.pw), std::string::npos);
        }
        if (c.removal) {
            EXPECT_TRUE(calls[1].cleanup);
            // The removal must carry the tag of the run that failed; another tag would leave that
            // run's file behind.
            EXPECT_EQ(calls[1].command, build_credential_remove_command(tag_of(calls[0].command)));
        }
    }
    // Each run names its own file.
    RecordingExec exec;
    auto access = login(DbEngine::Mysql, std::nullopt, "pw");
    ASSERT_TRUE(run_client_query(exec, access, std::nullopt, "", true));
    ASSERT_TRUE(run_client_query(exec, access, std::nullopt, "", true));
    auto calls = exec.calls();
    // Same access and same statement, so only the tag can differ. If two runs shared one, they
    // would work on the same file and one could remove it under the other.
    EXPECT_NE(tag_of(calls[0].command), tag_of(calls[1].command));
}

// For MongoDB the password is sent as the first line of the standard input, ahead of the script,
// and no file is involved.
TEST(ClientRuns, MongoFramingRecordedByHand) {
    struct Case {
        std::optional<std::string> user, pw;
        std::string command, input;
    };
    const std::string base = "mongosh --host '127.0.0.1' --port 27017 --quiet";
    // The password line is sent only when there is also a user. In the second case there is no -u,
    // so the password is left out; sent anyway, it would be read as part of the script.
    const std::vector<Case> cases = {
        {"app", "pw", base + " -u 'app' --authenticationDatabase admin 'shop'", "pw\nprint(1)"},
        {std::nullopt, "pw", base + " 'shop'", "print(1)"},
        {"app", std::nullopt, base + " -u 'app' --authenticationDatabase admin 'shop'", "print(1)"},
        {std::nullopt, std::nullopt, base + " 'shop'", "print(1)"},
    };
    for (const auto& c : cases) {
        RecordingExec exec;
        auto access = login(DbEngine::Mongodb, c.user, c.pw);
        ASSERT_TRUE(run_client_query(exec, access, "shop", "print(1)", true));
        auto calls = exec.calls();
        ASSERT_EQ(calls.size(), 1u);  // never a credential file
        EXPECT_EQ(calls[0].command, c.command);
        EXPECT_EQ(calls[0].input, c.input);
    }
}

// A file made ahead of its client (the restore, backups): mktemp as given, then the write; a
// blank mktemp stops there, a failed write gets one removal and answers the write's text.
TEST(ClientRuns, CredentialFileMadeAhead) {
    // The script lists the answers that differ from the defaults, and the commands are the full
    // expected sequence, including any removal.
    struct Case {
        const char* name;
        DbEngine engine;
        std::vector<std::pair<std::string, ssh::SshResult<std::string>>> script;
        std::vector<std::string> commands;
        std::string result;  // the path, or the failure text
    };
    // This command is passed in by the caller, so a fixed tag makes it the same in every case,
    // unlike the random tags of the client runs.
    const std::string mktemp = build_credential_mktemp_command("abc123defg");
    // The path is the default mktemp answer with its newline trimmed. The umask keeps a file
    // created by this write closed to other users.
    const std::string write = "umask 077 && cat > '/tmp/tmp.X1'";
    // The mktemp command here belongs to no client run, so its refusal carries the plain failure
    // mark, which is replaced by the "could not prepare" text. An ordinary failure of mktemp or of
    // the write keeps its own text instead. In the blank case trimming leaves no path, so there is
    // nothing to write to or remove.
    const std::vector<Case> cases = {
        {"made", DbEngine::Mysql, {}, {mktemp, write}, "/tmp/tmp.X1"},
        {"blank mktemp",
         DbEngine::Postgres,
         {{mktemp, output(" \n\t")}},
         {mktemp},
         "could not prepare a remote credential file: mktemp produced no output"},
        {"failed mktemp",
         DbEngine::Redis,
         {{mktemp, failure("no /tmp")}},
         {mktemp},
         "connection failed: no /tmp"},
        {"a temporary folder refused",
         DbEngine::Mysql,
         {{mktemp, failure(std::string(CREDENTIAL_FAILURE_MARK) +
                           "the temporary folder /t on "
                           "the machine can be changed by another user")}},
         {mktemp},
         "could not prepare a remote credential file: the temporary folder /t on the machine can "
         "be changed by another user"},
        {"failed write",
         DbEngine::Redis,
         {{write, failure("disk full")}},
         {mktemp, write, "rm -f -- '/tmp/tmp.X1'"},
         "connection failed: disk full"},
        {"MongoDB has none",
         DbEngine::Mongodb,
         {},
         {mktemp},
         "could not prepare a remote credential file: Mongodb has no file-based credential "
         "mechanism"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingExec exec;
        // Full commands serve as prefixes here, so each answer reaches exactly the step it is
        // meant for.
        for (const auto& [prefix, result] : c.script) exec.script(prefix, result);
        auto r = prepare_remote_credential_file(exec, c.engine, login(c.engine, "u", "p:w"), "p:w",
                                                mktemp);
        EXPECT_EQ(r ? *r : r.error().text(), c.result);
        EXPECT_EQ(commands_of(exec.calls()), c.commands);
    }
}

// A Remote whose load answers the given access and whose connect hands out one recorder.
struct FakeRemote {
    // Comes first so that a test can write FakeRemote fake{lambda} and leave the other members at
    // their defaults.
    std::function<DbopsResult<TargetAccess>()> make;
    // Shared because each connect hands out a new object that its user owns and may destroy, while
    // the test reads the recorded calls afterwards.
    std::shared_ptr<RecordingExec> exec = std::make_shared<RecordingExec>();
    int loads = 0, connects = 0;

    // Both callbacks capture this, so the FakeRemote has to outlive every Remote it hands out,
    // including one kept by an open console.
    Remote remote() {
        Remote r;
        r.load = [this](std::int64_t) {
            ++loads;
            return make();
        };
        r.connect = [this](std::int64_t,
                           const TargetAccess&) -> TextResult<std::unique_ptr<RemoteExec>> {
            ++connects;
            // Forwards to the common recorder so that all connections write to one log. Cleanup is
            // left to RemoteExec's own version, so nothing recorded through here has the cleanup
            // flag set.
            struct Share final : RemoteExec {
                std::shared_ptr<RecordingExec> inner;
                ssh::SshResult<std::string> capture(std::string_view c) override {
                    return inner->capture(c);
                }
                ssh::SshResult<std::string> with_stdin(std::string_view c,
                                                       std::string_view i) override {
                    return inner->with_stdin(c, i);
                }
            };
            auto s = std::make_unique<Share>();
            s->inner = exec;
            return std::unique_ptr<RemoteExec>(std::move(s));
        };
        return r;
    }
};

// Names are checked before the access is loaded, hence the zero loads for target 999. The database
// is checked first: with "a\rb" and "t\n" both wrong, the error names the database.
TEST(Browse, LineBreaksAreRefusedBeforeAnythingElse) {
    FakeRemote fake{[] { return DbopsResult<TargetAccess>(login(DbEngine::Mysql, {}, {})); }};
    auto r = fake.remote();
    EXPECT_EQ(dbops_list_tables(r, 999, "a\nb").error(), "database must not contain line breaks");
    EXPECT_EQ(dbops_describe_table(r, 999, "a\rb", "t\n").error(),
              "database must not contain line breaks");
    // A NUL is refused with the same text as a line break. The explicit length keeps it in the
    // string, which would otherwise end before it.
    EXPECT_EQ(dbops_table_data(r, 999, "ok", std::string("t\0", 2), std::nullopt).error(),
              "table must not contain line breaks");
    EXPECT_EQ(fake.loads, 0);
}

// Listing tables and reading data answer empty results for Redis, and describing a table is an
// error, all without a connect.
TEST(Browse, RedisNeedsNoConnectionButStillItsAccess) {
    FakeRemote fake{[] { return DbopsResult<TargetAccess>(login(DbEngine::Redis, {}, "pw")); }};
    auto r = fake.remote();
    EXPECT_TRUE(dbops_list_tables(r, 1, "db0")->empty());
    auto data = dbops_table_data(r, 1, "db0", "k", 5);
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->columns.empty() && data->rows.empty() && data->raw.empty());
    EXPECT_EQ(dbops_describe_table(r, 1, "db0", "k").error(),
              "this engine has no table structure to show");
    EXPECT_EQ(fake.connects, 0);

    FakeRemote missing{[] {
        return DbopsResult<TargetAccess>(
            std::unexpected(DbopsError(DbopsError::NoSshCredential{})));
    }};
    // The access is loaded even though no connection follows, so a target without a credential
    // reports that rather than an empty list.
    EXPECT_EQ(dbops_list_tables(missing.remote(), 1, "db0").error(),
              "this target has no SSH credential configured \xE2\x80\x94 choose one to reconnect");
}

// The row limit defaults to 100 and is held between 1 and 1000: 0 becomes 1, 5000 becomes 1000,
// and 7 stays as it is.
TEST(Browse, StatementsLimitsAndDatabases) {
    struct Case {
        std::optional<std::uint32_t> limit;
        const char* expected;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, "LIMIT 100;"},
                                           {0, "LIMIT 1;"},
                                           {1000, "LIMIT 1000;"},
                                           {5000, "LIMIT 1000;"},
                                           {7, "LIMIT 7;"}}) {
        FakeRemote fake{[] { return DbopsResult<TargetAccess>(login(DbEngine::Mysql, {}, {})); }};
        ASSERT_TRUE(dbops_table_data(fake.remote(), 1, "shop", "t", c.limit));
        auto calls = fake.exec->calls();
        ASSERT_EQ(calls.size(), 1u);
        // The statement arrives as standard input, and the limit is its last part.
        EXPECT_TRUE(calls[0].input->ends_with(c.expected)) << *calls[0].input;
        // Headers kept; the database is named by the statement, not given to the client.
        EXPECT_EQ(calls[0].command,
                  "mysql -h '127.0.0.1' -P 3306 -u 'root' --default-character-set=utf8mb4 --batch");
    }
    // PostgreSQL opens its client on the database; describe samples 100 MongoDB documents.
    FakeRemote pg{[] { return DbopsResult<TargetAccess>(login(DbEngine::Postgres, {}, {})); }};
    ASSERT_TRUE(dbops_list_tables(pg.remote(), 1, "shop"));
    EXPECT_TRUE(
        pg.exec->calls()[0].command.starts_with("PGCLIENTENCODING=UTF8 PGDATABASE='shop' psql "));
    FakeRemote mongo{[] { return DbopsResult<TargetAccess>(login(DbEngine::Mongodb, {}, {})); }};
    // Two documents with different fields, as the sampling script would print them, one JSON
    // object per line.
    mongo.exec->script("mongosh", output("{\"a\":1}\n{\"b\":\"x\"}\n"));
    auto d = dbops_describe_table(mongo.remote(), 1, "shop", "c");
    ASSERT_TRUE(d);
    EXPECT_EQ(mongo.exec->calls()[0].command, "mongosh --host '127.0.0.1' --port 27017 --quiet");
    EXPECT_NE(mongo.exec->calls()[0].input->find(".limit(100)."), std::string::npos);
    ASSERT_EQ(d->columns.size(), 2u);
    // The presence is a percentage of the sampled documents: "a" is in one of two, so 1 / 2 gives
    // 50.
    EXPECT_EQ(d->columns[0].presence, 50u);
}

// Walks one registry through its life: ids start at 1, a closed id is not handed out again (the
// next console is 2), and closing the same id twice still succeeds.
TEST(Console, RegistryIdsAndFailures) {
    ConsoleSessions sessions;
    FakeRemote fake{[] { return DbopsResult<TargetAccess>(login(DbEngine::Postgres, {}, {})); }};
    // No session 5 exists, yet the line break is what gets reported: the database name is checked
    // before the session is looked up.
    EXPECT_EQ(dbops_console_query(sessions, 5, "a\nb", "x").error(),
              "database must not contain line breaks");
    EXPECT_EQ(dbops_console_query(sessions, 5, std::nullopt, "x").error(),
              "unknown console session 5");
    auto first = dbops_console_open(sessions, fake.remote(), 1);
    EXPECT_EQ(*first, 1u);
    EXPECT_TRUE(dbops_console_close(sessions, 1));
    EXPECT_TRUE(dbops_console_close(sessions, 1));
    EXPECT_EQ(dbops_console_query(sessions, 1, std::nullopt, "x").error(),
              "unknown console session 1");
    auto second = dbops_console_open(sessions, fake.remote(), 1);
    EXPECT_EQ(*second, 2u);

    // A failing statement, then a good one on the same console; the footer is dropped.
    fake.exec->script("PGCLIENTENCODING", failure("ERROR:  syntax error"));
    EXPECT_EQ(dbops_console_query(sessions, 2, std::nullopt, "SELEC").error(),
              "connection failed: ERROR:  syntax error");
    // Fields and records both end in NUL, so the length is given: "n", NUL, "1", NUL, the 7
    // characters of "(1 row)" and a last NUL make 12. The first NUL is written with three octal
    // digits because a shorter escape would swallow the "1" after it.
    fake.exec->script("PGCLIENTENCODING", output(std::string("n\0001\0(1 row)\0", 12)));
    auto good = dbops_console_query(sessions, 2, "shop", "SELECT 1 AS n");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->columns, std::vector<std::string>{"n"});
    EXPECT_EQ(good->rows.size(), 1u);
    // The raw text keeps the footer that the parsed rows drop, and shows each NUL as a newline.
    EXPECT_EQ(good->raw, "n\n1\n(1 row)\n");
    // Copies the entry, since the vector returned by calls() is gone at the end of this statement.
    auto last = fake.exec->calls().back();
    // The database given with the query is the one the client opens, passed through PGDATABASE.
    // The zero separators let a value contain newlines or the usual field separator without being
    // split.
    EXPECT_EQ(
        last.command,
        "PGCLIENTENCODING=UTF8 PGDATABASE='shop' psql -h '127.0.0.1' -p 5432 -U 'postgres' -w "
        "-X --set "
        "ON_ERROR_STOP=1 -A "
        "-P null=NULL --field-separator-zero --record-separator-zero");
    EXPECT_EQ(last.input, "SELECT 1 AS n");

    // A MongoDB console never hands the shell a database name it would read as an option.
    FakeRemote mongo{[] { return DbopsResult<TargetAccess>(login(DbEngine::Mongodb, {}, {})); }};
    auto m = dbops_console_open(sessions, mongo.remote(), 1);
    ASSERT_TRUE(m);
    EXPECT_EQ(dbops_console_query(sessions, *m, "--eval=quit()", "db.stats()").error(),
              "a MongoDB database name must not begin with \"-\"");
    // Neither opening the console nor the refused query ran a command, so the name was rejected
    // before anything was sent.
    EXPECT_TRUE(mongo.exec->calls().empty());

    FakeRemote locked{[] {
        return DbopsResult<TargetAccess>(
            std::unexpected(DbopsError(vault::VaultError::of(vault::VaultError::Kind::Locked))));
    }};
    // A failure to load the access comes back from the open itself with its own text.
    EXPECT_EQ(dbops_console_open(sessions, locked.remote(), 1).error(), "vault is locked");
}

}  // namespace
}  // namespace zorva::dbops
