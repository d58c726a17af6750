// The webview host's public API: the application handle, windows and webviews
// by label, the builder with its hooks, services (plugins) and page commands.
// Nothing here knows the application that runs on it.
//
// The threading rule. One thread runs the event loop (the thread that called
// run_app); every call below may come from any thread, and keeps this rule:
//  - Window actions (show, hide, unminimize, set_focus, set_fullscreen,
//    set_title, maximize, set_maximizable, set_resizable, eval_script,
//    with_native_webview) run at once on the loop thread and return their
//    outcome. From any other thread they are queued in call order and do not
//    wait: their status says only whether the loop took them ("the event loop
//    no longer runs" when it did not); their outcome is not reported.
//  - close and listen_window_events are queued in the same way on every
//    thread, the loop thread included: the window closes, or the listener
//    starts, after the caller returns.
//  - Queries and creations (is_fullscreen, is_maximizable, find_window,
//    list_windows, create_window, open_uri, build_tray_icon, make_menu_item,
//    make_menu, prepare_for_exit) run at once on the loop thread; from any
//    other thread the caller waits for the loop's answer. When the loop stops
//    first, or stops with the request still queued, the answer is the error
//    "the event loop no longer runs"; a waiting caller is never left hanging.
//  - Dialogs (show_dialog, show_message_dialog) wait for the player and are
//    never called on the loop thread.
//  - Hooks, listeners, tray and menu handlers and service commands are called
//    on the loop thread; spawn_task runs its task on a runtime worker.
//  - A panic or an exception in a task or a spawned thread ends only that task
//    or thread; on the loop thread it ends the program with exit code 101.
//
// JSON (command arguments and answers, service settings, window effects,
// permission scopes) is declared here through <nlohmann/json_fwd.hpp> and held
// in JsonValue; code that reads or builds it includes <nlohmann/json.hpp>.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/acl/acl.h"
#include "host/base/json_value.h"
#include "host/core/context.h"
#include "host/base/panic.h"
#include "host/base/result.h"
#include "host/core/window_options.h"

namespace host {

class AppHandle;
class Backend;
struct AppCore;

// ---- Events ----
enum class PageLoadKind { Started, Finished };
struct PageLoadEvent {
  PageLoadKind kind = PageLoadKind::Started;
  std::string url;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Resized, Moved };
class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind), cancelled_(std::make_shared<std::atomic<bool>>(false)) {}
  WindowEventKind kind() const { return kind_; }
  // For CloseRequested: the window stays open.
  void cancel_close() const { cancelled_->store(true); }
  bool close_cancelled() const { return cancelled_->load(); }

 private:
  WindowEventKind kind_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Down;
};
struct TrayMenuEvent {
  std::string id;
};

// ---- Dialogs ----
enum class DialogKind { Info, Warning, Error };
struct DialogButtons {
  enum class Kind { Ok, OkCancel, YesNo, YesNoCancel, OkCustom, OkCancelCustom, YesNoCancelCustom } kind = Kind::Ok;
  std::vector<std::string> labels;  // custom labels, in button order
  static DialogButtons ok() { return {}; }
  static DialogButtons ok_cancel_custom(std::string ok, std::string cancel) {
    return {Kind::OkCancelCustom, {std::move(ok), std::move(cancel)}};
  }
};
struct MessageDialog {
  std::string text;
  std::optional<std::string> title;  // default: the package's app_name
  DialogKind kind = DialogKind::Info;
  DialogButtons buttons;
};

// ---- Tray and menus ----
struct MenuItem {
  std::string id;
  std::string label;
  bool check = false;    // a check item flips its own mark on activation
  bool checked = false;
  bool enabled = true;
  bool separator = false;           // a line; id and label are not shown
  bool submenu = false;             // opens `children`
  std::vector<MenuItem> children;
};
struct Menu {
  std::vector<MenuItem> items;
};
struct TrayIconOptions {
  std::string id;
  std::string tooltip;
  std::optional<Image> icon;
  Menu menu;
  bool menu_on_left_click = true;
  std::function<void(const AppHandle&, const TrayMenuEvent&)> on_menu;
  std::function<void(const AppHandle&, const TrayIconEvent&)> on_icon;
};

