// run_app for GTK, the event loop and its posting queue.
#include <jsc/jsc.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "host/gtk/display.h"
#include "host/gtk/gtk_backend.h"
#include "host/gtk/tray.h"
#include "host/gtk/hotkeys.h"

namespace host {
namespace gtk {

void run_guarded(const std::shared_ptr<AppCore>& core, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Panic&) {
    // The report is already on standard error.
    exit_process(core, 101);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread '%s' ended by an exception: %s\n",
                 thread_name().empty() ? "main" : thread_name().c_str(), e.what());
    exit_process(core, 101);
  } catch (...) {
    std::fprintf(stderr, "thread '%s' ended by an unknown exception\n",
                 thread_name().empty() ? "main" : thread_name().c_str());
    exit_process(core, 101);
  }
}

GtkBackend::GtkBackend() : loop_thread_(std::this_thread::get_id()) {
  tray_ = std::make_unique<Tray>(this);
  hotkeys_ = std::make_unique<Hotkeys>(this);
}

GtkBackend::~GtkBackend() = default;

bool GtkBackend::is_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

bool GtkBackend::post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (!accepting_) return false;
  queue_.push_back(std::move(fn));
  if (!scheduled_) {
    scheduled_ = true;
    // g_idle_add_full is safe from any thread and wakes the loop.
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::drain_cb, this, nullptr);
  }
  return true;
}

gboolean GtkBackend::drain_cb(gpointer self) {
  static_cast<GtkBackend*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void GtkBackend::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(queue_);
    scheduled_ = false;
  }
  // One batch in order; what the batch posts runs in the next one, after the
  // requests that other threads queued meanwhile.
  for (auto& fn : batch) {
    if (quit_requested_) break;
    guarded(core_, fn);
  }
}

int GtkBackend::run_loop() {
  loop_running_ = true;
  gtk_main();
  loop_running_ = false;
  {
    std::lock_guard lock(mu_);
    accepting_ = false;
    queue_.clear();
  }
  return exit_code_;
}

void GtkBackend::request_exit(int code) {
  // Queued behind every request posted before it.
  bool posted = post([this, code] {
    if (quit_requested_) return;
    quit_requested_ = true;
    exit_code_ = code;
    if (loop_running_) gtk_main_quit();
  });
  if (!posted && !quit_requested_) exit_process(core_, code);
}

namespace {

std::vector<std::string> read_process_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string current;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) args.push_back(std::move(current));
  return args;
}

// What happens once the loop runs: the configured windows, then the set-up hook.
void on_ready(GtkBackend& backend) {
  const auto& core = backend.core();
  for (const WindowOptions& options : core->context.config.app.windows) {
    if (!options.create) continue;
    Status s = backend.create_window(options);
    if (!s.ok()) {
      try {
        panic("Failed to setup app: " + s.error().message);
      } catch (const Panic&) {
        exit_process(core, 101);
      }
    }
  }
  if (!core->setup_hook) return;
  Status s;
  guarded(core, [&] { s = core->setup_hook(AppHandle(core)); });
  if (!s.ok()) {
    try {
      panic("Failed to setup app: error encountered during setup hook: " + s.error().message);
    } catch (const Panic&) {
      exit_process(core, 101);
    }
  }
}

}  // namespace
}  // namespace gtk

Status run_app(AppBuilder builder, AppContext context) {
  // JavaScriptCore runs no script in this process: WebKit only turns each
  // page message into a value here. Without its JIT the engine it starts for
  // that on the first message takes about 1 MiB less (no compiler thunks, no
  // executable pool). Set before anything can start the engine.
  jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
  // The backend and the core live until the process ends.
  auto* backend = new gtk::GtkBackend();
  auto core = std::make_shared<AppCore>();
  core->backend = backend;
  core->context = std::move(context);
  core->plugins = std::move(builder.plugins);
  core->setup_hook = builder.setup_hook;
  core->page_load_hook = builder.page_load_hook;
  core->invoke_handler = builder.invoke_handler;
  core->process_args = gtk::read_process_args();
  core->runtime = std::make_shared<Runtime>(4);
  backend->attach(core);

  AppHandle app(core);
  if (core->context.pages) core->context.pages->setup();
  // The services start first, in registration order: a second copy hands its
  // launch to the first one and ends here, also where it could not open the
  // display. None of them needs GTK to start.
  for (auto& plugin : core->plugins) {
    Status s;
    gtk::guarded(core, [&] { s = plugin->start(app); });
    if (!s.ok()) return s.error();
  }
  if (Status s = gtk::open_x11_display(core->context.package_info.package_name); !s.ok()) return s;

  backend->post([backend] { gtk::on_ready(*backend); });
  int code = backend->run_loop();
  exit_process(core, code);
}

}  // namespace host
