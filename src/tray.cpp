/*
 * Builds the tray icon with its menu and carries out what the player picks there. build_tray()
 * registers handle_tray_menu() and handle_tray_icon() as callbacks; the first dispatches on the
 * item ids that build_tray() assigned, so the two must agree. Actions that wait for a dialog run
 * as spawned tasks, the others directly in the callback. The mute state is kept in one
 * process-wide flag, which toggle_mute() flips.
 */
#include "src/tray.h"

#include <atomic>
#include <cstdio>
#include <optional>
#include <vector>

#include "config/build_settings.h"
#include "host/services/services.h"
#include "src/app_update.h"

namespace gamebox {
namespace {

// Mirrors the check mark of `mute` and the muted state of "main".
std::atomic<bool> g_muted{false};

host::Window main_window(const host::AppHandle& app) {
  std::optional<host::Window> main = app.find_window("main");
  if (!main) host::panic("main window must exist");
  return *main;
}

// A desktop without a default browser is ordinary: the failure is reported on
// standard error and the program runs on.
void open_website_path(const host::AppHandle& app, std::string_view path) {
  // Plain concatenation: the path brings its own leading slash and nothing normalises the result.
  std::string url = std::string(settings::website) + std::string(path);
  host::Status opened = app.open_uri(url);
  if (!opened.ok()) {
    std::fprintf(stderr, "%s\n", opened.error().message.c_str());
    std::fflush(stderr);
  }
}

}  // namespace

// Version 1.2.0, for example, gives "版本 1.2.0(检查更新)".
std::string version_label(const host::PackageInfo& info) {
  return "版本 " + info.app_version.to_string() + "(检查更新)";
}

host::Status build_tray(const host::AppHandle& app) {
  struct MenuEntry {
    const char* id;
    std::string label;
    bool check;
  };
  // Created in this order; shown in menu order below.
  const MenuEntry entries[] = {
      {"full_screen", "全屏模式", false},  {"mute", "静音模式", true},
      {"refresh", "刷新", false},          {"official_website", "岚岫官网", false},
      {"contact_us", "客服中心", false},   {"help", std::string(kHelpTitle), false},
      {"version", version_label(app.package_info()), false}, {"quit", "退出", false},
  };
  std::vector<host::MenuItem> created;
  for (const MenuEntry& s : entries) {
    host::Result<host::MenuItem> item = app.make_menu_item(host::MenuItem{s.id, s.label, s.check, false});
    // The first failure ends the set-up before any menu or tray icon exists.
    if (!item.ok()) return item.error();
    created.push_back(std::move(item).value());
  }
  // Finds a created item by id and returns a copy. An id that is missing from the table above
  // panics at start-up instead of leaving a gap in the menu.
  auto take = [&created](std::string_view id) {
    for (const host::MenuItem& item : created)
      if (item.id == id) return item;
    host::panic("menu item missing: " + std::string(id));
  };
  // This list alone decides what is shown and where: an entry added only to the table is created
  // but does not appear in the menu.
  std::vector<host::MenuItem> order{take("official_website"), take("contact_us"), take("full_screen"),
                                    take("mute"),             take("refresh"),    take("help"),
                                    take("version"),          take("quit")};
  host::Result<host::Menu> menu = app.make_menu(std::move(order));
  if (!menu.ok()) return menu.error();

  const std::optional<host::Image>& icon = app.context().default_window_icon;
  // Unlike a tray icon that cannot be built, a missing image stops the program, since the options
  // below need one.
  if (!icon) host::panic("the application has no default window icon");

  host::TrayIconOptions tray_options;
  tray_options.id = "tray";
  tray_options.tooltip = std::string(app.package_info().short_description);
  tray_options.icon = *icon;
  tray_options.menu = std::move(menu).value();
  tray_options.on_menu = &handle_tray_menu;
  tray_options.on_icon = &handle_tray_icon;
  // Without a tray icon the application still runs.
  (void)app.build_tray_icon(std::move(tray_options));
  return {};
}

// An id that matches no branch is ignored.
void handle_tray_menu(const host::AppHandle& app, const host::TrayMenuEvent& event) {
  const std::string& id = event.id;
  if (id == "official_website") {
    open_website_path(app, "/");
  } else if (id == "contact_us") {
    open_website_path(app, "/service/");
  } else if (id == "full_screen") {
    host::Window main = main_window(app);
    host::Result<bool> maximizable = main.is_maximizable();
    // This item only enters full screen; picking it again does not leave it. Escape and F11 do
    // that. A failed query counts as not maximizable, and nothing happens.
    if (maximizable.ok() && *maximizable) host::expect(main.set_fullscreen(true), "failed to enter full screen");
  } else if (id == "mute") {
    (void)main_window(app).with_native_webview(&toggle_mute);
  } else if (id == "refresh") {
    host::expect(main_window(app).eval_script(std::string(kReloadPageScript)), "failed to reload the main window");
  } else if (id == "help") {
    // The task gets its own handle because `app` is a reference that may not outlive this
    // callback, while the dialog stays open until it is answered.
    host::AppHandle handle = app.clone();
    app.spawn_task([handle] { help_dialog_task(handle); });
  } else if (id == "version") {
    host::AppHandle handle = app.clone();
    // Not silent, unlike the check at start-up: the player asked, so an up-to-date version is
    // reported as well.
    app.spawn_task([handle] { host::unwrap(check_update(handle, false)); });
  } else if (id == "quit") {
    // Ends the application directly, without the question that confirm_close() asks when the
    // window is closed.
    app.exit_app(0);
  }
}

void handle_tray_icon(const host::AppHandle& app, const host::TrayIconEvent& event) {
  // Only the release of the left button counts, so the press and release of one click act once.
  if (event.kind != host::TrayIconEvent::Kind::Click || event.button != host::MouseButton::Left ||
      event.state != host::ButtonState::Up)
    return;
  // Brings back the windows that confirm_close() hid. All are shown, but only "main" is also
  // restored from its minimised state and focused.
  for (const host::Window& window : app.list_windows()) {
    (void)window.show();
    if (window.label() == "main") {
      (void)window.unminimize();
      (void)window.show();
      (void)window.set_focus();
    }
  }
}

void toggle_mute(host::NativeWebview& webview) {
  // A failed exchange reloads `current`, so the next attempt negates the latest value and no
  // concurrent flip is lost. After success `current` still holds the old value: from false, the
  // flag becomes true and the webview is told !false, that is, muted.
  bool current = g_muted.load();
  while (!g_muted.compare_exchange_weak(current, !current)) {
  }
  (void)webview.set_muted(!current);
}

void help_dialog_task(const host::AppHandle& app) {
  // Checked first so that a missing service gives a clear panic message.
  if (!app.service<host::services::Dialog>()) host::panic("the dialog service is not registered");
  host::MessageDialog dialog;
  dialog.text = std::string(kHelpText);
  dialog.kind = host::DialogKind::Info;
  dialog.title = std::string(kHelpTitle);
  (void)app.show_message_dialog(dialog);
}

}  // namespace gamebox
