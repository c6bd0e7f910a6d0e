// Test-only headless core: runs the real set-up step, dispatcher and shared states with no
// window. Reads one request per line on standard input ({"id","cmd","args"}) and writes answers
// ({"id","ok","value"|"error"}) and events ({"event","payload"}) as JSON lines on standard
// output, in the order they happen. The data folder comes from ZORVA_DATA_DIR. The main thread
// plays the UI thread; answers from tasks and events arrive from runtime workers.
// With --commands it prints the command table instead (one JSON object per line, see
// app/command_schema.hpp) and ends; the page's schema check reads it.
//
// In place of the desktop's opener it installs a recording one: each path it is asked to open is
// appended as a line to $ZORVA_TEST_OPEN_LOG (when set), and when $ZORVA_TEST_OPEN_REWRITE is set
// its text is written over the opened file, as an editor saving it would.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_schema.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "common/json.hpp"
#include "common/platform.hpp"
#include "common/secret.hpp"
#include "common/task_group.hpp"
#include "monitor/monitor_state.hpp"

namespace {

using namespace zorva;
using namespace zorva::app;

// One writer for every line, so lines never interleave and keep the order of their calls.
class LineWriter {
  public:
    void write(const std::string& line) { write_parts({line}); }
    // One line of several pieces, written one after another: a large answer is never joined
    // into a second text first.
    void write_parts(std::initializer_list<std::string_view> parts) {
        std::lock_guard lock(mutex_);
        for (auto part : parts) std::fwrite(part.data(), 1, part.size(), stdout);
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
        out_->write_parts({"{\"event\":", dump_json(Json(std::string(name))),
                           ",\"payload\":", payload_json, "}"});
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

// Reads one line into `line` and its full length into `length`, keeping at most `max` bytes: a
// longer line is read to its end and dropped, so an endless line cannot exhaust memory. False at
// the end of input.
// The buffer wipes every allocation it lets go of: a line may hold a password or a key.
using LineBuffer = SecretString::Storage;

void wipe_line(LineBuffer& line) {
    explicit_bzero(line.data(), line.capacity());
    line.clear();
    line.shrink_to_fit();
}

bool read_line(std::streambuf& in, LineBuffer& line, std::size_t max, std::size_t& length) {
    wipe_line(line);
    length = 0;
    for (;;) {
        const int c = in.sbumpc();
        if (c == std::char_traits<char>::eof()) return length > 0;
        if (c == '\n') return true;
        if (++length > max) {
            if (!line.empty()) wipe_line(line);
            continue;
        }
        line.push_back(static_cast<char>(c));
    }
}

// The envelope {"ok":...} with the id first: {"id":...,"ok":...}.
void write_answer(LineWriter& out, const std::string& id_json, const CommandAnswer& answer) {
    if (answer.ok) {
        out.write_parts({"{\"id\":", id_json, ",", ENVELOPE_VALUE_HEAD.substr(1), answer.text,
                         ENVELOPE_VALUE_TAIL});
        return;
    }
    const std::string envelope = answer_envelope(answer);
    out.write_parts({"{\"id\":", id_json, ",", std::string_view(envelope).substr(1)});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--commands") {
        for (const auto& row : command_table()) std::cout << dump_json(command_schema(row)) << '\n';
        return std::cout.flush() ? 0 : 1;
    }
    if (argc > 1) {
        std::cerr << "usage: zorva-headless-core [--commands]" << std::endl;
        return 2;
    }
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

    LineBuffer line;
    std::size_t length = 0;
    while (read_line(*std::cin.rdbuf(), line, MAX_CALL_BYTES, length)) {
        if (length > MAX_CALL_BYTES) {
            write_answer(*out, "null", CommandAnswer::failure(call_too_large_text(length)));
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const std::string_view text(line.data(), line.size());
        if (auto refusal = outside_json_refusal(text)) {
            write_answer(*out, "null", CommandAnswer::failure(std::move(*refusal)));
            continue;
        }
        Json request = Json::parse(text, nullptr, false);
        wipe_line(line);
        std::string id_json = "null";
        if (request.is_object() && request.contains("id")) id_json = dump_json(request["id"]);
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            write_answer(
                *out, id_json,
                CommandAnswer::failure("invalid request: expected {\"id\",\"cmd\",\"args\"}"));
            continue;
        }
        std::string name = request["cmd"].get<std::string>();
        Json args = request.contains("args") ? std::move(request["args"]) : Json(nullptr);

        pending->add();
        bool handled = dispatch_command(app, {name, CommandArgs::from_json(std::move(args)),
                                              [out, pending, id_json](CommandAnswer answer) {
                                                  write_answer(*out, id_json, answer);
                                                  pending->done();
                                              }});
        if (!handled) {
            write_answer(*out, id_json, CommandAnswer::failure(command_not_found_text(name)));
            pending->done();
        }
    }
    pending->wait_idle();
    // The program's one exit: sessions still open are asked to stop, the monitor's threads end,
    // then the store's last checkpoint (bounded, so no sample lands after it), within the exit
    // bound.
    add_exit_step("monitor", [monitor = (*states)->monitor](auto) { monitor->shutdown(); });
    add_exit_step("store checkpoint", [states](auto) { checkpoint_store_at_exit(**states); });
    exit_process(0);
}
