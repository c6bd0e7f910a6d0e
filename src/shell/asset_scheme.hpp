// The `zorva://localhost/` scheme: serves the embedded page files from memory with their content
// types and answers 404 for anything else; nothing is read from disk. Registered as secure (the
// page needs a secure context) and CORS-enabled (module scripts are loaded cross-origin).
// GTK main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace zorva::shell {

void register_asset_scheme(WebKitWebContext* context, bool trace);

}  // namespace zorva::shell
