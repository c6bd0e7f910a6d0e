// The runtime: the task group (common/task_group.hpp) whose threads run the task commands, one
// thread each, and the connections they open. Background loops live with their own states
// (monitoring's MonitorState, the backups' BackupState) and pumps with their sessions' registries;
// the UI thread belongs to the shell. Owned by whoever runs the application (the shell or the
// headless core) through a shared_ptr; any thread may call every member.
#pragma once

#include <memory>
#include <stop_token>

#include "common/task_group.hpp"

namespace zorva::app {

class Runtime {
  public:
    Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Asks the running tasks to stop and waits for them.
    ~Runtime();

    // Runs one task command on a thread of its own in tasks(): command bodies wait on the
    // network, and any number of them may run at once. fn gets the task's stop token. Throws
    // std::system_error when no thread can be created.
    std::stop_source spawn_task(TaskGroup::Body fn);
    TaskGroup& tasks() { return *tasks_; }

  private:
    std::unique_ptr<TaskGroup> tasks_;
};

}  // namespace zorva::app
