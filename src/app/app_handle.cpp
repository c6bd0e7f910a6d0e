#include "app/app_handle.hpp"

#include <utility>

namespace zorva::app {

AppHandle::AppHandle(std::shared_ptr<Runtime> runtime, std::shared_ptr<const AppStates> states,
                     std::shared_ptr<EventSink> events)
    : runtime_(std::move(runtime)), states_(std::move(states)), events_(std::move(events)) {}

}  // namespace zorva::app
