// The set-up step: resolves the application-data folder, opens the store in it and creates the
// eight shared states in their registration order. Runs once on the UI thread (the window
// program) or the main thread (the headless core) before any command is handled.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "common/error.hpp"

namespace zorva::app {

inline constexpr const char* APP_IDENTIFIER = "com.zorva.manager";
inline constexpr const char* DB_FILE_NAME = "zorva.db";
// The failure when the system names no application-data folder.
inline constexpr const char* UNKNOWN_PATH_TEXT = "unknown path";
// Exit status of a failed start-up.
inline constexpr int SETUP_FAILURE_STATUS = 101;

// `$XDG_DATA_HOME` (when absolute) or `$HOME/.local/share`, joined with the identifier.
TextResult<std::filesystem::path> app_data_dir();

// Opens or creates "zorva.db" in the application-data folder (or in data_dir_override) and
// creates the shared states; the failure is the display text ("unknown path" or the store
// error's text). Nothing is created when it fails.
TextResult<std::shared_ptr<AppStates>> setup(
    std::optional<std::filesystem::path> data_dir_override = std::nullopt);

// Starts the background loops that take a clone of the handle (once the subsystems that own
// them exist); a second call starts nothing.
void start_background_loops(const AppHandle& app);

// Closes every terminal, SFTP and database console session through its own close command: a
// page that loads again cannot reach the sessions the previous page opened. Edit copies stay on
// disk. Any thread.
void close_page_sessions(const AppStates& states);

// The exit's step for the store: one last checkpoint, so a password change shortly before the
// exit leaves no old key material in the journal. Waits at most 100 ms for the store's lock and
// never for the file; skipped when it cannot run at once. Any thread.
void checkpoint_store_at_exit(const AppStates& states);

// The line a failed set-up writes to the standard error stream before the process ends with
// SETUP_FAILURE_STATUS.
std::string setup_failure_text(std::string_view error);

}  // namespace zorva::app
