// Page services of the host core beyond window, webview and app basics: each
// answers a command of its service that the authority admitted and returns
// false for a command it does not know.
#pragma once

#include <memory>

#include "host/core/backend.h"

namespace host {

bool event_service(const std::shared_ptr<AppCore>& core, Invocation& inv);
bool path_service(const std::shared_ptr<AppCore>& core, Invocation& inv);
// "plugin:app|" commands beyond name, version, identifier and host_version.
bool app_more_commands(const std::shared_ptr<AppCore>& core, Invocation& inv);

// The kind of package the program runs from: "deb" when the package manager
// installed the running program, else nullopt. Read once, then remembered.
std::optional<std::string> bundle_type();

}  // namespace host
