// SessionStop: what ends a session's transfer, folder walk or delete at its next check: the
// session's cancel flag, which the operator sets and clears, or the stop of the command running
// it, which the program's exit requests. The SFTP client's waits for an answer take it too
// (protocol/client.hpp). Plain value; any thread.
#pragma once

#include <atomic>
#include <stop_token>

namespace zorva::sftp {

struct SessionStop {
    const std::atomic<bool>* cancel = nullptr;  // the session's own flag, never written here
    std::stop_token stop;
    bool requested() const {
        return (cancel && cancel->load(std::memory_order_relaxed)) || stop.stop_requested();
    }
};

}  // namespace zorva::sftp