// ---- Native webview access ----
class NativeWebview {
 public:
  virtual ~NativeWebview() = default;
  virtual void* handle() = 0;  // the platform's webview object
  virtual Status set_muted(bool muted) = 0;
  virtual Result<bool> is_muted() = 0;
};

// ---- Windows and webviews, addressed by label ----
class Window {
 public:
  Window(std::shared_ptr<AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }

  Status show() const;
  Status hide() const;
  Status unminimize() const;
  Status minimize() const;
  Status set_focus() const;
  Status set_fullscreen(bool on) const;
  Status set_title(std::string title) const;
  Status maximize() const;
  Status set_maximizable(bool on) const;
  Status set_resizable(bool on) const;
  Status close() const;  // always posted: the window closes after the caller returns
  Result<bool> is_fullscreen() const;
  Result<bool> is_maximizable() const;
  Status eval_script(std::string script) const;
  Status with_native_webview(std::function<void(NativeWebview&)> fn) const;
  Status listen_window_events(std::function<void(const WindowEvent&)> listener) const;
  AppHandle app_handle() const;

 private:
  std::shared_ptr<AppCore> core_;
  std::string label_;
};

// Each webview is the only one in its window and bears the window's label.
class Webview {
 public:
  Webview(std::shared_ptr<AppCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  Window owner_window() const { return Window(core_, label_); }
  Status eval_script(std::string script) const;
  AppHandle app_handle() const;

 private:
  std::shared_ptr<AppCore> core_;
  std::string label_;
};

// ---- Page commands ----
class Invocation {
 public:
  using Reply = std::function<void(bool ok, nlohmann::json value)>;
  Invocation(std::string command, nlohmann::json args, std::string window_label, std::string webview_label,
             acl::PageOrigin origin, Reply reply);

  const std::string& command() const { return command_; }
  // For "plugin:<service>|<name>": the service and command name; empty otherwise.
  std::string_view service() const;
  std::string_view name() const;
  const nlohmann::json& args() const { return args_.get(); }
  const std::string& window_label() const { return window_label_; }
  const std::string& webview_label() const { return webview_label_; }
  const acl::PageOrigin& origin() const { return origin_; }
  const std::vector<const acl::PermissionEntry*>& entries() const { return entries_; }
  void set_entries(std::vector<const acl::PermissionEntry*> e) { entries_ = std::move(e); }
  // Where the text of the arguments held a key twice in one object, which the
  // parsed arguments no longer show: the keys from the arguments object down
  // to the repeated key (arrays on the way are not named).
  const std::optional<std::vector<std::string>>& repeated_key() const { return repeated_key_; }
  void set_repeated_key(std::vector<std::string> path) { repeated_key_ = std::move(path); }

  // Answers once; later answers are ignored.
  void resolve(nlohmann::json value);
  void reject(std::string error);
  bool answered() const { return *answered_; }

  // The argument `key` as T, or the invalid-arguments error text:
  // "invalid args `key` for command `cmd`: <reason>".
  Result<std::string> string_arg(std::string_view key) const;
  Result<bool> bool_arg(std::string_view key) const;
  Result<nlohmann::json> json_arg(std::string_view key) const;  // any value, required
  std::string invalid_args(std::string_view key, std::string_view reason) const;

