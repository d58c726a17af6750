// StatusNotifierItem and com.canonical.dbusmenu over GDBus.
#include "host/gtk/sni_tray.h"

#include <unistd.h>

#include <algorithm>

namespace host::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Both interface names must match the names in the XML below: export_objects looks the
// descriptions up by them, and the menu's signals are sent under kMenuInterface.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Limits each side of an icon, so the converted pixels take at most 1024 * 1024 * 4 = 4194304
// bytes.
constexpr std::uint32_t kMaxPixmapSide = 1024;

// GDBus checks incoming calls against this description before it hands them on, so the handlers
// can unpack arguments with fixed format strings. A changed signature here needs the same change
// in item_method or menu_method, and a new property needs an answer in item_property or
// menu_property.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
</node>
)XML";

// Parsed on the first call and kept, because the interface descriptions looked up in it are
// borrowed from it. A failed parse stays null, which start() reports as an item that is not shown.
GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// The "&s" format lends a pointer into the variant; emplace_back copies the text, so the list
// stays valid after the caller drops `strv`.
std::vector<std::string> string_list(GVariant* strv) {
  std::vector<std::string> out;
  GVariantIter it;
  g_variant_iter_init(&it, strv);
  const gchar* s = nullptr;
  while (g_variant_iter_next(&it, "&s", &s)) out.emplace_back(s);
  return out;
}

// An empty filter asks for every property, as dbusmenu defines it for the propertyNames argument.
bool wanted(const std::vector<std::string>& filter, const char* name) {
  return filter.empty() || std::find(filter.begin(), filter.end(), name) != filter.end();
}

// The element type is given because an array without children has nothing to derive it from. Each
// caller gets a new floating value, which the container it is put into takes over.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// ---- GDBus trampolines ----

void item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<SniItem*>(self)->item_method(method, params, invocation);
}

// GDBus expects a getter that returns null to have set the error, so both getters end here for a
// name they do not know.
GVariant* no_property(const gchar* name, GError** error) {
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

GVariant* item_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                   gpointer self) {
  GVariant* value = static_cast<SniItem*>(self)->item_property(name);
  return value ? value : no_property(name, error);
}

void menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<SniItem*>(self)->menu_method(method, params, invocation);
}

GVariant* menu_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                   gpointer self) {
  GVariant* value = static_cast<SniItem*>(self)->menu_property(name);
  return value ? value : no_property(name, error);
}

// The null entry is the property setter: the XML declares the properties of both interfaces as
// read-only.
const GDBusInterfaceVTable kItemVTable = {item_call, item_get, nullptr, {}};
const GDBusInterfaceVTable kMenuVTable = {menu_call, menu_get, nullptr, {}};

void watcher_appeared(GDBusConnection* connection, const gchar*, const gchar*, gpointer self) {
  static_cast<SniItem*>(self)->on_watcher(connection, true);
}

void watcher_vanished(GDBusConnection* connection, const gchar*, gpointer self) {
  static_cast<SniItem*>(self)->on_watcher(connection, false);
}

// Runs even after the item was destroyed, because cancelling a call still completes it. `self` may
// therefore be used only once the cancelled case has been ruled out; any other failure counts as a
// refused registration.
void register_done(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  // A cancelled call belongs to an item that is gone.
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  static_cast<SniItem*>(self)->on_registered(error == nullptr);
  if (error) g_error_free(error);
}

// Counts from 1 and tells the items of one process apart in their object paths and bus names.
unsigned next_serial() {
  static unsigned serial = 0;
  return ++serial;
}

}  // namespace

// Reorders RGBA bytes into the A, R, G, B order that StatusNotifierItem pixmaps use: the pixel 10,
// 20, 30, 255 becomes 255, 10, 20, 30. Missing pixels, a zero side or a side above kMaxPixmapSide
// give an empty result, which the item treats as having no icon.
std::vector<std::uint8_t> sni_argb32(const Image& image) {
  if (!image.rgba || image.width == 0 || image.height == 0 || image.width > kMaxPixmapSide ||
      image.height > kMaxPixmapSide)
    return {};
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  std::vector<std::uint8_t> out(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = image.rgba + i * 4;
    out[i * 4 + 0] = p[3];
    out[i * 4 + 1] = p[0];
    out[i * 4 + 2] = p[1];
    out[i * 4 + 3] = p[2];
  }
  return out;
}

// In a dbusmenu label a single underscore marks the access key and a doubled one shows as itself,
// so "save_as" is sent as "save__as".
std::string dbusmenu_label(const std::string& label) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

