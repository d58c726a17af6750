// The tray icon: a GtkStatusIcon (XEmbed) with a tooltip, an image and a menu.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/gtk/gtk_backend.h"

namespace host::gtk {

struct GtkBackend::Tray {
  explicit Tray(GtkBackend* b) : backend(b) {}
  ~Tray();

  struct Icon;
  struct Item {
    Icon* icon = nullptr;
    std::string id;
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
  };

  Status build(TrayIconOptions tray_options);
  void clear();
  void deliver(Icon& icon, const TrayIconEvent& event);
  void deliver_menu(Icon& icon, const std::string& id);

  GtkBackend* backend;
  std::vector<std::unique_ptr<Icon>> icons;
};

// Checks a menu item: an id, and a label in UTF-8.
Status check_menu_item(const MenuItem& item);

}  // namespace host::gtk
