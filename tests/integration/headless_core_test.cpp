// Drives the headless core as the end-to-end harness does: JSON request lines in, answer lines
// out, against a fresh data folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.hpp"

// Two ways of driving the core binary are used here. A batch run writes the requests to a file and
// reads redirected output after the process has ended, which suits checks of exit status, error
// text and what a second run finds in the same data folder. A conversation keeps the process alive
// on two pipes, so a request can carry a value from an earlier answer. Both exchange one JSON
// object per line and pick the store through ZORVA_DATA_DIR, with paths under the fixture's
// per-test folder.
extern char** environ;

namespace {

using zorva::Json;

class HeadlessCore : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() /
               ("zorva-headless-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    // Runs after the test body's locals are gone, so a Conversation has already waited for its
    // core before the folder is removed.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    struct Run {
        // Stays -1 when the command did not end by a normal exit.
        int status = -1;
        std::vector<Json> lines;
        std::string err;
    };

    // Feeds the requests on standard input and collects every output line.
    Run run(const std::vector<std::string>& requests, const std::filesystem::path& data) {
        // The same three names serve each run of a test; opening them for writing truncates, so a
        // second run reads back only its own output.
        auto in = dir_ / "in.jsonl", out = dir_ / "out.jsonl", err = dir_ / "err.txt";
        {
            // The inner scope closes the stream, which flushes the requests to disk before the
            // shell opens the file as input.
            std::ofstream f(in);
            for (const auto& r : requests) f << r << "\n";
        }
        // The assignment in front of the command sets the variable for that command alone; the
        // test process's environment stays as it was.
        std::string cmd = "ZORVA_DATA_DIR='" + data.string() + "' '" ZORVA_HEADLESS_CORE "' < '" +
                          in.string() + "' > '" + out.string() + "' 2> '" + err.string() + "'";
        Run result;
        int raw = std::system(cmd.c_str());
        // std::system answers a wait status, not the exit code: on Linux exit code 101 comes back
        // as 25856 (101 * 256), and WEXITSTATUS turns it into 101 again.
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream f(out);
        for (std::string line; std::getline(f, line);) result.lines.push_back(Json::parse(line));
        std::ifstream e(err);
        // With NUL as the delimiter, getline takes the whole text, newlines included, instead of
        // its first line.
        std::getline(e, result.err, '\0');
        return result;
    }

    std::filesystem::path dir_;
};

