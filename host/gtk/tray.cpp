// The tray icon. Where a StatusNotifierWatcher is on the session bus (KDE
// Plasma, GNOME with the AppIndicator extension, most current panels) it is a
// StatusNotifierItem (sni_tray.cpp) whose Activate is the left click. Otherwise
// it is a GtkStatusIcon: deprecated in GTK 3, but the XEmbed tray icon that
// delivers button presses and releases, which application indicators do not.
#include "host/gtk/tray.h"

#include "host/gtk/util.h"

// After the host headers: Xlib defines macros such as Status and None.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#undef Status
#undef None

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace host::gtk {
namespace {

using Icon = GtkBackend::Tray::Icon;
using Item = GtkBackend::Tray::Item;

bool to_button(guint button, MouseButton& out) {
  switch (button) {
    case 1: out = MouseButton::Left; return true;
    case 2: out = MouseButton::Middle; return true;
    case 3: out = MouseButton::Right; return true;
    default: return false;
  }
}

// Whether a root position lies on the icon, or (when the icon cannot say
// where it is) outside the menu.
bool over_icon(Icon& icon, double x_root, double y_root) {
  GdkRectangle area{};
  if (gtk_status_icon_get_geometry(GTK_STATUS_ICON(icon.status_icon), nullptr, &area, nullptr) && area.width > 0)
    return x_root >= area.x && x_root < area.x + area.width && y_root >= area.y && y_root < area.y + area.height;
  GtkWidget* top = icon.menu ? gtk_widget_get_toplevel(icon.menu) : nullptr;
  GdkWindow* gw = top ? gtk_widget_get_window(top) : nullptr;
  if (!gw) return true;
  int x = 0, y = 0;
  gdk_window_get_origin(gw, &x, &y);
  int w = gdk_window_get_width(gw), h = gdk_window_get_height(gw);
  return !(x_root >= x && x_root < x + w && y_root >= y && y_root < y + h);
}

gboolean on_icon_press(GtkStatusIcon* status_icon, GdkEventButton* ev, gpointer data) {
  auto* icon = static_cast<Icon*>(data);
  MouseButton button;
  if (!to_button(ev->button, button)) return FALSE;
  if (ev->type != GDK_BUTTON_PRESS && ev->type != GDK_2BUTTON_PRESS) return TRUE;

  TrayIconEvent event;
  event.kind = ev->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::DoubleClick : TrayIconEvent::Kind::Click;
  event.button = button;
  event.state = ButtonState::Down;
  icon->tray->deliver(*icon, event);

  bool popup = ev->type == GDK_BUTTON_PRESS &&
               (button == MouseButton::Right || (button == MouseButton::Left && icon->tray_options.menu_on_left_click));
  if (popup && icon->menu) {
    icon->awaiting_left_release = button == MouseButton::Left;
    gtk_menu_popup(GTK_MENU(icon->menu), nullptr, nullptr, gtk_status_icon_position_menu, status_icon, ev->button,
                   ev->time);
  }
  return TRUE;
}

gboolean on_icon_release(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
  auto* icon = static_cast<Icon*>(data);
  MouseButton button;
  if (!to_button(ev->button, button)) return FALSE;
  if (button == MouseButton::Left) icon->awaiting_left_release = false;
  TrayIconEvent event;
  event.kind = TrayIconEvent::Kind::Click;
  event.button = button;
  event.state = ButtonState::Up;
  icon->tray->deliver(*icon, event);
  return TRUE;
}

// The first release after a menu opened on a left press: the release of that
// click, which the icon never sees because the menu holds the grab.
gboolean on_menu_release(GtkWidget*, GdkEventButton* ev, gpointer data) {
  auto* icon = static_cast<Icon*>(data);
  if (!icon->awaiting_left_release || ev->button != 1) return FALSE;
  icon->awaiting_left_release = false;
  if (over_icon(*icon, ev->x_root, ev->y_root)) {
    TrayIconEvent event;
    event.kind = TrayIconEvent::Kind::Click;
    event.button = MouseButton::Left;
    event.state = ButtonState::Up;
    icon->tray->deliver(*icon, event);
  }
  return FALSE;  // the menu handles the release as usual
}

void on_menu_deactivate(GtkMenuShell*, gpointer data) { static_cast<Icon*>(data)->awaiting_left_release = false; }

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<Item*>(data);
  item->icon->tray->deliver_menu(*item->icon, item->id);
}

// Names the icon's window (WM_CLASS) the way gtk_status_icon_set_name does,
// but without unrealizing and showing it again, which upsets GDK's frame
// bookkeeping of the embedded window.
void set_class_name(GtkStatusIcon* status_icon, const std::string& name) {
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd || !GDK_IS_X11_DISPLAY(gd)) return;
  guint32 xid = gtk_status_icon_get_x11_window_id(status_icon);
  if (!xid) return;
  std::string res_name = name, res_class = name;
  XClassHint hint{res_name.data(), res_class.data()};
  gdk_x11_display_error_trap_push(gd);
  XSetClassHint(GDK_DISPLAY_XDISPLAY(gd), xid, &hint);
  gdk_x11_display_error_trap_pop_ignored(gd);
}

