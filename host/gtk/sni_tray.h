// A tray icon published as a StatusNotifierItem (org.kde.StatusNotifierItem)
// with its menu over com.canonical.dbusmenu, for desktops whose panels show
// such items (KDE Plasma, GNOME with the AppIndicator extension, most current
// panels). It registers with org.kde.StatusNotifierWatcher whenever one is on
// the session bus, again when the watcher restarts, and tells its owner when
// it is or is no longer shown, so that the X11 tray icon can stand in.
//
// Everything runs on the thread whose main context is the default one (the
// event loop): GDBus delivers the calls there.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/core/app.h"
#include "host/core/context.h"

namespace host::gtk {

// The pixels of an RGBA image as a StatusNotifierItem pixmap: ARGB32 in
// network byte order (A, R, G, B per pixel). Empty when the image is.
std::vector<std::uint8_t> sni_argb32(const Image& image);

// A label as dbusmenu shows it: "_" marks a mnemonic there, so a literal one
// is doubled.
std::string dbusmenu_label(const std::string& label);

// The menu of an item as com.canonical.dbusmenu shows it: a tree of entries
// numbered in menu order from 1 (0 is the root), submenus carrying their
// children. The entries that can be chosen (neither separators nor submenus)
// are also counted on their own, in menu order: the index its owner knows
// them by.
class DbusMenu {
 public:
  // What an entry shows.
  struct Look {
    std::string label;
    bool check = false;
    bool enabled = true;
    bool separator = false;
    bool submenu = false;  // opens its children
  };
  struct Entry : Look {
    std::vector<Entry> children;
  };
  static constexpr std::size_t kNoItem = static_cast<std::size_t>(-1);

  DbusMenu() = default;
  explicit DbusMenu(const std::vector<Entry>& entries);

  bool empty() const { return nodes_.empty(); }
  // Whether `id` names the root or an entry.
  bool valid(int id) const { return id >= 0 && static_cast<std::size_t>(id) <= nodes_.size(); }
  // The chooseable entry's index, or kNoItem (the root, separators, submenus).
  std::size_t item_of(int id) const;
  // The id of the chooseable entry at `index`, or -1.
  int id_of_item(std::size_t index) const;
  // Whether the entry can be chosen now (a chooseable entry that is enabled).
  bool clickable(int id) const;

  // The properties of `id` (a valid id) that `filter` names (every one when
  // it is empty); `checked` gives the mark of a check entry by its item index.
  GVariant* properties(int id, const std::vector<std::string>& filter,
                       const std::function<bool(std::size_t)>& checked) const;
  // The layout (ia{sv}av) of `id` and its children `depth` levels down (-1:
  // all of them).
  GVariant* layout(int id, int depth, const std::vector<std::string>& filter,
                   const std::function<bool(std::size_t)>& checked) const;

 private:
  struct Node : Look {
    std::vector<int> children;  // ids
    std::size_t item = kNoItem;
  };
  void add(const std::vector<Entry>& entries, std::vector<int>& ids);

  std::vector<Node> nodes_;  // by id - 1
  std::vector<int> root_;
  std::vector<int> items_;  // item index -> id
};

class SniItem {
 public:
  using Entry = DbusMenu::Entry;
  struct Hooks {
    // Shown (registered with a watcher) or not; also called once at start
    // when no watcher is found.
    std::function<void(bool shown)> on_shown;
    std::function<void(const TrayIconEvent&)> on_icon;
    // The chooseable menu entry at this index (see DbusMenu) was chosen.
    std::function<void(std::size_t index)> on_menu;
    // The check mark of the chooseable entry at this index.
    std::function<bool(std::size_t index)> checked;
    // The host asked the item to show its menu at a screen position.
    std::function<void(int x, int y)> popup_menu;
  };

  SniItem(std::string id, std::string tooltip, std::optional<Image> icon, std::vector<Entry> entries, Hooks hooks);
  ~SniItem();
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  // Starts watching for a StatusNotifierWatcher on the session bus.
  void start();
  bool shown() const { return registered_; }
  // The check mark of the chooseable entry at `index` changed: tells the
  // menu's host.
  void check_changed(std::size_t index);

  // GDBus callbacks.
  void on_watcher(GDBusConnection* connection, bool present);
  void on_registered(bool ok);
  void item_method(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation);
  GVariant* item_property(const gchar* name);
  void menu_method(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation);
  GVariant* menu_property(const gchar* name);

 private:
  bool export_objects(GDBusConnection* connection);
  void unexport();
  void set_registered(bool on);
  void click(MouseButton button);
  GVariant* entry_properties(int id, const std::vector<std::string>& filter) const;

  std::string id_;
  std::string tooltip_;
  std::vector<std::uint8_t> pixmap_;
  int pixmap_w_ = 0, pixmap_h_ = 0;
  DbusMenu menu_;
  Hooks hooks_;

  unsigned serial_ = 0;  // distinguishes the items of one process
  std::string item_path_;
  std::string menu_path_;
  std::uint32_t revision_ = 1;

  guint watch_id_ = 0;
  guint own_id_ = 0;
  guint item_reg_ = 0;
  guint menu_reg_ = 0;
  GDBusConnection* connection_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  bool registered_ = false;
  bool reported_ = false;  // on_shown called at least once
};

}  // namespace host::gtk
