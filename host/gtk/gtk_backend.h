// The GTK 3 / WebKitGTK backend of the webview host: one GtkWindow holding one
// WebKitWebView per label, the event loop with its posting queue, the local
// pages scheme, page commands, message dialogs, the tray icon and global hot
// keys. Internal to host/gtk.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/core/backend.h"
#include "host/gtk/ipc.h"

namespace host::gtk {

inline constexpr const char* kLocalScheme = "gamebox";  // kLocalSchemeName
// The isolated script world of the command relay and its message handler.
inline constexpr const char* kRelayWorld = "gamebox";
inline constexpr const char* kIpcHandler = "gamebox_ipc";

class GtkBackend;

class GtkNativeWebview final : public NativeWebview {
 public:
  explicit GtkNativeWebview(WebKitWebView* view) : view_(view) {}
  void* handle() override { return view_; }
  Status set_muted(bool muted) override;
  Result<bool> is_muted() override;

 private:
  WebKitWebView* view_;
};

// One window and its webview.
struct WindowRec {
  GtkBackend* backend = nullptr;
  std::string label;
  WindowOptions options;
  GtkWindow* window = nullptr;
  WebKitWebView* webview = nullptr;
  WebKitUserContentManager* content = nullptr;
  std::unique_ptr<GtkNativeWebview> native;

  bool maximizable = true;
  bool resizable = true;
  // Maximized on request although not resizable or not maximizable: the
  // window manager is allowed both until the window is restored.
  bool forced_maximize = false;
  bool fullscreen = false;  // last requested or reported state
  bool maximized = false;
  bool minimized = false;
  bool focused = false;
  int last_x = INT32_MIN, last_y = INT32_MIN, last_w = -1, last_h = -1;
  std::optional<Theme> theme;

  std::vector<std::shared_ptr<std::function<void(const WindowEvent&)>>> listeners;

  // Page-load bookkeeping. While the page-load hook handles the start of a
  // new document, scripts evaluated in this webview are installed as
  // document-start scripts of that document (see webview.cpp).
  bool collecting_start_scripts = false;
  bool started_emitted = false;
  // A failed load: the address it failed on, for its load_finished, and the
  // error page that WebKit then loads at that address, whose own load events
  // are not raised.
  std::optional<std::string> failed_uri;
  bool error_page_pending = false;
  bool in_error_page = false;
  std::vector<WebKitUserScript*> start_scripts;

  // Recovery after the web process ends (page_recovery.h): the last committed
  // page that the window may return to, when its process last ended
  // (monotonic microseconds), the stopped page (about to load, or shown) and
  // the page it stands for, and a page left without a web process.
  std::string last_page;
  std::optional<gint64> last_process_end;
  bool stopped_page_pending = false;
  bool on_stopped_page = false;
  bool page_gone = false;
  std::string stopped_uri;
};

class GtkBackend final : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  void attach(std::shared_ptr<AppCore> core) { core_ = std::move(core); }
  const std::shared_ptr<AppCore>& core() const { return core_; }

  // Runs the GTK main loop until request_exit; returns the exit code.
  int run_loop();

  // ---- Backend: any thread ----
  bool is_loop_thread() const override;
  bool post(std::function<void()> fn) override;
  int show_dialog(const MessageDialog& dialog) override;
  Result<std::optional<std::vector<std::string>>> show_file_dialog(const FileDialog& dialog) override;
  Status reveal_items(const std::vector<std::string>& paths) override;

  // ---- Backend: loop thread ----
  std::vector<std::string> window_labels() override;
  bool has_window(const std::string& label) override;
  Status create_window(const WindowOptions& options) override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status unminimize(const std::string& label) override;
  Status minimize(const std::string& label) override;
  Status set_focus(const std::string& label) override;
  Status set_fullscreen(const std::string& label, bool on) override;
  Status set_title(const std::string& label, const std::string& title) override;
  Status maximize(const std::string& label) override;
  Status set_maximizable(const std::string& label, bool on) override;
  Status set_resizable(const std::string& label, bool on) override;
  Status close(const std::string& label) override;
  Result<bool> is_fullscreen(const std::string& label) override;
  Result<bool> is_maximizable(const std::string& label) override;
  Status eval_script(const std::string& label, const std::string& script) override;
  Status with_native_webview(const std::string& label, const std::function<void(NativeWebview&)>& fn) override;
  Status listen_window_events(const std::string& label, std::function<void(const WindowEvent&)> listener) override;
  bool window_command(Invocation& inv) override;
  paths::SessionDirs session_dirs() override;

  Result<MenuItem> make_menu_item(MenuItem item) override;
  Result<Menu> make_menu(std::vector<MenuItem> items) override;
  Status build_tray_icon(TrayIconOptions tray_options) override;
  bool tray_icon_shown() override;
  Status open_uri(const std::string& uri) override;
  bool is_local_page_url(const std::string& url) const override;

  Status register_hotkey(std::uint32_t id, std::uint32_t modifiers, const std::string& key,
                         std::function<void(std::uint32_t id, bool pressed)> handler) override;
  Status unregister_hotkey(std::uint32_t id) override;

  void request_exit(int code) override;
  void prepare_for_exit() override;

  // ---- used by the signal handlers ----
  WindowRec* find(const std::string& label);
  // Raises CloseRequested; true when a listener cancelled the close.
  bool close_requested(WindowRec& rec);
  void emit_window_event(WindowRec& rec, WindowEventKind kind);
  void window_destroyed(WindowRec& rec);
  void emit_page_load(WindowRec& rec, PageLoadKind kind, const std::string& url);
  void drop_start_scripts(WindowRec& rec);
  void apply_wm_functions(WindowRec& rec);
  // Delivers a message to a callback or channel of the page in `label`:
  // window.__GAMEBOX_INTERNALS__.runCallback(id, value).
  Status run_callback(const std::string& label, std::uint64_t id, const nlohmann::json& value);
  // Monitors, the cursor and webviews: page commands of the window and
  // webview services (commands_display.cpp); false for others.
  bool display_command(Invocation& inv);
  // A page command from the relay of `rec`'s top document.
  void handle_ipc_message(WindowRec& rec, JSCValue* message, WebKitScriptMessageReply* reply);
  WebKitWebContext* web_context(bool ephemeral);
  guint32 server_time(WindowRec& rec);

  struct Tray;
  struct Hotkeys;
  void tray_clear();
  void hotkeys_clear();

 private:
  static gboolean drain_cb(gpointer self);
  void drain();
  void destroy_without_events(WindowRec& rec);

  std::shared_ptr<AppCore> core_;
  std::thread::id loop_thread_;

  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool accepting_ = true;

  bool quit_requested_ = false;
  int exit_code_ = 0;
  bool loop_running_ = false;

  std::vector<std::unique_ptr<WindowRec>> windows_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebContext* ephemeral_context_ = nullptr;

  std::unique_ptr<Tray> tray_;
  std::unique_ptr<Hotkeys> hotkeys_;
};

// Runs a callback that C code called; a panic or any other exception ends the
// program with exit code 101 instead of unwinding through GTK.
void run_guarded(const std::shared_ptr<AppCore>& core, const std::function<void()>& fn);

template <class F>
void guarded(const std::shared_ptr<AppCore>& core, F&& fn) {
  run_guarded(core, std::function<void()>(std::forward<F>(fn)));
}

}  // namespace host::gtk
