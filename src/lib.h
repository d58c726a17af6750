// Entry, start-up, the page command handler and the second-launch callback.
#pragma once

#include <string>
#include <vector>

#include "host/core/app.h"

namespace gamebox {

void app_main();
void start_app();
host::AppContext build_context_thread();
bool handle_invoke(host::Invocation& invocation);
void handle_second_instance(const host::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace gamebox
