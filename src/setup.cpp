#include "src/setup.h"

#include <optional>
#include <string>

#include "host/services/services.h"
#include "src/app_update.h"
#include "src/first_load.h"
#include "src/shortcut.h"
#include "src/tray.h"

namespace gamebox {

host::Status setup_app(const host::AppHandle& app) {
  std::optional<host::Window> main = app.find_window("main");
  if (!main) host::panic("main window must exist");

  // The listener owns its own handle for the life of the window.
  host::AppHandle listener_handle = app.clone();
  (void)main->listen_window_events(
      [listener_handle](const host::WindowEvent& event) { on_main_window_event(listener_handle, event); });
  main.reset();

  const host::services::Shortcut back = back_shortcut();
  auto* shortcuts = app.service<host::services::GlobalShortcut>();
  if (!shortcuts) host::panic("the global shortcut service is not registered");
  host::unwrap(shortcuts->register_shortcuts(
      app, {f11_shortcut(), escape_shortcut(), back},
      [back](const host::AppHandle& handle, const host::services::Shortcut& fired,
             const host::services::ShortcutEvent& event) { handle_shortcut(back, handle, fired, event); }));

  if (host::Status tray = build_tray(app); !tray.ok()) return tray;

  host::AppHandle update_handle = app.clone();
  app.spawn_task([update_handle] {
    // After the main window's first page (see first_load.h).
    (void)main_first_load().wait_for(kFirstLoadWaitBound);
    host::unwrap(check_update(update_handle, true));
  });
  return {};
}

void on_main_window_event(const host::AppHandle& app, const host::WindowEvent& event) {
  if (event.kind() != host::WindowEventKind::CloseRequested) return;
  event.cancel_close();
  host::AppHandle handle = app.clone();
  host::Result<host::ThreadHandle> thread = host::spawn_thread([handle] { close_dialog_thread(handle); });
  if (!thread.ok()) host::panic("failed to start the close dialog thread: " + thread.error().message);
  thread->detach();
}

void close_dialog_thread(host::AppHandle app) { confirm_close(app); }

void confirm_close(const host::AppHandle& app) {
  if (!app.service<host::services::Dialog>()) host::panic("the dialog service is not registered");
  host::MessageDialog dialog;
  dialog.text = "确认要关闭该应用吗?";
  dialog.buttons = host::DialogButtons::ok_cancel_custom("最小化到系统托盘", "关闭应用");
  if (app.show_message_dialog(dialog)) {
    // Hidden windows come back through the tray icon. Where no tray shows it
    // (a desktop without a system tray) they are minimised instead, so that
    // the player can still reach them from the task bar.
    const bool to_tray = app.tray_icon_shown();
    for (const host::Window& window : app.list_windows()) (void)(to_tray ? window.hide() : window.minimize());
    return;
  }
  for (const host::Window& window : app.list_windows())
    if (window.label() != "main") (void)window.close();
  app.exit_app(0);
}

}  // namespace gamebox
