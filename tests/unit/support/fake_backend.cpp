/*
 * Stands in for the host's window system in tests. Most operations go through record(), which
 * either returns an error or adds a log line; setters then change the scripted state only on
 * success. Closures posted from other threads wait in a queue that the test drains with
 * run_pending() or run_until(). One non-recursive mutex guards the log, dialogs, queue and stop
 * flag, so no method may hold it while calling record() or running a closure. FakeApp joins such a
 * backend to an application core with a real runtime.
 */
#include "unit/support/fake_backend.h"

#include <algorithm>

namespace testing_support {

FakeBackend::FakeBackend() : loop_(std::this_thread::get_id()) {}

std::vector<std::string> FakeBackend::log() const {
  std::lock_guard lock(mu_);
  return log_;
}
void FakeBackend::clear_log() {
  std::lock_guard lock(mu_);
  log_.clear();
}
std::vector<host::MessageDialog> FakeBackend::dialogs() const {
  std::lock_guard lock(mu_);
  return dialogs_;
}

// Work posted by a running closure is run in the same call and counted: with two queued, the first
// of which posts one more, the result is 3. A closure that always posts itself again would keep
// this from returning.
int FakeBackend::run_pending() {
  int n = 0;
  for (;;) {
    std::function<void()> fn;
    {
      // The lock covers only the removal, because fn() may itself call post() or record(), which
      // take the same mutex.
      std::lock_guard lock(mu_);
      if (pending_.empty()) return n;
      fn = std::move(pending_.front());
      pending_.pop_front();
    }
    fn();
    ++n;
  }
}

bool FakeBackend::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Draining comes before the first check, so even a zero timeout gives queued work one chance
    // to run. The deadline is looked at only between rounds; a long closure can overrun it.
    run_pending();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::size_t FakeBackend::pending_count() const {
  std::lock_guard lock(mu_);
  return pending_.size();
}

void FakeBackend::stop_loop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    // Taken in the same locked section that sets the flag, so a concurrent post() either lands in
    // the dropped batch or is refused.
    dropped.swap(pending_);
  }
  dropped.clear();  // outside the lock: destructors may answer waiting threads
}

host::Status FakeBackend::record(const std::string& op, const std::string& label, const std::string& extra) {
  std::lock_guard lock(mu_);
  // A scripted failure wins over the window check, and neither error leaves a log line.
  if (failing.count(op)) return host::Error(op + " failed");
  // An empty label marks an operation that belongs to no window, so the lookup is skipped.
  if (!label.empty() && std::find(windows.begin(), windows.end(), label) == windows.end())
    return host::Error("window not found: " + label);
  // Empty parts add no space: "set_fullscreen", "main", "true" gives "set_fullscreen main true",
  // while "menu", "", "3" gives "menu 3".
  log_.push_back(op + (label.empty() ? "" : " " + label) + (extra.empty() ? "" : " " + extra));
  return {};
}

bool FakeBackend::is_loop_thread() const { return std::this_thread::get_id() == loop_; }

bool FakeBackend::post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  // Listing "post" in failing refuses work without stopping the loop, so closures already queued
  // can still run.
  if (stopped_ || failing.count("post")) return false;
  pending_.push_back(std::move(fn));
  return true;
}

int FakeBackend::show_dialog(const host::MessageDialog& dialog) {
  std::lock_guard lock(mu_);
  dialogs_.push_back(dialog);
  log_.push_back("dialog " + dialog.text);
  if (dialog_answers.empty()) return -1;
  int a = dialog_answers.front();
  dialog_answers.pop_front();
  return a;
}