DbusMenu::DbusMenu(const std::vector<Entry>& entries) { add(entries, root_); }

// A node's id is its position in nodes_ plus one, since 0 is the root; items_ lists the ids of the
// entries that can be chosen. Open, Recent with A and B inside, a separator and Quit get the ids
// 1, 2, 3, 4, 5 and 6. items_ becomes 1, 3, 4, 6, so B has id 4 and item index 2, and the root
// lists 1, 2, 5, 6.
void DbusMenu::add(const std::vector<Entry>& entries, std::vector<int>& ids) {
  for (const Entry& e : entries) {
    // Numbered before its children: ids follow the menu from top to bottom.
    Node node{static_cast<const Look&>(e), {}, kNoItem};
    // The separator flag wins over the submenu flag, so a separator gets neither children nor an
    // item index.
    node.submenu = e.submenu && !e.separator;
    nodes_.push_back(std::move(node));
    const int id = static_cast<int>(nodes_.size());
    ids.push_back(id);
    if (e.separator) continue;
    if (e.submenu) {
      std::vector<int> children;
      add(e.children, children);
      // The node is looked up again by id, because the recursive call appends to nodes_ and may
      // move its elements; a reference taken before it could dangle.
      nodes_[static_cast<std::size_t>(id - 1)].children = std::move(children);
    } else {
      nodes_[static_cast<std::size_t>(id - 1)].item = items_.size();
      items_.push_back(id);
    }
  }
}

// Gives kNoItem for the root, separators, submenus and unknown ids. The test for 1 keeps the
// root's id 0 from turning into index -1.
std::size_t DbusMenu::item_of(int id) const {
  return id >= 1 && valid(id) ? nodes_[static_cast<std::size_t>(id - 1)].item : kNoItem;
}

// The reverse of item_of; -1 stands for an index that has no entry, which check_changed filters
// out.
int DbusMenu::id_of_item(std::size_t index) const { return index < items_.size() ? items_[index] : -1; }

// item_of comes first because it also proves that the id is in range before nodes_ is indexed.
bool DbusMenu::clickable(int id) const {
  return item_of(id) != kNoItem && nodes_[static_cast<std::size_t>(id - 1)].enabled;
}

// `id` must be 0 or the id of a node, as there is no range check here; menu_method validates ids
// that come from the bus. The result is a floating dictionary with just the properties that the
// filter lets through.
GVariant* DbusMenu::properties(int id, const std::vector<std::string>& filter,
                               const std::function<bool(std::size_t)>& checked) const {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  auto add_prop = [&](const char* name, GVariant* value) {
    if (wanted(filter, name)) {
      g_variant_builder_add(&props, "{sv}", name, value);
    } else {
      // The value arrives with a floating reference that no container takes over, so it is sunk
      // and released here; otherwise each filtered property would leak.
      g_variant_unref(g_variant_ref_sink(value));
    }
  };
  // The root has no node, so it is answered before nodes_ is indexed.
  if (id == 0) {
    add_prop("children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&props);
  }
  const Node& node = nodes_[static_cast<std::size_t>(id - 1)];
  if (node.separator) {
    add_prop("type", g_variant_new_string("separator"));
    add_prop("visible", g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&props);
  }
  add_prop("type", g_variant_new_string("standard"));
  add_prop("label", g_variant_new_string(dbusmenu_label(node.label).c_str()));
  add_prop("enabled", g_variant_new_boolean(node.enabled));
  add_prop("visible", g_variant_new_boolean(TRUE));
  if (node.submenu) add_prop("children-display", g_variant_new_string("submenu"));
  if (node.check && node.item != kNoItem) {
    // The state is asked for on each request rather than stored in the node, so a reply carries
    // what the hook says at that moment. Without a hook the entry counts as unchecked.
    const bool on = checked && checked(node.item);
    add_prop("toggle-type", g_variant_new_string("checkmark"));
    add_prop("toggle-state", g_variant_new_int32(on ? 1 : 0));
  }
  return g_variant_builder_end(&props);
}

// `depth` counts the levels below `id` to include: 0 gives none, and a negative value gives all of
// them, passed down as -1. With id 0 and depth 1 the top entries are listed, but each is built
// with depth 0, so a submenu among them still says it has children while its child list is empty.
GVariant* DbusMenu::layout(int id, int depth, const std::vector<std::string>& filter,
                           const std::function<bool(std::size_t)>& checked) const {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  const std::vector<int>& ids = id == 0 ? root_ : nodes_[static_cast<std::size_t>(id - 1)].children;
  if (depth != 0)
    for (int child : ids)
      g_variant_builder_add(&children, "v", layout(child, depth < 0 ? -1 : depth - 1, filter, checked));
  return g_variant_new("(i@a{sv}@av)", id, properties(id, filter, checked), g_variant_builder_end(&children));
}

SniItem::SniItem(std::string id, std::string tooltip, std::optional<Image> icon, std::vector<Entry> entries,
                 Hooks hooks)
    : id_(std::move(id)), tooltip_(std::move(tooltip)), menu_(entries), hooks_(std::move(hooks)) {
  // The size is stored only when the conversion gave pixels, so pixmap_w_ and pixmap_h_ always
  // describe the bytes in pixmap_.
  if (icon) {
    pixmap_ = sni_argb32(*icon);
    if (!pixmap_.empty()) {
      pixmap_w_ = static_cast<int>(icon->width);
      pixmap_h_ = static_cast<int>(icon->height);
    }
  }
  serial_ = next_serial();
  item_path_ = "/StatusNotifierItem/" + std::to_string(serial_);
  menu_path_ = item_path_ + "/menu";
}

// The callbacks hold a plain pointer to this object, so each source of them is stopped: first the
// name watch, then a registration still under way, whose completion sees the cancellation and
// leaves the item alone, and last the exported objects.
SniItem::~SniItem() {
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (cancellable_) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  unexport();
}

// Does nothing while a watch exists. After the watch is set up, GDBus calls either the appeared or
// the vanished handler, so the first answer to on_shown comes later through on_watcher. Without a
// usable description it comes from here at once.
void SniItem::start() {
  if (watch_id_) return;
  if (!node_info()) {
    set_registered(false);
    return;
  }
  cancellable_ = g_cancellable_new();
  watch_id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, watcher_appeared,
                               watcher_vanished, this, nullptr);
}

