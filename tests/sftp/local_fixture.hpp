// A fresh temporary folder per test and scoped environment changes, for the local-file tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace zorva::sftp::testing {

// Sets or unsets one variable and puts the old value back on destruction.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Runs `call` on a thread of its own. A call that is still stuck after ten seconds (in an open
// or read of the FIFO at `fifo`) is released by opening the FIFO's other end, so the test fails
// instead of hanging. True when the call returned on its own.
inline bool returns_without_a_peer(const std::string& fifo, std::function<void()> call) {
    std::promise<void> done;
    auto returned = done.get_future();
    std::thread worker([&] {
        call();
        done.set_value();
    });
    bool on_its_own =
        returned.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!on_its_own) {
        // A reader releases a writer stuck in open; a writer that closes at once ends a reader.
        int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
        returned.wait();
        if (reader >= 0) ::close(reader);
    }
    worker.join();
    return on_its_own;
}

class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() /
               ("zorva-local-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    static std::string read(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    std::filesystem::path dir_;
};

}  // namespace zorva::sftp::testing
