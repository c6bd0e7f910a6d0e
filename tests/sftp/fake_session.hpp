// A session on scripted servers: every channel it opens (the browsing client's first, then each
// transfer channel) is a fresh FakeServer running the same handler.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "fake_server.hpp"
#include "sftp/session.hpp"

namespace zorva::sftp::testing {

class FakeSession {
  public:
    explicit FakeSession(FakeServer::Handler handler) : handler_(std::move(handler)) {
        StreamOpener opener = [this]() -> SftpResult<std::unique_ptr<ByteStream>> {
            std::lock_guard lock(mutex_);
            servers_.push_back(std::make_unique<FakeServer>(handler_));
            return servers_.back()->client_stream();
        };
        auto started = start_session({}, opener);
        EXPECT_TRUE(started) << started.error().text();
        if (started) entry = started->entry;
    }
    ~FakeSession() { entry.reset(); }
    // Every request of the given type, over all channels.
    std::size_t count(std::uint8_t type) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (auto& s : servers_)
            for (auto& r : s->requests()) n += r.type == type;
        return n;
    }
    SessionShare entry;

  private:
    FakeServer::Handler handler_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<FakeServer>> servers_;
};

}  // namespace zorva::sftp::testing