TEST_F(HeadlessCore, AnswersPingRefusesUnknownNamesAndKeepsTheInventory) {
    auto data = dir_ / "data";
    // Requests 4 to 6 name project 1, relying on the first project of a fresh store getting that
    // id. The checks below go by position, so they also expect answers in request order.
    auto first = run(
        {
            R"({"id":1,"cmd":"ping","args":{}})",
            R"({"id":2,"cmd":"Ping","args":{}})",
            R"({"id":3,"cmd":"create_project","args":{"name":"  Web ","color":"#0af"}})",
            R"({"id":4,"cmd":"create_vm","args":{"projectId":1,"name":"app1","host":"10.0.0.1",)"
            R"("port":22,"protocol":"ssh","tags":["prod"]}})",
            R"({"id":5,"cmd":"create_vm","args":{"projectId":1,"name":"app2","host":"h",)"
            R"("port":70000,"protocol":"ssh","tags":[]}})",
            R"({"id":6,"cmd":"list_vms","args":{"projectId":1}})",
        },
        data);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(first.lines.size(), 6u);
    EXPECT_EQ(first.lines[0].dump(), R"({"id":1,"ok":true,"value":"pong"})");
    // Command names are case-sensitive: "Ping" is not "ping".
    EXPECT_EQ(first.lines[1].dump(), R"({"id":2,"ok":false,"error":"Command Ping not found"})");
    EXPECT_EQ(first.lines[2]["value"]["name"], "Web");
    EXPECT_EQ(first.lines[3]["value"]["tags"], Json::array({"prod"}));
    // The port must fit 16 bits, so 70000 is over the limit of 65535. The refusal stores nothing,
    // which is why the listing after it has one machine, not two.
    EXPECT_EQ(first.lines[4]["error"],
              "invalid args `port` for command `create_vm`: invalid value: integer `70000`, "
              "expected u16");
    ASSERT_EQ(first.lines[5]["value"].size(), 1u);
    EXPECT_EQ(first.lines[5]["value"][0]["name"], "app1");

    // A second run over the same folder finds what the first one stored; the answer of a task
    // command sent last still arrives after the end of input.
    auto second =
        run({R"({"id":7,"cmd":"list_projects"})", R"({"id":8,"cmd":"delete_vm","args":{"id":1}})",
             R"({"id":9,"cmd":"list_vms","args":{"projectId":1}})",
             R"({"id":10,"cmd":"vault_unlock","args":{"masterPassword":"x"}})"},
            data);
    ASSERT_EQ(second.status, 0) << second.err;
    ASSERT_EQ(second.lines.size(), 4u);
    EXPECT_EQ(second.lines[0]["value"][0]["name"], "Web");
    EXPECT_EQ(second.lines[1].dump(), R"({"id":8,"ok":true,"value":null})");
    EXPECT_EQ(second.lines[2]["value"], Json::array());
    EXPECT_EQ(second.lines[3]["id"], 10);
    EXPECT_EQ(second.lines[3]["ok"], false);  // the vault was never set up
}

TEST_F(HeadlessCore, AStoreThatCannotBeOpenedEndsStartUpWithStatus101) {
    auto data = dir_ / "newer";
    std::filesystem::create_directories(data);
    // 4096 bytes of 'x' in the place of the store make a file that exists but cannot be opened as
    // a database.
    std::ofstream(data / "zorva.db") << std::string(4096, 'x');
    auto r = run({R"({"id":1,"cmd":"ping"})"}, data);
    EXPECT_EQ(r.status, 101);
    EXPECT_TRUE(r.lines.empty());
    // rfind with start position 0 can match only at the beginning, so a result of 0 means "starts
    // with"; the rest of the message is left open.
    EXPECT_EQ(r.err.rfind("Failed to setup app: error encountered during setup hook: database "
                          "error: ",
                          0),
              0u)
        << r.err;
}

// The core in a conversation: one request, then its answer, so later requests can use earlier
// answers. Extra environment variables are added to the test's own.
class Conversation {
  public:
    Conversation(const std::filesystem::path& data, const std::vector<std::string>& extra_env) {
        int in[2], out[2];
        // Close-on-exec keeps the original pipe ends out of the core. If it inherited the write
        // end of its own input, it would never see end of input and the destructor would wait
        // forever. The dup2 copies on 0 and 1 do not carry the flag, so they survive.
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // The final order is extra_env, the data folder, then the inherited variables, so a getenv
        // that scans from the front finds the test's values ahead of inherited duplicates.
        env_.push_back("ZORVA_DATA_DIR=" + data.string());
        for (char** e = environ; *e; ++e) env_.push_back(*e);
        env_.insert(env_.begin(), extra_env.begin(), extra_env.end());
        std::vector<char*> envp;
        // Pointers are taken only once env_ is complete; a later push or insert could move the
        // strings and leave them dangling.
        for (auto& e : env_) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(ZORVA_HEADLESS_CORE), nullptr};
        EXPECT_EQ(::posix_spawn(&pid_, ZORVA_HEADLESS_CORE, &actions, nullptr, argv, envp.data()),
                  0);
        // The parent then drops its copies of the child's ends; with out[1] still open here,
        // reading would never reach EOF after the core exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
    }
    // The order matters: closing the input lets the core finish, the wait collects it, and the
    // read end stays open until then so that late output does not meet a closed pipe.
    ~Conversation() {
        std::fclose(to_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::fclose(from_);
    }
    // Only one request is outstanding at a time, so the first line with an id is taken as its
    // answer without comparing ids. Ids count from 1 in call order. A null Json means the core's
    // output ended first.
    Json ask(const std::string& cmd, const Json& args) {
        Json request = {{"id", ++id_}, {"cmd", cmd}, {"args", args}};
        std::fputs((request.dump() + "\n").c_str(), to_);
        // stdio buffers writes to a pipe; without the flush the core might not see the request
        // while this side waits for its answer.
        std::fflush(to_);
        // Events may come between answers; the answer is the next line with an id.
        for (;;) {
            std::string line;
            // An int, so that EOF stays distinct from the byte 0xFF.
            int c;
            while ((c = std::fgetc(from_)) != EOF && c != '\n')
                line.push_back(static_cast<char>(c));
            if (line.empty() && c == EOF) return Json();
            Json j = Json::parse(line);
            if (j.contains("id")) return j;
        }
    }

  private:
    std::vector<std::string> env_;
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
    int id_ = 0;
};

