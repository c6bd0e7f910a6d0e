// The application handle: a cheap copyable reference to the running application, through which
// commands, background loops and their tasks reach the eight shared states, the runtime and the
// event sink. The states are created once by `setup` and live for the whole run; any thread may
// copy and use a handle.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/runtime.hpp"
#include "common/events.hpp"

namespace zorva::db {
class Db;
}
namespace zorva::vault {
class VaultState;
}
namespace zorva::ssh {
class SshSessions;
}
namespace zorva::sftp {
class SftpSessions;
}
namespace zorva::monitor {
class MonitorState;
struct MonitorContext;
}  // namespace zorva::monitor
namespace zorva::dbops {
class ConsoleSessions;
class BackupState;
struct BackupContext;
class KeptConnections;
}  // namespace zorva::dbops

namespace zorva::app {

// The eight shared states, in the order the set-up step registers them.
struct AppStates {
    std::shared_ptr<db::Db> db;
    std::shared_ptr<vault::VaultState> vault;
    std::shared_ptr<ssh::SshSessions> ssh_sessions;
    std::shared_ptr<sftp::SftpSessions> sftp_sessions;
    std::shared_ptr<monitor::MonitorState> monitor;
    std::shared_ptr<dbops::ConsoleSessions> console_sessions;
    std::shared_ptr<dbops::BackupState> backup;
    std::shared_ptr<dbops::KeptConnections> kept_connections;  // the browse commands'
};

class AppHandle {
  public:
    AppHandle(std::shared_ptr<Runtime> runtime, std::shared_ptr<const AppStates> states,
              std::shared_ptr<EventSink> events);

    const AppStates& states() const { return *states_; }
    // The stop of the task this handle was given to (a task command's body gets its own);
    // never stopped for UI commands and background code.
    std::stop_token stop_token() const { return stop_; }
    AppHandle with_stop(std::stop_token stop) const {
        AppHandle copy = *this;
        copy.stop_ = std::move(stop);
        return copy;
    }
    Runtime& runtime() const { return *runtime_; }
    const std::shared_ptr<Runtime>& runtime_ptr() const { return runtime_; }
    // The sink itself, for code below the command layer that takes an EventSink&.
    EventSink& events() const { return *events_; }
    const std::shared_ptr<EventSink>& events_ptr() const { return events_; }

    // Sends one event to the page; the sink keeps the order of calls.
    void emit(std::string_view name, std::string payload_json) const {
        events_->emit(name, std::move(payload_json));
    }

  private:
    std::shared_ptr<Runtime> runtime_;
    std::shared_ptr<const AppStates> states_;
    std::shared_ptr<EventSink> events_;
    std::stop_token stop_;
};

// The narrow views monitoring and backups take of the application (they never see the handle).
monitor::MonitorContext monitor_context(const AppHandle& app);
dbops::BackupContext backup_context(const AppHandle& app);

}  // namespace zorva::app
