/*
 * Creates the task group and hands each spawned body to it by move.
 */
#include "app/runtime.hpp"

namespace zorva::app {

Runtime::Runtime() : tasks_(std::make_unique<TaskGroup>()) {}

Runtime::~Runtime() = default;

std::stop_source Runtime::spawn_task(TaskGroup::Body fn) {
    return tasks_->spawn(std::move(fn));
}

}  // namespace zorva::app
