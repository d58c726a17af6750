// A recording backend for unit tests of code that runs on the host: every
// operation is written to a log ("show main", "eval main <script>", ...), and
// answers can be scripted. The thread that creates it counts as the event
// loop; posted work waits in a queue until run_pending().
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/core/backend.h"

namespace testing_support {

class FakeBackend : public host::Backend {
 public:
  FakeBackend();

  // ---- scripting ----
  std::vector<std::string> windows{"main"};      // labels that exist
  std::map<std::string, bool> fullscreen;        // per label
  std::map<std::string, bool> maximizable;       // per label (default true)
  std::set<std::string> failing;                 // operations (e.g. "is_maximizable") that fail
  std::deque<int> dialog_answers;                // next answers of show_dialog (default -1)
  std::set<std::string> taken_hotkeys;           // key names another client holds
  bool tray_shown = true;                        // whether a tray host shows the tray icon

  // ---- observation ----
  std::vector<std::string> log() const;
  void clear_log();
  std::vector<host::MessageDialog> dialogs() const;
  std::vector<host::TrayIconOptions> trays;
  std::map<std::string, std::vector<std::function<void(const host::WindowEvent&)>>> listeners;
  std::map<std::uint32_t, std::function<void(std::uint32_t, bool)>> hotkeys;
  std::optional<int> exit_code;
  bool muted = false;
  // Runs the work posted to the loop, in order; returns how many ran.
  int run_pending();
  // Runs posted work, as it arrives from other threads, until `done()` holds
  // or `timeout` has passed; returns done().
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
  // How many posted closures wait for run_pending().
  std::size_t pending_count() const;
  // The loop stops as a real one does at quit: later posts are refused and
  // the closures still queued are destroyed without running.
  void stop_loop();

  // ---- host::Backend ----
  bool is_loop_thread() const override;
  bool post(std::function<void()> fn) override;
  int show_dialog(const host::MessageDialog& dialog) override;
  std::vector<std::string> window_labels() override;
  bool has_window(const std::string& label) override;
  host::Status create_window(const host::WindowOptions& options) override;
  host::Status show(const std::string& label) override;
  host::Status hide(const std::string& label) override;
  host::Status unminimize(const std::string& label) override;
  host::Status minimize(const std::string& label) override;
  bool tray_icon_shown() override;
  host::Status set_focus(const std::string& label) override;
  host::Status set_fullscreen(const std::string& label, bool on) override;
  host::Status set_title(const std::string& label, const std::string& title) override;
  host::Status maximize(const std::string& label) override;
  host::Status set_maximizable(const std::string& label, bool on) override;
  host::Status set_resizable(const std::string& label, bool on) override;
  host::Status close(const std::string& label) override;
  host::Result<bool> is_fullscreen(const std::string& label) override;
  host::Result<bool> is_maximizable(const std::string& label) override;
  host::Status eval_script(const std::string& label, const std::string& script) override;
  host::Status with_native_webview(const std::string& label,
                                   const std::function<void(host::NativeWebview&)>& fn) override;
  host::Status listen_window_events(const std::string& label,
                                    std::function<void(const host::WindowEvent&)> listener) override;
  host::Result<host::MenuItem> make_menu_item(host::MenuItem item) override;
  host::Result<host::Menu> make_menu(std::vector<host::MenuItem> items) override;
  host::Status build_tray_icon(host::TrayIconOptions tray_options) override;
  host::Status open_uri(const std::string& uri) override;
  host::Status register_hotkey(std::uint32_t id, std::uint32_t modifiers, const std::string& key,
                               std::function<void(std::uint32_t, bool)> handler) override;
  host::Status unregister_hotkey(std::uint32_t id) override;
  void request_exit(int code) override;
  void prepare_for_exit() override;

 private:
  host::Status record(const std::string& op, const std::string& label, const std::string& extra = {});
  std::thread::id loop_;
  mutable std::mutex mu_;
  std::vector<std::string> log_;
  std::vector<host::MessageDialog> dialogs_;
  std::deque<std::function<void()>> pending_;
  bool stopped_ = false;
};

// An application core on a FakeBackend with the given context (plugins may be
// added to core->plugins); tasks run on a real runtime.
struct FakeApp {
  FakeBackend backend;
  std::shared_ptr<host::AppCore> core;
  // With one worker, tasks run one after the other in the order spawned.
  explicit FakeApp(host::AppContext context = {}, unsigned workers = 2);
  host::AppHandle handle() const { return host::AppHandle(core); }
};

}  // namespace testing_support