std::vector<std::string> FakeBackend::window_labels() {
  std::lock_guard lock(mu_);
  return windows;
}
bool FakeBackend::has_window(const std::string& label) {
  std::lock_guard lock(mu_);
  return std::find(windows.begin(), windows.end(), label) != windows.end();
}
host::Status FakeBackend::create_window(const host::WindowOptions& o) {
  {
    std::lock_guard lock(mu_);
    if (std::find(windows.begin(), windows.end(), o.label) != windows.end())
      return host::Error("a window with label `" + o.label + "` already exists");
    // The label must be listed before record() runs, which would otherwise answer that the window
    // was not found.
    windows.push_back(o.label);
  }
  return record("create", o.label, o.url.value);
}
host::Status FakeBackend::show(const std::string& l) { return record("show", l); }
host::Status FakeBackend::hide(const std::string& l) { return record("hide", l); }
host::Status FakeBackend::unminimize(const std::string& l) { return record("unminimize", l); }
host::Status FakeBackend::minimize(const std::string& l) { return record("minimize", l); }
bool FakeBackend::tray_icon_shown() { return tray_shown; }
host::Status FakeBackend::set_focus(const std::string& l) { return record("set_focus", l); }
host::Status FakeBackend::set_fullscreen(const std::string& l, bool on) {
  auto s = record("set_fullscreen", l, on ? "true" : "false");
  if (s.ok()) fullscreen[l] = on;
  return s;
}
host::Status FakeBackend::set_title(const std::string& l, const std::string& t) { return record("set_title", l, t); }
host::Status FakeBackend::maximize(const std::string& l) { return record("maximize", l); }
host::Status FakeBackend::set_maximizable(const std::string& l, bool on) {
  auto s = record("set_maximizable", l, on ? "true" : "false");
  if (s.ok()) maximizable[l] = on;
  return s;
}
host::Status FakeBackend::set_resizable(const std::string& l, bool on) {
  return record("set_resizable", l, on ? "true" : "false");
}
host::Status FakeBackend::close(const std::string& l) {
  // Recorded while the label is still listed, since record() rejects unknown windows; after the
  // erase, later operations on it fail.
  auto s = record("close", l);
  if (s.ok()) {
    std::lock_guard lock(mu_);
    windows.erase(std::find(windows.begin(), windows.end(), l));
  }
  return s;
}
host::Result<bool> FakeBackend::is_fullscreen(const std::string& l) {
  auto s = record("is_fullscreen", l);
  if (!s.ok()) return s.error();
  // The count() test keeps a mere query from inserting an entry through operator[].
  return fullscreen.count(l) ? fullscreen[l] : false;
}
host::Result<bool> FakeBackend::is_maximizable(const std::string& l) {
  auto s = record("is_maximizable", l);
  if (!s.ok()) return s.error();
  return maximizable.count(l) ? maximizable[l] : true;
}
host::Status FakeBackend::eval_script(const std::string& l, const std::string& script) {
  return record("eval", l, script);
}

namespace {
// Holds a reference to the backend's flag, so a mute set through this short-lived object is still
// visible in the backend afterwards.
class FakeWebview : public host::NativeWebview {
 public:
  explicit FakeWebview(bool& muted) : muted_(muted) {}
  void* handle() override { return &muted_; }
  host::Status set_muted(bool m) override {
    muted_ = m;
    return {};
  }
  host::Result<bool> is_muted() override { return muted_; }

 private:
  bool& muted_;
};
}  // namespace

host::Status FakeBackend::with_native_webview(const std::string& l, const std::function<void(host::NativeWebview&)>& fn) {
  auto s = record("with_native_webview", l);
  if (!s.ok()) return s;
  // Lives only for this call, so fn must not keep the reference it gets. All windows share the one
  // muted flag.
  FakeWebview wv(muted);
  fn(wv);
  return {};
}
host::Status FakeBackend::listen_window_events(const std::string& l,
                                               std::function<void(const host::WindowEvent&)> listener) {
  auto s = record("listen", l);
  if (s.ok()) listeners[l].push_back(std::move(listener));
  return s;
}
host::Result<host::MenuItem> FakeBackend::make_menu_item(host::MenuItem item) {
  auto s = record("menu_item", "", item.id);
  if (!s.ok()) return s.error();
  return item;
}
host::Result<host::Menu> FakeBackend::make_menu(std::vector<host::MenuItem> items) {
  auto s = record("menu", "", std::to_string(items.size()));
  if (!s.ok()) return s.error();
  return host::Menu{std::move(items)};
}
host::Status FakeBackend::build_tray_icon(host::TrayIconOptions tray_options) {
  auto s = record("tray", "", tray_options.id);
  if (!s.ok()) return s;
  trays.push_back(std::move(tray_options));
  return {};
}
host::Status FakeBackend::open_uri(const std::string& uri) { return record("open_uri", "", uri); }
host::Status FakeBackend::register_hotkey(std::uint32_t id, std::uint32_t, const std::string& key,
                                          std::function<void(std::uint32_t, bool)> handler) {
  // Tested before record(), so a refused key leaves neither a log line nor a handler.
  if (taken_hotkeys.count(key)) return host::Error("the key combination is held by another client");
  auto s = record("hotkey", "", std::to_string(id));
  // Registering the same id again replaces its earlier handler.
  if (s.ok()) hotkeys[id] = std::move(handler);
  return s;
}
host::Status FakeBackend::unregister_hotkey(std::uint32_t id) {
  hotkeys.erase(id);
  return record("unhotkey", "", std::to_string(id));
}
void FakeBackend::request_exit(int code) {
  (void)record("exit", "", std::to_string(code));
  // Set whatever record() answered, and the process keeps running, so a test can read the code
  // afterwards.
  exit_code = code;
}
void FakeBackend::prepare_for_exit() { (void)record("prepare_for_exit", ""); }

FakeApp::FakeApp(host::AppContext context, unsigned workers) : core(std::make_shared<host::AppCore>()) {
  // The core gets the address of this object's own member, so handles that outlive the FakeApp
  // must not reach the backend.
  core->backend = &backend;
  core->context = std::move(context);
  core->runtime = std::make_shared<host::Runtime>(workers);
}

}  // namespace testing_support
