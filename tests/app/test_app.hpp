// Test fixture: a fresh store in a temporary folder, the real set-up step, a small runtime and an
// event sink that records what it is sent; `call` dispatches and waits for the answer.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "app/args.hpp"
#include "app/command_row.hpp"

namespace zorva::app::test {

struct RecordingSink : EventSink {
    void emit(std::string_view name, std::string payload) override {
        std::lock_guard lock(mutex);
        events.emplace_back(std::string(name), std::move(payload));
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
};

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // Dispatches name with args (JSON text, or raw bytes when args is none) and waits for the
    // answer; none when the name is not a command.
    std::optional<CommandAnswer> call(const std::string& name, std::optional<std::string> args);
    // The answer of a call that must succeed, as JSON text.
    std::string ok(const std::string& name, const std::string& args = "{}");
    // The failure text of a call that must fail.
    std::string err(const std::string& name, const std::string& args = "{}");

    TempDir dir_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::optional<AppHandle> app_;
};

}  // namespace zorva::app::test
