/*
 * Wires the application together and runs it. start_app() registers the services and hooks on a
 * builder, builds the context on a side thread, and hands both to the host. While the host runs,
 * it calls back into setup_app(), handle_page_load(), handle_invoke() and, on a second launch,
 * handle_second_instance().
 */
#include "src/lib.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "config/app_context.h"
#include "host/services/services.h"
#include "src/page_load.h"
#include "src/setup.h"

namespace gamebox {

namespace {
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
}

void app_main() { start_app(); }

host::AppContext build_context_thread() { return config::build_app_context(); }

void start_app() {
  host::set_thread_name("main");
  host::AppBuilder builder = host::new_app_builder();
  // Services are added before run_app() because later code looks them up: setup_app(), for one,
  // panics without GlobalShortcut.
  builder.add_plugin(std::make_unique<host::services::SingleInstance>(&handle_second_instance));
  builder.add_plugin(std::make_unique<host::services::Shell>());
  builder.add_plugin(std::make_unique<host::services::Updater>(std::map<std::string, std::string>{}));
  builder.add_plugin(std::make_unique<host::services::GlobalShortcut>());
  builder.add_plugin(std::make_unique<host::services::Dialog>());
  builder.add_plugin(std::make_unique<host::services::Opener>(/*link_click_opening=*/true));
  builder.set_setup_hook(&setup_app);
  builder.set_page_load_hook(&handle_page_load);
  builder.set_invoke_handler(&handle_invoke);

  // The context is built on a side thread with a large stack, then moved here.
  std::optional<host::AppContext> context;
  // The thread writes to the local `context` by reference, so it must be joined before `context`
  // is read or goes out of scope.
  auto thread = host::spawn_thread([&context] { context.emplace(build_context_thread()); },
                                   "create generated application context", kContextThreadStack);
  if (!thread.ok()) {
    // The panic is caught right here to turn it into exit code 101.
    try {
      host::panic("unable to create thread with 8MiB stack: " + thread.error().message);
    } catch (const host::Panic&) {
      std::exit(101);
    }
  }
  if (!thread->join() || !context) {
    std::fputs("the generated application context panicked during creation\n", stderr);
    std::fflush(stderr);
    // _Exit() runs no exit handlers or static destructors and need not flush streams, hence the
    // explicit flush.
    std::_Exit(101);
  }

  host::Status status = host::run_app(std::move(builder), std::move(*context));
  if (!status.ok()) {
    try {
      host::panic("error while running the application: " + status.error().message);
    } catch (const host::Panic&) {
      std::exit(101);
    }
  }
}

bool handle_invoke(host::Invocation& invocation) {
  // False means that the command is not handled here; a rejected "greet" was still answered, so it
  // returns true.
  if (invocation.command() != "greet") return false;
  auto name = invocation.string_arg("name");
  if (!name.ok()) {
    invocation.reject(name.error().message);
    return true;
  }
  invocation.resolve("Hello, " + *name + "! You've been greeted from C++!");
  return true;
}

void handle_second_instance(const host::AppHandle& app, std::vector<std::string>, std::string) {
  auto main = app.find_window("main");
  if (!main) host::panic("no main window");
  // confirm_close() may have hidden or minimised the window, so both are undone before focus is
  // requested.
  host::expect(main->show(), "show main window");
  host::expect(main->unminimize(), "unminimize main window");
  host::expect(main->set_focus(), "focus main window");
}

}  // namespace gamebox