void on_check_toggled(GtkCheckMenuItem*, gpointer data) {
  auto* item = static_cast<Item*>(data);
  if (item->icon->sni) item->icon->sni->check_changed(item->index);
}

// Shows or hides the X11 icon: shown while no StatusNotifierWatcher shows the item.
void show_x11(Icon& icon, bool on) {
  if (!icon.status_icon || icon.x11_visible == on) return;
  icon.x11_visible = on;
  auto* status_icon = GTK_STATUS_ICON(icon.status_icon);
  gtk_status_icon_set_visible(status_icon, on);
  if (on && !icon.tray_options.id.empty()) set_class_name(status_icon, icon.tray_options.id);
}

void on_embedded_changed(GObject*, GParamSpec*, gpointer data) { static_cast<Icon*>(data)->tray->update_shown(); }

// `entries` mirror the GTK menu: its chooseable items are `icon.items`, in order.
void start_sni(Icon& icon, std::vector<SniItem::Entry> entries) {
  SniItem::Hooks hooks;
  Icon* self = &icon;
  hooks.on_shown = [self](bool shown) {
    show_x11(*self, !shown);
    self->tray->update_shown();
  };
  hooks.on_icon = [self](const TrayIconEvent& event) { self->tray->deliver(*self, event); };
  // Through the GTK menu item, so that a check item flips its mark (and the
  // panel hears of it) before the menu event is delivered.
  hooks.on_menu = [self](std::size_t index) {
    if (index < self->items.size() && self->items[index]->widget)
      gtk_menu_item_activate(GTK_MENU_ITEM(self->items[index]->widget));
  };
  hooks.checked = [self](std::size_t index) {
    if (index >= self->items.size() || !GTK_IS_CHECK_MENU_ITEM(self->items[index]->widget)) return false;
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(self->items[index]->widget)) != FALSE;
  };
  hooks.popup_menu = [self](int, int) {
    if (self->menu) gtk_menu_popup_at_pointer(GTK_MENU(self->menu), nullptr);
  };
  icon.sni = std::make_unique<SniItem>(icon.tray_options.id, icon.tray_options.tooltip, icon.tray_options.icon,
                                       std::move(entries), std::move(hooks));
  icon.sni->start();
}

void destroy_icon(Icon& icon) {
  icon.sni.reset();
  if (icon.status_icon) {
    gtk_status_icon_set_visible(GTK_STATUS_ICON(icon.status_icon), FALSE);
    g_signal_handlers_disconnect_by_data(icon.status_icon, &icon);
    g_object_unref(icon.status_icon);
    icon.status_icon = nullptr;
  }
  if (icon.menu) {
    gtk_widget_destroy(icon.menu);
    g_object_unref(icon.menu);
    icon.menu = nullptr;
  }
}

// The items of a menu level; submenus nest at most kMaxMenuDepth deep. The
// same level for the StatusNotifierItem's menu goes to `entries`.
constexpr int kMaxMenuDepth = 16;
void fill_menu(Icon& icon, GtkMenuShell* shell, const std::vector<MenuItem>& items, int depth,
               std::vector<SniItem::Entry>& entries) {
  for (const MenuItem& m : items) {
    SniItem::Entry& entry = entries.emplace_back();
    if (m.separator) {
      entry.separator = true;
      gtk_menu_shell_append(shell, gtk_separator_menu_item_new());
      continue;
    }
    entry.label = m.label;
    entry.enabled = m.enabled;
    GtkWidget* widget = m.check ? gtk_check_menu_item_new_with_label(m.label.c_str())
                                : gtk_menu_item_new_with_label(m.label.c_str());
    if (m.check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), m.checked);
    gtk_widget_set_sensitive(widget, m.enabled);
    if (m.submenu && depth < kMaxMenuDepth) {
      entry.submenu = true;
      GtkWidget* sub = gtk_menu_new();
      fill_menu(icon, GTK_MENU_SHELL(sub), m.children, depth + 1, entry.children);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
    } else {
      entry.check = m.check;
      auto item = std::make_unique<Item>();
      item->icon = &icon;
      item->id = m.id;
      item->label = m.label;
      item->check = m.check;
      item->widget = widget;
      item->index = icon.items.size();
      if (m.check) g_signal_connect(widget, "toggled", G_CALLBACK(on_check_toggled), item.get());
      // After the class handler: a check item has flipped its mark by then.
      g_signal_connect_after(widget, "activate", G_CALLBACK(on_item_activate), item.get());
      icon.items.push_back(std::move(item));
    }
    gtk_menu_shell_append(shell, widget);
  }
}

}  // namespace

