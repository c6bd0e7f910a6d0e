// SshSessions: the registry of running terminal sessions, mapping each session id to the sending
// end of its pump's input queue, and TerminalInput, one message on that queue. The application
// handle owns the registry (shared with every running pump, so a pump can remove its own entry).
// Any thread; sends never wait.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/error.hpp"
#include "common/session_registry.hpp"
#include "common/task_group.hpp"
#include "ssh/ssh_error.hpp"

namespace zorva::ssh {

struct TerminalInput {
    struct Data {
        std::string bytes;  // already decoded from Base64
    };
    struct Resize {
        std::uint32_t cols = 2;  // already raised to at least 2
        std::uint32_t rows = 2;
    };
    struct Close {};
    std::variant<Data, Resize, Close> value;
};

namespace detail {
struct TerminalQueueState {
    std::mutex m;
    std::deque<TerminalInput> items;
    std::size_t senders = 1;
    bool receiver_alive = true;
    std::function<void()> wake;  // set by the receiver; called outside the lock
};
}  // namespace detail

// A sending end of a session's unbounded input queue. Copies share the queue; it closes when
// the last sender is dropped. The registry keeps the only long-lived one.
class TerminalSender {
  public:
    explicit TerminalSender(std::shared_ptr<detail::TerminalQueueState> s) : s_(std::move(s)) {}
    TerminalSender(const TerminalSender& other) : s_(other.s_) {
        if (s_) {
            std::lock_guard lock(s_->m);
            ++s_->senders;
        }
    }
    TerminalSender(TerminalSender&&) noexcept = default;
    TerminalSender& operator=(TerminalSender other) noexcept {
        std::swap(s_, other.s_);
        return *this;
    }
    ~TerminalSender() { release(); }

    // Queues without waiting; false when the receiving pump is gone.
    bool send(TerminalInput input) {
        std::function<void()> wake;
        {
            std::lock_guard lock(s_->m);
            if (!s_->receiver_alive) return false;
            s_->items.push_back(std::move(input));
            wake = s_->wake;
        }
        if (wake) wake();
        return true;
    }

  private:
    void release() {
        if (!s_) return;
        std::function<void()> wake;
        {
            std::lock_guard lock(s_->m);
            if (--s_->senders == 0) wake = s_->wake;
        }
        if (wake) wake();
        s_.reset();
    }
    std::shared_ptr<detail::TerminalQueueState> s_;
};

// The pump's receiving end. Messages already queued are handed out before the queue reports
// that it is closed.
class TerminalReceiver {
  public:
    explicit TerminalReceiver(std::shared_ptr<detail::TerminalQueueState> s) : s_(std::move(s)) {}
    TerminalReceiver(TerminalReceiver&&) noexcept = default;
    TerminalReceiver& operator=(TerminalReceiver&&) noexcept = default;
    ~TerminalReceiver() { close(); }

    enum class Status { Message, Empty, Closed };
    Status try_take(std::optional<TerminalInput>& out) {
        std::lock_guard lock(s_->m);
        if (!s_->items.empty()) {
            out = std::move(s_->items.front());
            s_->items.pop_front();
            return Status::Message;
        }
        return s_->senders > 0 && s_->receiver_alive ? Status::Empty : Status::Closed;
    }
    // Called after every send and when the sender goes; must not block.
    void set_wake(std::function<void()> wake) {
        std::lock_guard lock(s_->m);
        s_->wake = std::move(wake);
    }
    // Refuses further sends and drops what is still queued.
    void close() {
        if (!s_) return;
        std::lock_guard lock(s_->m);
        s_->receiver_alive = false;
        s_->items.clear();
        s_->wake = nullptr;
    }

  private:
    std::shared_ptr<detail::TerminalQueueState> s_;
};

inline std::pair<TerminalSender, TerminalReceiver> make_terminal_queue() {
    auto s = std::make_shared<detail::TerminalQueueState>();
    return {TerminalSender(s), TerminalReceiver(s)};
}

class SshSessions : public SessionRegistry<TerminalSender> {
  public:
    // The pumps of the sessions; stopped and joined when the registry goes.
    TaskGroup& tasks() { return pumps_; }

    // Queues the message for the session's pump: UnknownSession when the id has no entry (or
    // the lock is poisoned), SessionClosed when the pump has stopped taking input.
    SshResult<void> send(Id id, TerminalInput input) {
        bool delivered = false;
        bool known = visit(id, [&](TerminalSender& s) { delivered = s.send(std::move(input)); });
        if (!known) return fail(SshError(SshError::UnknownSession{id}));
        if (!delivered) return fail(SshError(SshError::SessionClosed{}));
        return {};
    }

  private:
    TaskGroup pumps_;
};

}  // namespace zorva::ssh
