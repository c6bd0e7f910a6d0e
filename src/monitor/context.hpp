// What monitoring's loop, rounds and commands reach of the running program: the store, the
// vault, the page's events and the monitor's own state (its clock and round among it). The
// command layer builds one from its handle; a copy is cheap and any thread may use it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/events.hpp"

namespace zorva::db {
class Db;
}
namespace zorva::vault {
class VaultState;
}

namespace zorva::monitor {

class MonitorState;

struct MonitorContext {
    std::shared_ptr<db::Db> db;
    std::shared_ptr<vault::VaultState> vault;
    std::shared_ptr<EventSink> events;
    std::shared_ptr<MonitorState> monitor;

    // Sends one event to the page; the sink keeps the order of calls.
    void emit(std::string_view name, std::string payload_json) const {
        events->emit(name, std::move(payload_json));
    }
};

}  // namespace zorva::monitor
