// The Linux implementations of the core's desktop facilities (common/platform.hpp): notifications
// through libnotify and opening files through GIO's default applications (programs and scripts
// in the text editor). Created once at start-up; both may then be called from any thread.
#pragma once

#include <memory>
#include <string>

#include "common/platform.hpp"

namespace zorva::shell {

std::shared_ptr<Notifier> make_desktop_notifier();
std::shared_ptr<Opener> make_desktop_opener();

// The notification body as libnotify expects it: markup with the text's <, > and & escaped, so
// text from remote machines is shown as written and cannot inject markup.
std::string notification_body(std::string_view text);

// Whether the opener sends a file of this content type to the default text editor instead of
// the type's own application: types that application would run (programs, scripts, desktop
// entries, Java archives and the like), every text type, and an unknown type.
bool opened_as_text(const std::string& content_type);

}  // namespace zorva::shell