bool SniItem::export_objects(GDBusConnection* connection) {
  // A watcher that restarts appears again on the same connection, where the objects are still
  // exported; they are kept, and only the registration is repeated.
  if (connection_ == connection && item_reg_) return true;
  unexport();
  // Holds its own reference, because unexport needs the connection after the watcher's callback
  // has returned.
  connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  item_reg_ = g_dbus_connection_register_object(connection, item_path_.c_str(),
                                                g_dbus_node_info_lookup_interface(node_info(), kItemInterface),
                                                &kItemVTable, this, nullptr, nullptr);
  menu_reg_ = g_dbus_connection_register_object(connection, menu_path_.c_str(),
                                                g_dbus_node_info_lookup_interface(node_info(), kMenuInterface),
                                                &kMenuVTable, this, nullptr, nullptr);
  // A registration id of 0 means failure. The item and its menu are offered together or not at
  // all, so one failure withdraws the other.
  if (!item_reg_ || !menu_reg_) {
    unexport();
    return false;
  }
  // The customary name of an item; panels that list items by name find it.
  std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(serial_);
  // With process 4321 and serial 1 the name is org.kde.StatusNotifierItem-4321-1. No callbacks are
  // given, so failing to get the name does not affect whether the item counts as shown.
  own_id_ = g_bus_own_name_on_connection(connection, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
                                         nullptr, nullptr, nullptr);
  return true;
}

// Can be called at any time and more than once, because the ids and the connection are reset at
// the end. The objects are unregistered before the reference to their connection is dropped.
void SniItem::unexport() {
  if (own_id_) g_bus_unown_name(own_id_);
  own_id_ = 0;
  if (connection_) {
    if (item_reg_) g_dbus_connection_unregister_object(connection_, item_reg_);
    if (menu_reg_) g_dbus_connection_unregister_object(connection_, menu_reg_);
    g_object_unref(connection_);
  }
  item_reg_ = menu_reg_ = 0;
  connection_ = nullptr;
}

// The first answer is passed on whatever it is, so a caller also learns that no tray took the
// item; after that only changes are reported. The fields are set before the hook runs, so a nested
// call compares against the new state.
void SniItem::set_registered(bool on) {
  bool changed = on != registered_ || !reported_;
  registered_ = on;
  reported_ = true;
  if (changed && hooks_.on_shown) hooks_.on_shown(on);
}

