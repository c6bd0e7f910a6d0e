// Desktop facilities the core uses without depending on the toolkit: desktop notifications and
// opening a file with its default application. The shell installs the real implementations once
// at start-up, before the set-up step; tests and the headless core may install fakes. Both
// interfaces may be called from any thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace zorva {

class Notifier {
  public:
    virtual ~Notifier() = default;
    // title and body are plain text (the body often comes from remote machines); never markup.
    virtual void notify(std::string_view title, std::string_view body) = 0;
};

class Opener {
  public:
    virtual ~Opener() = default;
    // Opens a local file with the desktop's default application for its type, or with the text
    // editor where that application would run the file; returns once the application has been
    // started. The failure is a display text.
    virtual std::expected<void, std::string> open_path(const std::string& path) = 0;
};

// What the shell installed. Set before the set-up step and never replaced during a run, so the
// pointers need no lock once the event loop runs. Either may be null where nothing installed
// one (the headless core, unit tests): callers skip the notification or report the open as
// failed.
struct Platform {
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<Opener> opener;
};

inline Platform& platform() {
    static Platform installed;
    return installed;
}

}  // namespace zorva