 private:
  std::string command_;
  JsonValue args_;
  std::string window_label_;
  std::string webview_label_;
  acl::PageOrigin origin_;
  std::vector<const acl::PermissionEntry*> entries_;
  std::optional<std::vector<std::string>> repeated_key_;
  Reply reply_;
  std::shared_ptr<bool> answered_;
};

// ---- Services ----
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called by run_app in registration order before the event loop runs; an
  // error stops start-up. The single-instance service may end the process here.
  virtual Status start(const AppHandle&) { return {}; }
  // Called once on the loop when the application exits.
  virtual void on_exit() {}
  // The service's own scripts, put into every page after the page bridge.
  virtual std::vector<std::string_view> page_scripts() const { return {}; }
  // A page command "plugin:<name()>|<command>" that the authority admitted.
  // Returns false for a command the service does not know.
  virtual bool invoke(const AppHandle&, Invocation&) { return false; }
};

// ---- Hooks and builder ----
using SetupHook = Status (*)(const AppHandle&);
using PageLoadHook = void (*)(const Webview&, const PageLoadEvent&);
using InvokeHandler = bool (*)(Invocation&);

class AppBuilder {
 public:
  AppBuilder& add_plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& set_setup_hook(SetupHook hook);
  AppBuilder& set_page_load_hook(PageLoadHook hook);
  AppBuilder& set_invoke_handler(InvokeHandler handler);

  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup_hook = nullptr;
  PageLoadHook page_load_hook = nullptr;
  InvokeHandler invoke_handler = nullptr;
};

AppBuilder new_app_builder();

// Builds the application from builder and context, starts the services in
// registration order, runs the event loop on the calling thread, creates the
// configured windows and calls the set-up hook once. Provided by the backend
// chosen at link time. Ends the process with the code that exit_app asked for.
Status run_app(AppBuilder builder, AppContext context);

// ---- Threads ----
class ThreadHandle {
 public:
  ThreadHandle() = default;
  ThreadHandle(ThreadHandle&&) noexcept;
  ThreadHandle& operator=(ThreadHandle&&) noexcept;
  ~ThreadHandle();  // detaches
  // Waits for the thread; false when it ended by a panic.
  bool join();
  void detach();

  struct State;
  explicit ThreadHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}

 private:
  std::shared_ptr<State> state_;
};

// Starts a thread with a name and a stack size (0: the default).
Result<ThreadHandle> spawn_thread(std::function<void()> body, std::string name = {}, std::size_t stack_size = 0);

// ---- The application handle ----
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  AppHandle clone() const { return *this; }

  std::optional<Window> find_window(std::string_view label) const;
  std::vector<Window> list_windows() const;
  // Ends the application with `code` after the requests already queued.
  void exit_app(int code) const;
  [[noreturn]] void restart_app() const;
  // Clears the host's resource tables and hides every window.
  void prepare_for_exit() const;
  // Starts a task on the asynchronous runtime; nobody waits for it.
  void spawn_task(std::function<void()> task) const;
  // Starts a program with arguments, detached.
  Status spawn_process(const std::string& program, const std::vector<std::string>& args) const;
  // Opens a URI with the desktop's default handler (the default browser for web addresses).
  Status open_uri(const std::string& uri) const;
  bool show_message_dialog(const MessageDialog& dialog) const;  // never on the loop thread
  int show_dialog(const MessageDialog& dialog) const;           // index of the button chosen, -1 for none
  Status build_tray_icon(TrayIconOptions tray_options) const;
  // Whether a tray host shows one of the application's tray icons now, so
  // that hidden windows can be brought back through it.
  bool tray_icon_shown() const;
  Result<MenuItem> make_menu_item(MenuItem item) const;
  Result<Menu> make_menu(std::vector<MenuItem> items) const;
  Status create_window(const WindowOptions& options) const;

  template <class S>
  S* service() const {
    for (Plugin* p : plugins())
      if (auto* s = dynamic_cast<S*>(p)) return s;
    return nullptr;
  }
  std::vector<Plugin*> plugins() const;
  const AppContext& context() const;
  const PackageInfo& package_info() const;
  const ConfigRecord& config() const;
  const std::vector<std::string>& process_args() const;
  Backend& backend() const;
  const std::shared_ptr<AppCore>& core() const { return core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace host