// When the watcher vanishes the item only stops counting as shown: its objects stay exported for
// the next watcher. GDBus also reports the name as vanished, with a null connection, when there is
// no session bus.
void SniItem::on_watcher(GDBusConnection* connection, bool present) {
  if (!present || !connection || !export_objects(connection)) {
    set_registered(false);
    return;
  }
  // Registered by object path: the watcher takes the bus name from the sender.
  g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", item_path_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                         cancellable_, register_done, this);
}

void SniItem::on_registered(bool ok) {
  if (ok && connection_) {
    // A host that cached an earlier layout of ours (a restarted watcher) reads it again.
    ++revision_;
    // Parent 0 names the root, so the whole menu is read again. The revision was raised first, so
    // the signal and the next GetLayout reply carry the same new number.
    g_dbus_connection_emit_signal(connection_, nullptr, menu_path_.c_str(), kMenuInterface, "LayoutUpdated",
                                  g_variant_new("(ui)", revision_, 0), nullptr);
  }
  set_registered(ok);
}

// The panel sends one call per click, while the tray hook expects a press and a release, so both
// are raised in that order.
void SniItem::click(MouseButton button) {
  if (!hooks_.on_icon) return;
  TrayIconEvent event;
  event.kind = TrayIconEvent::Kind::Click;
  event.button = button;
  event.state = ButtonState::Down;
  hooks_.on_icon(event);
  event.state = ButtonState::Up;
  hooks_.on_icon(event);
}

void SniItem::item_method(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
  // Copied because the name belongs to the invocation, which the reply below gives up, and it is
  // still compared after that.
  std::string m = method;
  if (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu") {
    gint32 x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    // Replies before the hooks run, so a slow handler or an open menu does not keep the panel
    // waiting. The coordinates are read out first for the same reason the name is copied.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The panel's primary click is the left click of the X11 tray icon.
    if (m == "Activate") {
      click(MouseButton::Left);
    } else if (m == "SecondaryActivate") {
      click(MouseButton::Middle);
    } else {
      click(MouseButton::Right);
      // The click is reported even without a menu; the popup needs both a hook and at least one
      // entry.
      if (hooks_.popup_menu && !menu_.empty()) hooks_.popup_menu(x, y);
    }
    return;
  }
  // Accepted without effect, so a panel that forwards the wheel gets no error.
  if (m == "Scroll") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                        method);
}

// Answers one property, or null for an unknown name, which item_get turns into a D-Bus error.
GVariant* SniItem::item_property(const gchar* name) {
  std::string n = name;
  // The title falls back to the id when there is no tooltip, so panels that list items by title
  // have something to show.
  const std::string& title = tooltip_.empty() ? id_ : tooltip_;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(id_.c_str());
  if (n == "Title") return g_variant_new_string(title.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
      n == "AttentionMovieName")
    return g_variant_new_string("");
  if (n == "IconPixmap") {
    if (pixmap_.empty()) return empty_pixmaps();
    // Copies the pixels, so the reply does not depend on pixmap_ while it is being sent.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap_.data(), pixmap_.size(), 1);
    GVariant* one = g_variant_new("(ii@ay)", pixmap_w_, pixmap_h_, bytes);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
  }
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return empty_pixmaps();
  if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tooltip_.c_str(), "");
  // False tells the panel to send Activate on a primary click instead of opening the menu itself.
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  // An object path cannot be an empty string, so an item without entries points to "/", where it
  // exports no menu.
  if (n == "Menu") return g_variant_new_object_path(menu_.empty() ? "/" : menu_path_.c_str());
  return nullptr;
}

GVariant* SniItem::entry_properties(int id, const std::vector<std::string>& filter) const {
  return menu_.properties(id, filter, hooks_.checked);
}

