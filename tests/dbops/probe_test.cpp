// Reading the probe's output: fixtures captured from ps, ss and netstat on the harness, and the
// rules' edge rows.
#include "dbops/probe.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dbops/engine.hpp"

namespace zorva::dbops {
namespace {

// Runs captured and hand-written probe output through detect_engines and checks what it finds.
// Captured files are read in binary, so carriage returns reach the parser unchanged; a file that
// cannot be opened yields an empty text. Each result list is then flattened into one string, so a
// single comparison covers engines, ports, sources and their order.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(ZORVA_DBOPS_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Each record becomes "engine:port:source;", for example "mysql:3306:process mysqld;", and an
// empty list gives "".
std::string summary(const std::vector<DetectedEngine>& found) {
    std::string out;
    for (const auto& d : found)
        out += std::string(engine_name(d.engine)) + ":" + std::to_string(d.port) + ":" + d.source +
               ";";
    return out;
}

TEST(Probe, ScriptIsTheFixedText) {
    // Pins the length in bytes: an edit that makes the script longer or shorter must change this
    // count too.
    EXPECT_EQ(PROBE_SCRIPT.size(), 149u);
    EXPECT_FALSE(PROBE_SCRIPT.ends_with("\n"));
}

TEST(Probe, DetectEngines) {
    struct Case {
        const char* name;
        std::string output, expected;
    };
    // Where mysqld and port 3306 both appear, one record is expected and the process is its
    // source. Text before the first marker counts for nothing.
    const std::vector<Case> cases = {
        {"captured ss", fixture("probe_ss.txt"),
         "mysql:3306:process mysqld;postgres:5432:process postgres;redis:6379:process "
         "redis-server;"},
        {"captured netstat: sockets only", fixture("probe_netstat.txt"),
         "mysql:3306:listening on :3306;mongodb:27017:listening on :27017;"},
        {"process and socket give one record", "@@PROCS@@\nmysqld\n@@PORTS@@\n0.0.0.0:3306\n",
         "mysql:3306:process mysqld;"},
        {"postmaster", "@@PROCS@@\npostmaster\n", "postgres:5432:process postgres;"},
        {"13306 is not 3306", "@@PORTS@@\nLISTEN 0 80 127.0.0.1:13306 0.0.0.0:*\n", ""},
        {"exact, case-sensitive names", "@@PROCS@@\nmysqld-debug\nRedis-server\n mongod \n",
         "mongodb:27017:process mongod;"},
        {"markers with blanks and CR",
         "junk mysqld\n  @@PROCS@@ \r\nredis-server\r\n@@PORTS@@\r\n"
         "x *:5432\r\n",
         "redis:6379:process redis-server;postgres:5432:listening on :5432;"},
        {"a marker switches back", "@@PORTS@@\n@@PROCS@@\nmongod\n",
         "mongodb:27017:process mongod;"},
        {"no markers", "mysqld\n0.0.0.0:3306\n", ""},
        {"empty machine", "@@PROCS@@\nbash\n@@PORTS@@\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT lets the remaining rows run after a mismatch.
        EXPECT_EQ(summary(detect_engines(c.output)), c.expected);
    }
}

}  // namespace
}  // namespace zorva::dbops
