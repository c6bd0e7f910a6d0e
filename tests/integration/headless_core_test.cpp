// Drives the headless core as the end-to-end harness does: JSON request lines in, answer lines
// out, against a fresh data folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.hpp"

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
    void TearDown() override { std::filesystem::remove_all(dir_); }

    struct Run {
        int status = -1;
        std::vector<Json> lines;
        std::string err;
    };

    // Feeds the requests on standard input and collects every output line.
    Run run(const std::vector<std::string>& requests, const std::filesystem::path& data) {
        auto in = dir_ / "in.jsonl", out = dir_ / "out.jsonl", err = dir_ / "err.txt";
        {
            std::ofstream f(in);
            for (const auto& r : requests) f << r << "\n";
        }
        std::string cmd = "ZORVA_DATA_DIR='" + data.string() + "' '" ZORVA_HEADLESS_CORE "' < '" +
                          in.string() + "' > '" + out.string() + "' 2> '" + err.string() + "'";
        Run result;
        int raw = std::system(cmd.c_str());
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream f(out);
        for (std::string line; std::getline(f, line);) result.lines.push_back(Json::parse(line));
        std::ifstream e(err);
        std::getline(e, result.err, '\0');
        return result;
    }

    std::filesystem::path dir_;
};

TEST_F(HeadlessCore, AnswersPingRefusesUnknownNamesAndKeepsTheInventory) {
    auto data = dir_ / "data";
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
    EXPECT_EQ(first.lines[1].dump(), R"({"id":2,"ok":false,"error":"Command Ping not found"})");
    EXPECT_EQ(first.lines[2]["value"]["name"], "Web");
    EXPECT_EQ(first.lines[3]["value"]["tags"], Json::array({"prod"}));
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

TEST_F(HeadlessCore, RefusesDeepAndOversizedLinesAndKeepsServing) {
    const std::size_t over = (std::size_t{32} << 20) + 1;
    std::string huge = R"({"id":2,"cmd":"ping","args":{"x":")";
    huge += std::string(over - huge.size() - 3, 'x') + "\"}}";
    auto r = run(
        {
            R"({"id":1,"cmd":"ping","args":{"a":)" + std::string(100000, '[') +
                std::string(100000, ']') + "}}",
            huge,
            R"({"id":3,"cmd":"create_project","args":{"name":"n","color":)" +
                std::string(100000, '{') + "}}",
            R"({"id":4,"cmd":"ping"})",
        },
        dir_ / "data");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[0].dump(),
              R"({"id":null,"ok":false,"error":"the call nests more than 64 levels"})");
    EXPECT_EQ(r.lines[1]["error"],
              "the call is " + std::to_string(over) + " bytes, more than the limit of 33554432");
    EXPECT_EQ(r.lines[2]["error"], "the call nests more than 64 levels");
    EXPECT_EQ(r.lines[3].dump(), R"({"id":4,"ok":true,"value":"pong"})");
}

TEST_F(HeadlessCore, AStoreThatCannotBeOpenedEndsStartUpWithStatus101) {
    auto data = dir_ / "newer";
    std::filesystem::create_directories(data);
    std::ofstream(data / "zorva.db") << std::string(4096, 'x');
    auto r = run({R"({"id":1,"cmd":"ping"})"}, data);
    EXPECT_EQ(r.status, 101);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_EQ(r.err.rfind("Failed to setup app: error encountered during setup hook: database "
                          "error: ",
                          0),
              0u)
        << r.err;
}

}  // namespace
