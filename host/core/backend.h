// What a platform backend provides to the host core. Every method except
// is_loop_thread, post and show_dialog is called on the event-loop thread
// (the threading rule for callers is at the top of host/core/app.h).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/core/app.h"
#include "host/core/events.h"
#include "host/core/file_dialog.h"
#include "host/core/path_ops.h"

namespace host {

class Backend {
 public:
  virtual ~Backend() = default;

  // ---- any thread ----
  virtual bool is_loop_thread() const = 0;
  // Queues `fn` on the event loop; false when the loop no longer runs. When
  // the loop stops, closures still queued are destroyed without running: a
  // closure that owes someone an answer gives it from its destructor (see
  // call_on_loop).
  virtual bool post(std::function<void()> fn) = 0;
  // Shows a message dialog without an owner window: created on the loop,
  // waited for on the calling thread (never the loop thread). Index of the
  // button chosen, -1 when dismissed or when the dialog could not be shown.
  virtual int show_dialog(const MessageDialog& dialog) = 0;
  // Shows a file chooser the same way: the paths chosen, nullopt when the
  // player cancelled, an error when no chooser could be shown.
  virtual Result<std::optional<std::vector<std::string>>> show_file_dialog(const FileDialog&) {
    return Error("this host has no file chooser");
  }
  // Shows the items (absolute paths) in the desktop's file manager; blocks
  // the calling thread, which is never the loop thread.
  virtual Status reveal_items(const std::vector<std::string>&) { return Error("this host has no file manager"); }

  // ---- event-loop thread ----
  virtual std::vector<std::string> window_labels() = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual Status create_window(const WindowOptions& options) = 0;
  virtual Status show(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  virtual Status unminimize(const std::string& label) = 0;
  virtual Status minimize(const std::string&) { return Error("minimising windows is not supported here"); }
  virtual Status set_focus(const std::string& label) = 0;
  virtual Status set_fullscreen(const std::string& label, bool on) = 0;
  virtual Status set_title(const std::string& label, const std::string& title) = 0;
  virtual Status maximize(const std::string& label) = 0;
  virtual Status set_maximizable(const std::string& label, bool on) = 0;
  virtual Status set_resizable(const std::string& label, bool on) = 0;
  virtual Status close(const std::string& label) = 0;  // like the close box
  virtual Result<bool> is_fullscreen(const std::string& label) = 0;
  virtual Result<bool> is_maximizable(const std::string& label) = 0;
  virtual Status eval_script(const std::string& label, const std::string& script) = 0;
  virtual Status with_native_webview(const std::string& label, const std::function<void(NativeWebview&)>& fn) = 0;
  virtual Status listen_window_events(const std::string& label, std::function<void(const WindowEvent&)> listener) = 0;
  // Generic window/webview queries and actions for page commands that a
  // backend supports beyond the ones above ("plugin:window|<name>",
  // "plugin:webview|<name>", ...). Returns false when not provided.
  virtual bool window_command(Invocation&) { return false; }
  // The user's folders that the base directories of the path service name.
  virtual paths::SessionDirs session_dirs() { return {}; }

  virtual Result<MenuItem> make_menu_item(MenuItem item) = 0;
  virtual Result<Menu> make_menu(std::vector<MenuItem> items) = 0;
  virtual Status build_tray_icon(TrayIconOptions tray_options) = 0;
  // Any thread: whether a tray host shows one of the tray icons; a backend
  // that cannot tell answers true.
  virtual bool tray_icon_shown() { return true; }
  virtual Status open_uri(const std::string& uri) = 0;
  // Whether `url` (a serialised URL) lies on the backend's local-pages origin.
  virtual bool is_local_page_url(const std::string& url) const {
    (void)url;
    return false;
  }

  // System-wide hot keys. `modifiers` uses the bits ALT 0x01, CONTROL 0x08,
  // SHIFT 0x200, SUPER 0x2000 (META already folded into SUPER); `key` is the
  // key's name as the shortcut service spells it ("F11", "Escape",
  // "ArrowRight", "KeyA", "Digit1", ...). The handler is called on the loop
  // with pressed=true once per press (no auto-repeat) and pressed=false on
  // release. Fails when another client already holds the combination.
  virtual Status register_hotkey(std::uint32_t id, std::uint32_t modifiers, const std::string& key,
                                 std::function<void(std::uint32_t id, bool pressed)> handler) = 0;
  virtual Status unregister_hotkey(std::uint32_t id) = 0;

  // Ends the event loop with `code` once the requests queued before are done.
  virtual void request_exit(int code) = 0;
  virtual void prepare_for_exit() = 0;
};

// Why a request to the loop got no answer from it.
inline constexpr const char* kLoopGone = "the event loop no longer runs";

// Runs `fn` at once on the loop thread; from any other thread, posts it and
// waits for its result. A request the loop refuses, or drops unrun when it
// stops, is answered with kLoopGone: the waiting thread never hangs and never
// sees a broken promise.
template <class T>
Result<T> call_on_loop(Backend& backend, std::function<Result<T>()> fn) {
  if (backend.is_loop_thread()) return fn();
  struct Answer {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<T>> value;
    void give(Result<T> v) {
      std::lock_guard lock(mu);
      if (value) return;
      value.emplace(std::move(v));
      cv.notify_all();
    }
  };
  // Owned by the queued closure: when the closure dies without having run,
  // the ticket's destructor answers for it.
  struct Ticket {
    std::shared_ptr<Answer> answer;
    ~Ticket() { answer->give(Error(kLoopGone)); }
  };
  auto answer = std::make_shared<Answer>();
  auto ticket = std::make_shared<Ticket>();
  ticket->answer = answer;
  auto job = [fn = std::move(fn), ticket = std::move(ticket)]() { ticket->answer->give(fn()); };
  if (!backend.post(std::move(job))) return Error(kLoopGone);
  std::unique_lock lock(answer->mu);
  answer->cv.wait(lock, [&] { return answer->value.has_value(); });
  return std::move(*answer->value);
}

// The shared state behind every AppHandle.
struct AppCore {
  Backend* backend = nullptr;
  AppContext context;
  std::vector<std::unique_ptr<Plugin>> plugins;
  SetupHook setup_hook = nullptr;
  PageLoadHook page_load_hook = nullptr;
  InvokeHandler invoke_handler = nullptr;
  std::vector<std::string> process_args;
  std::shared_ptr<class Runtime> runtime;
  std::atomic<bool> exiting{false};
  EventRegistry events;
};

// A pool of up to `workers` threads for fire-and-forget tasks, each started
// when a queued task finds no idle worker.
class Runtime {
 public:
  explicit Runtime(unsigned workers);
  ~Runtime();  // finishes the queued tasks' threads without waiting for running ones
  void spawn(std::function<void()> task);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The most windows that pages may have open at once (windows of the
// configuration do not count); create_webview_window fails past it.
inline constexpr std::size_t kMaxPageWindows = 32;

// Page commands: admission, then the application handler, the services or the
// window commands. Called on the loop thread by the backend.
void dispatch_invoke(const std::shared_ptr<AppCore>& core, Invocation inv);

// The channel-data command of the internal scripts, which always passes.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__CHANNEL__|fetch";

// Ends the process with `code` after the exit clean-up of the services.
[[noreturn]] void exit_process(const std::shared_ptr<AppCore>& core, int code);

}  // namespace host