// The edit cycle as the page drives it, with the core's recording opener standing in for the
// desktop and for an editor that saves the file.
TEST_F(HeadlessCore, EditCopiesOpenThroughTheRecordingOpener) {
    auto tmp = dir_ / "tmp";
    std::filesystem::create_directories(tmp);
    auto log = dir_ / "opened.log";
    Conversation core(dir_ / "data",
                      {"TMPDIR=" + tmp.string(), "ZORVA_TEST_OPEN_LOG=" + log.string(),
                       "ZORVA_TEST_OPEN_REWRITE=port=2222\n"});
    Json edit = core.ask("local_edit_path", {{"name", " app.conf "}});
    ASSERT_EQ(edit["ok"], true) << edit.dump();
    std::string copy = edit["value"];
    std::string folder = std::filesystem::path(copy).parent_path().string();
    // Each copy sits in a folder of its own directly under TMPDIR, as tmp/<folder>/app.conf;
    // discarding later removes that folder too.
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), tmp);

    // The download's stand-in.
    ASSERT_EQ(core.ask("local_save_text", {{"path", copy}, {"contents", "port=22\n"}})["value"],
              copy);
    // "port=22\n" is 8 bytes; the opener's rewrite to "port=2222\n" makes it 10 below.
    EXPECT_EQ(core.ask("local_stat", {{"path", copy}})["value"]["size"], 8);
    // Id 4 because this is the fourth ask: edit path, save, stat, open.
    EXPECT_EQ(core.ask("local_open_file", {{"path", copy}}).dump(),
              R"({"id":4,"ok":true,"value":null})");
    std::ifstream opened(log);
    std::string first;
    std::getline(opened, first);
    EXPECT_EQ(first, copy);
    EXPECT_EQ(core.ask("local_stat", {{"path", copy}})["value"]["size"], 10);  // "saved"
    Json listing = core.ask("local_list", {{"path", folder}});
    ASSERT_EQ(listing["value"]["entries"].size(), 1u) << listing.dump();
    EXPECT_EQ(listing["value"]["entries"][0]["name"], "app.conf");
    EXPECT_EQ(listing["value"]["separator"], "/");

    // A path directly in the temporary folder, not one handed out by local_edit_path, is refused.
    EXPECT_EQ(core.ask("local_open_file", {{"path", (tmp / "loose").string()}})["error"],
              "only a file downloaded for editing can be opened this way");
    EXPECT_EQ(core.ask("local_edit_discard", {{"path", copy}})["ok"], true);
    EXPECT_FALSE(std::filesystem::exists(folder));
    // A second discard is an error, and it names the folder rather than the file.
    EXPECT_EQ(core.ask("local_edit_discard", {{"path", copy}})["error"],
              "could not clean up " + folder + ": No such file or directory");
}

}  // namespace