Status check_menu_item(const MenuItem& item) {
  if (item.separator) return {};
  for (const MenuItem& child : item.children)
    if (Status s = check_menu_item(child); !s.ok()) return s;
  if (item.id.empty()) return Error("a menu item needs an id");
  if (!g_utf8_validate(item.label.data(), static_cast<gssize>(item.label.size()), nullptr) ||
      item.label.find('\0') != std::string::npos)
    return Error("the label of menu item `" + item.id + "` is not valid UTF-8");
  return {};
}

GtkBackend::Tray::~Tray() { clear(); }

void GtkBackend::Tray::deliver(Icon& icon, const TrayIconEvent& event) {
  if (!icon.tray_options.on_icon) return;
  const auto& core = backend->core();
  guarded(core, [&] { icon.tray_options.on_icon(AppHandle(core), event); });
}

void GtkBackend::Tray::deliver_menu(Icon& icon, const std::string& id) {
  if (!icon.tray_options.on_menu) return;
  const auto& core = backend->core();
  TrayMenuEvent event{id};
  guarded(core, [&] { icon.tray_options.on_menu(AppHandle(core), event); });
}

Status GtkBackend::Tray::build(TrayIconOptions tray_options) {
  for (const MenuItem& item : tray_options.menu.items)
    if (Status s = check_menu_item(item); !s.ok()) return s;
  // An icon of the same id is replaced.
  for (auto it = icons.begin(); it != icons.end(); ++it) {
    if ((*it)->tray_options.id != tray_options.id) continue;
    destroy_icon(**it);
    icons.erase(it);
    update_shown();
    break;
  }

  auto owned = std::make_unique<Icon>();
  Icon* icon = owned.get();
  icon->tray = this;
  icon->tray_options = std::move(tray_options);

  GtkStatusIcon* status_icon = gtk_status_icon_new();
  icon->status_icon = G_OBJECT(status_icon);
  // Shown once it is known that no StatusNotifierWatcher shows the icon.
  gtk_status_icon_set_visible(status_icon, FALSE);
  GdkPixbuf* pixbuf = icon->tray_options.icon ? pixbuf_from_image(*icon->tray_options.icon) : nullptr;
  if (pixbuf) {
    gtk_status_icon_set_from_pixbuf(status_icon, pixbuf);
    g_object_unref(pixbuf);
  }
  if (!icon->tray_options.id.empty()) gtk_status_icon_set_title(status_icon, icon->tray_options.id.c_str());
  if (g_utf8_validate(icon->tray_options.tooltip.c_str(), -1, nullptr) && !icon->tray_options.tooltip.empty())
    gtk_status_icon_set_tooltip_text(status_icon, icon->tray_options.tooltip.c_str());

  std::vector<SniItem::Entry> entries;
  if (!icon->tray_options.menu.items.empty()) {
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    icon->menu = menu;
    fill_menu(*icon, GTK_MENU_SHELL(menu), icon->tray_options.menu.items, 0, entries);
    gtk_widget_show_all(menu);
    g_signal_connect(menu, "button-release-event", G_CALLBACK(on_menu_release), icon);
    g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_deactivate), icon);
  }

  g_signal_connect(status_icon, "button-press-event", G_CALLBACK(on_icon_press), icon);
  g_signal_connect(status_icon, "button-release-event", G_CALLBACK(on_icon_release), icon);
  g_signal_connect(status_icon, "notify::embedded", G_CALLBACK(on_embedded_changed), icon);
  icons.push_back(std::move(owned));
  start_sni(*icon, std::move(entries));
  return {};
}

void GtkBackend::Tray::update_shown() {
  bool any = false;
  for (const auto& icon : icons) {
    if ((icon->sni && icon->sni->shown()) ||
        (icon->x11_visible && gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon->status_icon))))
      any = true;
  }
  shown.store(any);
}

void GtkBackend::Tray::remove(const std::string& id) {
  for (auto it = icons.begin(); it != icons.end(); ++it) {
    if ((*it)->tray_options.id != id) continue;
    destroy_icon(**it);
    icons.erase(it);
    update_shown();
    return;
  }
}

void GtkBackend::Tray::clear() {
  for (auto& icon : icons) destroy_icon(*icon);
  icons.clear();
  update_shown();
}

Result<MenuItem> GtkBackend::make_menu_item(MenuItem item) {
  if (Status s = check_menu_item(item); !s.ok()) return s.error();
  return item;
}

Result<Menu> GtkBackend::make_menu(std::vector<MenuItem> items) {
  for (const MenuItem& item : items)
    if (Status s = check_menu_item(item); !s.ok()) return s.error();
  return Menu{std::move(items)};
}

Status GtkBackend::build_tray_icon(TrayIconOptions tray_options) { return tray_->build(std::move(tray_options)); }

void GtkBackend::tray_clear() { tray_->clear(); }

bool GtkBackend::tray_icon_shown() { return tray_->shown.load(); }
void GtkBackend::tray_remove(const std::string& id) { tray_->remove(id); }

}  // namespace host::gtk

#pragma GCC diagnostic pop
