/*
 * Builds an app on the real set-up step in a temporary folder and turns its asynchronous commands
 * into blocking calls. SetUp has to succeed before a command is called, as app_ is empty until
 * then. ok and err both go through call, record an unexpected outcome as a test failure and still
 * return the text.
 */
#include "test_app.hpp"

#include <chrono>
#include <future>
#include <random>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"

namespace zorva::app::test {

TempDir::TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("zorva-app-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void AppTest::SetUp() {
    auto states = setup(dir_.path() / "data");
    ASSERT_TRUE(states.has_value()) << states.error();
    app_.emplace(std::make_shared<Runtime>(), *states, sink_);
}

std::optional<CommandAnswer> AppTest::call(const std::string& name,
                                           std::optional<std::string> args) {
    // Shared with the answer callback, so an answer that comes after the wait has given up still
    // finds its promise alive.
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto future = promise->get_future();
    CommandArgs decoded = CommandArgs::raw_bytes();
    if (args) {
        auto parsed = CommandArgs::parse(*args);
        EXPECT_TRUE(parsed.has_value()) << *args;
        if (parsed) decoded = std::move(*parsed);
    }
    bool handled = dispatch_command(
        *app_, {name, decoded, [promise](CommandAnswer a) { promise->set_value(std::move(a)); }});
    if (!handled) return std::nullopt;
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        // A timeout also returns none, as an unknown command does, but only the timeout records a
        // failure here.
        ADD_FAILURE() << name << " was never answered";
        return std::nullopt;
    }
    return future.get();
}

std::string AppTest::ok(const std::string& name, const std::string& args) {
    auto answer = call(name, args);
    if (!answer) {
        ADD_FAILURE() << name << " not handled";
        return {};
    }
    EXPECT_TRUE(answer->ok) << name << " " << args << " failed: " << answer->text;
    return answer->text;
}

std::string AppTest::err(const std::string& name, const std::string& args) {
    auto answer = call(name, args);
    if (!answer) {
        ADD_FAILURE() << name << " not handled";
        return {};
    }
    EXPECT_FALSE(answer->ok) << name << " " << args << " answered " << answer->text;
    return answer->text;
}

}  // namespace zorva::app::test