void SniItem::menu_method(const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
  std::string m = method;
  // Ends the call with an error and gives up the invocation, so every use returns straight away.
  auto invalid = [&](int id) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no menu item %d",
                                          id);
  };
  if (m == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* names = nullptr;
    g_variant_get(params, "(ii@as)", &parent, &depth, &names);
    std::vector<std::string> filter = string_list(names);
    g_variant_unref(names);
    if (!menu_.valid(parent)) return invalid(parent);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", revision_, menu_.layout(parent, depth, filter, hooks_.checked)));
    return;
  }
  if (m == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* names = nullptr;
    g_variant_get(params, "(@ai@as)", &ids, &names);
    std::vector<std::string> filter = string_list(names);
    gsize count = 0;
    // The list points into `ids`, which must therefore be released only after the loops below.
    const gint32* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    auto add = [&](int id) { g_variant_builder_add(&out, "(i@a{sv})", id, entry_properties(id, filter)); };
    // No ids means the whole menu. Ids run without gaps from the root's 0, so counting up to the
    // first invalid one reaches all of them; with six nodes that is 0 to 6.
    if (count == 0) {
      for (int id = 0; menu_.valid(id); ++id) add(id);
    } else {
      // Unknown ids are left out of the reply, since it has no place for errors.
      for (gsize i = 0; i < count; ++i)
        if (menu_.valid(list[i])) add(list[i]);
    }
    g_variant_unref(ids);
    g_variant_unref(names);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
    return;
  }
  if (m == "GetProperty") {
    gint32 id = 0;
    const gchar* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    if (!menu_.valid(id)) return invalid(id);
    // The floating dictionary is sunk to get a reference that can be released. The looked-up value
    // has a reference of its own and outlives it.
    GVariant* props = g_variant_ref_sink(entry_properties(id, {name}));
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    g_variant_unref(props);
    // An entry that lacks the property, such as a separator asked for its label, gets the same
    // error as an unknown id.
    if (!value) return invalid(id);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
    return;
  }
  if (m == "Event" || m == "EventGroup") {
    // Holds copies of the event names, because the borrowed strings belong to the parameters,
    // which may be freed once the call is answered.
    std::vector<std::pair<int, std::string>> events;
    if (m == "Event") {
      gint32 id = 0;
      const gchar* event_id = nullptr;
      g_variant_get(params, "(i&svu)", &id, &event_id, nullptr, nullptr);
      if (!menu_.valid(id)) return invalid(id);
      events.emplace_back(id, event_id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      GVariantIter* it = nullptr;
      g_variant_get(params, "(a(isvu))", &it);
      gint32 id = 0;
      const gchar* event_id = nullptr;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      // An unknown id does not fail the group: it is returned in idErrors and the other events
      // still take effect. For a single Event it is an error.
      while (g_variant_iter_next(it, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
        if (menu_.valid(id)) {
          events.emplace_back(id, event_id);
        } else {
          g_variant_builder_add(&errors, "i", id);
        }
      }
      g_variant_iter_free(it);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    }
    // Answered first: what the entry does may take a while or end the program.
    // Only an entry that can be chosen now acts on a click (a panel sends none
    // for a disabled one; the bus may).
    for (const auto& [id, event_id] : events)
      if (event_id == "clicked" && menu_.clickable(id) && hooks_.on_menu) hooks_.on_menu(menu_.item_of(id));
    return;
  }
  if (m == "AboutToShow") {
    gint32 id = 0;
    g_variant_get(params, "(i)", &id);
    if (!menu_.valid(id)) return invalid(id);
    // The entries are laid out once in the constructor and check marks are announced by
    // check_changed, so opening a menu needs no new layout.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    return;
  }
  if (m == "AboutToShowGroup") {
    GVariant* ids = nullptr;
    g_variant_get(params, "(@ai)", &ids);
    gsize count = 0;
    const gint32* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
    // `updates` stays empty for the same reason as in AboutToShow, but the reply's signature still
    // requires it.
    GVariantBuilder updates, errors;
    g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (gsize i = 0; i < count; ++i)
      if (!menu_.valid(list[i])) g_variant_builder_add(&errors, "i", list[i]);
    g_variant_unref(ids);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_builder_end(&updates), g_variant_builder_end(&errors)));
    return;
  }
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                        method);
}

GVariant* SniItem::menu_property(const gchar* name) {
  std::string n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

// Tells panels about the new check mark of the entry with this item index. The state is read
// through the `checked` hook, so it must already have changed when this is called. An unknown
// index, or an item that is not exported, sends nothing.
void SniItem::check_changed(std::size_t index) {
  const int id = menu_.id_of_item(index);
  if (!connection_ || id < 1) return;
  GVariantBuilder updated, removed;
  g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
  g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
  // Only the toggle state is sent, and the revision stays as it is because the layout did not
  // change. An entry that is not a check item would give an empty dictionary here.
  g_variant_builder_add(&updated, "(i@a{sv})", id, entry_properties(id, {"toggle-state"}));
  g_dbus_connection_emit_signal(connection_, nullptr, menu_path_.c_str(), kMenuInterface, "ItemsPropertiesUpdated",
                                g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&updated),
                                              g_variant_builder_end(&removed)),
                                nullptr);
}

}  // namespace host::gtk
