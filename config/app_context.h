// The application context: everything the program carries compiled in, built
// once at start-up and handed to the host.
#pragma once

#include "host/core/context.h"

namespace gamebox::config {

// Builds the whole context: configuration record, embedded pages, package
// info, the permission manifests and the resolved table behind the permission
// authority, the default window icon and the page bridge scripts. A build-time
// value that does not parse panics (host::Panic) on the calling thread.
host::AppContext build_app_context();

}  // namespace gamebox::config
