// The one way the core pushes events to the page. Subsystems below the command layer receive an
// EventSink& (or a shared_ptr to one) from their caller; the shell and the headless core
// implement it. emit may be called from any thread; implementations keep the order of calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorva {

class EventSink {
public:
    virtual ~EventSink() = default;
    // name: the kebab-case event name ("ssh-output"); payload_json: the payload as JSON text.
    virtual void emit(std::string_view name, std::string payload_json) = 0;
    // Payload bytes accepted but not yet handed to the page. Producers that can wait use it to
    // hold back (a terminal leaves output in its SSH channel while the page lags). A sink that
    // keeps no count answers 0.
    virtual std::size_t backlog_bytes() const { return 0; }
};

}  // namespace zorva
