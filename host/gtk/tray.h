// The tray icon: a StatusNotifierItem where the session bus has a watcher,
// otherwise a GtkStatusIcon (XEmbed) with a tooltip, an image and a menu.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "host/gtk/gtk_backend.h"
#include "host/gtk/sni_tray.h"

namespace host::gtk {

struct GtkBackend::Tray {
  explicit Tray(GtkBackend* b) : backend(b) {}
  ~Tray();

  struct Icon;
  struct Item {
    Icon* icon = nullptr;
    std::string id;
    GtkWidget* widget = nullptr;  // its GtkMenuItem in `menu`
    std::size_t index = 0;
  };
  struct Icon {
    Tray* tray = nullptr;
    TrayIconOptions tray_options;
    GObject* status_icon = nullptr;  // GtkStatusIcon
    GtkWidget* menu = nullptr;       // GtkMenu, or nullptr without items
    std::vector<std::unique_ptr<Item>> items;
    // The menu opened on a left press holds the pointer grab, so that the
    // release of the same click reaches the menu instead of the icon.
    bool awaiting_left_release = false;
    // The same icon and menu over D-Bus; while a watcher shows it, the X11
    // icon stays hidden.
    std::unique_ptr<SniItem> sni;
    bool x11_visible = false;
  };

  Status build(TrayIconOptions tray_options);
  void clear();
  void deliver(Icon& icon, const TrayIconEvent& event);
  void deliver_menu(Icon& icon, const std::string& id);
  // Whether a tray host shows one of the icons: worked out on the loop when
  // that changes, read from any thread.
  void update_shown();
  std::atomic<bool> shown{false};

  GtkBackend* backend;
  std::vector<std::unique_ptr<Icon>> icons;
};

// Checks a menu item: an id, and a label in UTF-8.
Status check_menu_item(const MenuItem& item);

}  // namespace host::gtk
