// Helpers for the tests of the set-up hook, the close confirmation, the tray
// and the shortcuts.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "config/build_settings.h"
#include "config/default_icon.h"
#include "config/package_info.h"
#include "host/services/services.h"
#include "unit/support/fake_backend.h"

namespace desktop_test {

// A context with the product's package info (of this build's version unless
// another is given) and default window icon.
inline host::AppContext context(bool with_icon = true, std::string_view version = gamebox::settings::app_version) {
  host::AppContext c;
  c.package_info = gamebox::config::make_package_info("岚岫游戏盒子", version);
  if (with_icon) c.default_window_icon = gamebox::config::default_window_icon();
  return c;
}

// An application with the services that the shell uses and one runtime
// worker, so that tasks run in the order they were spawned.
struct App : testing_support::FakeApp {
  explicit App(host::AppContext c = context(), bool with_dialog = true) : FakeApp(std::move(c), 1) {
    core->plugins.push_back(std::make_unique<host::services::Updater>());
    core->plugins.push_back(std::make_unique<host::services::GlobalShortcut>());
    if (with_dialog) core->plugins.push_back(std::make_unique<host::services::Dialog>());
  }
  // Waits until every task spawned so far has finished.
  bool drain_tasks() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    handle().spawn_task([done] { done->store(true); });
    return backend.run_until([&] { return done->load(); });
  }
  ~App() { drain_tasks(); }
};

}  // namespace desktop_test
