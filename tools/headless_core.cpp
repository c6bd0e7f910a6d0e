// Test-only headless core: runs the real set-up step, dispatcher and shared states with no
// window. Reads one request per line on standard input ({"id","cmd","args"}) and writes answers
// ({"id","ok","value"|"error"}) and events ({"event","payload"}) as JSON lines on standard
// output, in the order they happen. The data folder comes from ZORVA_DATA_DIR. The main thread
// plays the UI thread; answers from tasks and events arrive from runtime workers.
//
// In place of the desktop's opener it installs a recording one: each path it is asked to open is
// appended as a line to $ZORVA_TEST_OPEN_LOG (when set), and when $ZORVA_TEST_OPEN_REWRITE is set
// its text is written over the opened file, as an editor saving it would.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "common/json.hpp"
#include "common/platform.hpp"
#include "monitor/monitor_state.hpp"

namespace {

using namespace zorva;
using namespace zorva::app;

// One writer for every line, so lines never interleave and keep the order of their calls.
class LineWriter {
  public:
    void write(const std::string& line) {
        std::lock_guard lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

  private:
    std::mutex mutex_;
};

class StdoutSink : public EventSink {
  public:
    explicit StdoutSink(std::shared_ptr<LineWriter> out) : out_(std::move(out)) {}
    void emit(std::string_view name, std::string payload_json) override {
        out_->write("{\"event\":" + dump_json(Json(std::string(name))) +
                    ",\"payload\":" + payload_json + "}");
    }

  private:
    std::shared_ptr<LineWriter> out_;
};

// Counts answers still owed, so the core ends only after the last task has answered.
class Pending {
  public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void done() {
        std::lock_guard lock(mutex_);
        if (--count_ == 0) idle_.notify_all();
    }
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return count_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    long count_ = 0;
};

class RecordingOpener : public Opener {
  public:
    std::expected<void, std::string> open_path(const std::string& path) override {
        if (const char* log = std::getenv("ZORVA_TEST_OPEN_LOG"); log && *log) {
            std::ofstream out(log, std::ios::app);
            out << path << "\n";
            if (!out) return std::unexpected(std::string("the open log could not be written"));
        }
        if (const char* text = std::getenv("ZORVA_TEST_OPEN_REWRITE")) {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file << text;
            if (!file) return std::unexpected(std::string("the file could not be rewritten"));
        }
        return {};
    }
};

std::string answer_line(const std::string& id_json, const CommandAnswer& answer) {
    // The envelope is {"ok":...}; the id goes first.
    return "{\"id\":" + id_json + "," + answer_envelope(answer).substr(1);
}

}  // namespace

int main() {
    platform().opener = std::make_shared<RecordingOpener>();
    std::optional<std::filesystem::path> data_dir;
    if (const char* dir = std::getenv("ZORVA_DATA_DIR"); dir && *dir) data_dir = dir;
    auto states = setup(data_dir);
    if (!states) {
        std::cerr << setup_failure_text(states.error()) << std::endl;
        return SETUP_FAILURE_STATUS;
    }

    auto out = std::make_shared<LineWriter>();
    auto runtime = std::make_shared<Runtime>();
    AppHandle app(runtime, *states, std::make_shared<StdoutSink>(out));
    start_background_loops(app);
    auto pending = std::make_shared<Pending>();

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Json request = Json::parse(line, nullptr, false);
        std::string id_json = "null";
        if (request.is_object() && request.contains("id")) id_json = dump_json(request["id"]);
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            out->write(answer_line(
                id_json,
                CommandAnswer::failure("invalid request: expected {\"id\",\"cmd\",\"args\"}")));
            continue;
        }
        std::string name = request["cmd"].get<std::string>();
        Json args = request.contains("args") ? std::move(request["args"]) : Json(nullptr);

        pending->add();
        bool handled = dispatch_command(app, {name, CommandArgs::from_json(std::move(args)),
                                              [out, pending, id_json](CommandAnswer answer) {
                                                  out->write(answer_line(id_json, answer));
                                                  pending->done();
                                              }});
        if (!handled) {
            out->write(answer_line(id_json, CommandAnswer::failure(command_not_found_text(name))));
            pending->done();
        }
    }
    pending->wait_idle();
    // The monitor's threads end before the process tears down its statics.
    (*states)->monitor->shutdown();
    return 0;
}
