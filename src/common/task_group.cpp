#include "common/task_group.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.hpp"

namespace zorva {

struct TaskGroup::State {
    struct Entry {
        std::jthread thread;
        bool finished = false;
    };
    std::mutex m;
    std::condition_variable cv;
    // Shared with the entry's own thread, which marks it finished as its last step.
    std::list<std::shared_ptr<Entry>> entries;
    std::size_t running = 0;
    bool stopping = false;

    // Ended threads, taken out of the list to be joined outside the lock.
    std::vector<std::jthread> take_finished() {
        std::vector<std::jthread> out;
        for (auto it = entries.begin(); it != entries.end();) {
            if ((*it)->finished) {
                out.push_back(std::move((*it)->thread));
                it = entries.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
};

namespace {

// Joins threads handed over by a group that was destroyed on one of its own threads, which
// cannot join itself. Lives as long as the process.
class Reaper {
  public:
    static Reaper& get() {
        static Reaper* r = new Reaper;
        return *r;
    }
    void hand_over(std::jthread t) {
        {
            std::lock_guard lock(m_);
            queue_.push_back(std::move(t));
        }
        cv_.notify_one();
    }

  private:
    Reaper()
        : thread_([this] {
              for (;;) {
                  std::vector<std::jthread> batch;
                  {
                      std::unique_lock lock(m_);
                      cv_.wait(lock, [&] { return !queue_.empty(); });
                      batch.swap(queue_);
                  }
                  batch.clear();  // joins
              }
          }) {}
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::jthread> queue_;
    std::jthread thread_;  // started last, once the members it uses exist
};

// Every live group of the process, for the exit sequence.
struct Registry {
    std::mutex m;
    std::vector<std::weak_ptr<TaskGroup::State>> groups;
    std::vector<std::pair<std::string, ExitStep>> steps;
    std::mutex exiting;  // held by the one exit in progress

    static Registry& get() {
        static Registry* r = new Registry;  // outlives every static that might use it
        return *r;
    }
    std::vector<std::shared_ptr<TaskGroup::State>> live() {
        std::lock_guard lock(m);
        std::vector<std::shared_ptr<TaskGroup::State>> out;
        for (auto it = groups.begin(); it != groups.end();) {
            if (auto s = it->lock()) {
                out.push_back(std::move(s));
                ++it;
            } else {
                it = groups.erase(it);
            }
        }
        return out;
    }
};

void stop_all(TaskGroup::State& s) {
    std::lock_guard lock(s.m);
    s.stopping = true;
    for (auto& e : s.entries) e->thread.request_stop();
}

bool wait_for_none(TaskGroup::State& s, TaskGroup::Clock::time_point deadline,
                   std::size_t allowed = 0) {
    std::unique_lock lock(s.m);
    return s.cv.wait_until(lock, deadline, [&] { return s.running <= allowed; });
}

}  // namespace

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {
    auto& reg = Registry::get();
    std::lock_guard lock(reg.m);
    reg.groups.push_back(state_);
}

TaskGroup::~TaskGroup() {
    stop_all(*state_);
    const auto self = std::this_thread::get_id();
    bool on_own_thread = false;
    {
        std::lock_guard lock(state_->m);
        for (auto& e : state_->entries)
            on_own_thread = on_own_thread || (!e->finished && e->thread.get_id() == self);
    }
    // Our own task, if this runs on one, ends only after we return.
    {
        std::unique_lock lock(state_->m);
        state_->cv.wait(lock, [&] { return state_->running <= (on_own_thread ? 1u : 0u); });
    }
    std::list<std::shared_ptr<State::Entry>> entries;
    {
        std::lock_guard lock(state_->m);
        entries.swap(state_->entries);
    }
    for (auto& e : entries) {
        if (e->thread.get_id() == self)
            Reaper::get().hand_over(std::move(e->thread));
        else if (e->thread.joinable())
            e->thread.join();
    }
}

std::stop_source TaskGroup::spawn(Body body) {
    std::vector<std::jthread> ended;
    std::stop_source source;
    {
        std::lock_guard lock(state_->m);
        ended = state_->take_finished();
        auto entry = std::make_shared<State::Entry>();
        state_->entries.push_back(entry);
        ++state_->running;
        try {
            // The thread's last step needs the lock held here, so it cannot finish before its
            // entry holds it.
            entry->thread = std::jthread(
                [state = state_, entry, body = std::move(body)](std::stop_token stop) mutable {
                    // Waits for spawn to finish: a task of a stopping group sees its stop at once.
                    { std::lock_guard setup(state->m); }
                    try {
                        body(stop);
                    } catch (...) {
                        // A body answers its own failures; nothing is left to tell here.
                    }
                    body = nullptr;  // its captures go before the task counts as ended
                    std::lock_guard lock(state->m);
                    entry->finished = true;
                    --state->running;
                    state->cv.notify_all();
                    // Joined by the reaper as soon as it has ended, not at the next spawn.
                    Reaper::get().hand_over(std::move(entry->thread));
                });
        } catch (...) {
            --state_->running;
            state_->entries.pop_back();
            throw;
        }
        source = entry->thread.get_stop_source();
        if (state_->stopping) source.request_stop();
    }
    ended.clear();  // joins threads whose bodies have returned
    return source;
}

void TaskGroup::request_stop() {
    stop_all(*state_);
}

bool TaskGroup::wait_until(Clock::time_point deadline) {
    return wait_for_none(*state_, deadline);
}

std::size_t TaskGroup::running() const {
    std::lock_guard lock(state_->m);
    return state_->running;
}

TaskGroup& process_tasks() {
    static TaskGroup* g = new TaskGroup;  // stopped by the exit sequence, never destroyed
    return *g;
}

void add_exit_step(std::string name, ExitStep step) {
    auto& reg = Registry::get();
    std::lock_guard lock(reg.m);
    reg.steps.emplace_back(std::move(name), std::move(step));
}

void exit_process(int status, std::chrono::milliseconds bound) {
    auto& reg = Registry::get();
    std::lock_guard exiting(reg.exiting);  // a second caller waits for the first to end it all
    const auto deadline = TaskGroup::Clock::now() + bound;
    // The bound holds whatever happens below: a stuck step or task cannot keep the process.
    // Never destroyed: the process ends first.
    [[maybe_unused]] static auto* watchdog = new std::jthread([deadline, status] {
        std::this_thread::sleep_until(deadline);
        ::_exit(status);
    });
    auto groups = reg.live();
    for (auto& g : groups) stop_all(*g);
    std::vector<std::pair<std::string, ExitStep>> steps;
    {
        std::lock_guard lock(reg.m);
        steps = reg.steps;
    }
    for (auto& [name, step] : steps) {
        try {
            step(deadline);
        } catch (...) {
            log::error("exit step {} failed", name);
        }
    }
    // A task running this very sequence cannot end before it does.
    const auto self = std::this_thread::get_id();
    for (auto& g : groups) {
        std::size_t own = 0;
        {
            std::lock_guard lock(g->m);
            for (auto& e : g->entries) own += !e->finished && e->thread.get_id() == self;
        }
        wait_for_none(*g, deadline, own);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

}  // namespace zorva
