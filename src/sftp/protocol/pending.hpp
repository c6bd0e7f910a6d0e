// The table entry of one SFTP request waiting for its answer; internal to the client's sources.
// The reader thread (or the stream's end, or the waiter at its time-out) completes it once.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>

#include "sftp/protocol/client.hpp"

namespace zorva::sftp {

namespace detail {

// One request waiting for its answer. The reader thread (or the stream's end) completes it once;
// whoever removes it from the client's table owns its completion.
struct Pending {
    std::uint32_t id = 0;  // 0: the version exchange
    Clock::time_point deadline;
    std::span<std::byte> read_into;  // a read's buffer: data answers go straight in
    bool is_read = false;
    bool opens_handle = false;  // an open or opendir: a handle that comes too late is closed
    std::size_t held = 0;       // the answer's footprint, counted by the client until taken

    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::optional<ClientResult<Answer>> result;

    void complete(ClientResult<Answer> r) {
        {
            std::lock_guard lock(m);
            if (done) return;
            result = std::move(r);
            done = true;
        }
        cv.notify_all();
    }
};

}  // namespace detail

}  // namespace zorva::sftp
