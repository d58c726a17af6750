// "plugin:menu|": menus and menu items that pages make, shown as GtkMenu
// popups, as a window's menu bar and in the menus of page tray icons.
//
// An entry is a model (text, enabled, checked, accelerator, icon, items); the
// widgets that show it are built from the model wherever it is shown and kept
// up to date with it, so one item may stand in several menus. A chosen item
// sends its id on the channel of the command that made it. Accelerators are
// shown beside the text; they bind no keys.
#include <algorithm>
#include <map>
#include <set>

#include "host/gtk/page_objects.h"
#include "host/gtk/util.h"

namespace host::gtk {

// Menu and Submenu hold items. A Menu is the top of a popup or bar and is refused as an item of
// another entry; a Submenu may stand wherever an item may. The value names double as the texts
// exchanged with pages, through kind_name and kind_of.
enum class EntryKind { Menu, MenuItem, Predefined, Submenu, Check, Icon };

// Entries own their items through shared pointers, and an item may have several parents, so a
// cycle must never arise: it would keep itself alive forever. Signal handlers and weak references
// hold the entry's raw address, which the destructor therefore has to withdraw.
struct MenuEntry final : Resource, std::enable_shared_from_this<MenuEntry> {
  GtkBackend* backend = nullptr;
  EntryKind type = EntryKind::MenuItem;
  // The page that made the entry. Predefined items act on this page's window, wherever the item is
  // shown.
  ResourceOwner page;
  // 0 until ensure_rid has registered the entry. It can go stale when the page closes the
  // resource, so call ensure_rid before sending it to a page.
  std::uint32_t rid = 0;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string accelerator;
  // Parsed form of `accelerator`, with 0 for none. The three fields have to change together,
  // because the widgets show the parsed form.
  guint accel_key = 0;
  GdkModifierType accel_mods = GdkModifierType(0);
  // At most one of `icon` and `icon_name` is set; set_icon_value clears both before it sets
  // either.
  std::shared_ptr<ImageResource> icon;
  std::string icon_name;
  std::string predefined;
  std::vector<std::shared_ptr<MenuEntry>> items;
  // Null when the entry was made without a handler; choosing it then sends nothing.
  std::shared_ptr<PageChannel> channel;
  // Neither list owns its widgets. Weak references remove a pointer when GTK disposes of the
  // widget, so what is listed can be used without a further check.
  std::vector<GtkWidget*> widgets;  // item widgets that show this entry
  std::vector<GtkWidget*> shells;   // menu shells that show `items`

  std::string_view kind() const override { return "menu"; }
  ~MenuEntry() override;
};

namespace {

constexpr std::size_t kMaxText = 1024;
constexpr std::size_t kMaxId = 256;
constexpr std::size_t kMaxItemsPerMenu = 512;
// Counted from 0 at the top menu, so eight levels of submenus fit below it.
constexpr int kMaxDepth = 8;
// Items shown in one menu, submenus included: one item may stand in many
// menus, so a few entries could otherwise ask for a very large menu.
constexpr std::size_t kMaxShownItems = 2048;

const char* kind_name(EntryKind k) {
  switch (k) {
    case EntryKind::Menu: return "Menu";
    case EntryKind::MenuItem: return "MenuItem";
    case EntryKind::Predefined: return "Predefined";
    case EntryKind::Submenu: return "Submenu";
    case EntryKind::Check: return "Check";
    case EntryKind::Icon: return "Icon";
  }
  return "MenuItem";
}

std::optional<EntryKind> kind_of(std::string_view s) {
  // Compares with kind_name, so the two directions cannot drift apart. The match is
  // case-sensitive, and a new kind has to be added to this list too.
  for (EntryKind k : {EntryKind::Menu, EntryKind::MenuItem, EntryKind::Predefined, EntryKind::Submenu,
                      EntryKind::Check, EntryKind::Icon})
    if (s == kind_name(k)) return k;
  return std::nullopt;
}

bool is_container(EntryKind k) { return k == EntryKind::Menu || k == EntryKind::Submenu; }

Status check_text(std::string_view what, const std::string& text, std::size_t max) {
  // The limit counts bytes, not characters, so text outside ASCII reaches it with fewer letters.
  if (text.size() > max) return Error(std::string(what) + " is longer than " + std::to_string(max) + " bytes");
  // GTK takes these texts as C strings, where a zero byte would cut them short.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ||
      text.find('\0') != std::string::npos)
    return Error(std::string(what) + " is not valid UTF-8 text");
  return {};
}

// "CmdOrCtrl+Shift+Q" and the like, as GTK key and modifiers.
Status parse_accelerator(const std::string& text, guint& key, GdkModifierType& mods) {
  // Both outputs are reset first, so an empty text means no accelerator. After an error `mods` may
  // hold the modifiers read so far and must not be used.
  key = 0;
  mods = GdkModifierType(0);
  if (text.empty()) return {};
  if (text.size() > 64) return Error("the accelerator is too long");
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    // A plus sign at the start of a part is the key itself: `Ctrl++` splits into `Ctrl` and `+`.
    if (c == '+' && !part.empty()) {
      parts.push_back(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  parts.push_back(part);
  // All parts but the last are modifiers, compared without regard to case. The Command names
  // become Control here.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string& m = parts[i];
    gchar* low = g_ascii_strdown(parts[i].c_str(), -1);
    std::string l = low;
    g_free(low);
    if (l == "ctrl" || l == "control" || l == "cmdorctrl" || l == "commandorcontrol" || l == "cmd" || l == "command")
      mods = GdkModifierType(mods | GDK_CONTROL_MASK);
    else if (l == "shift")
      mods = GdkModifierType(mods | GDK_SHIFT_MASK);
    else if (l == "alt" || l == "option")
      mods = GdkModifierType(mods | GDK_MOD1_MASK);
    else if (l == "super" || l == "meta")
      mods = GdkModifierType(mods | GDK_SUPER_MASK);
    else
      return Error("the accelerator `" + text + "` has an unknown modifier `" + m + "`");
  }
  std::string k = parts.back();
  // A single letter is lowered, so `Q` and `q` name the same key and Shift counts only when it is
  // written out.
  if (k.size() == 1) {
    key = gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(k[0])));
  } else {
    // `KeyQ` becomes `q` and `Digit5` becomes `5`. What remains has to be a GDK key name, such as
    // `F5` or `Return`; GDK answers an unknown name with VoidSymbol.
    if (k.starts_with("Key") && k.size() == 4) k = std::string(1, static_cast<char>(g_ascii_tolower(k[3])));
    if (k.starts_with("Digit") && k.size() == 6) k = k.substr(5);
    key = gdk_keyval_from_name(k.c_str());
  }
  if (key == 0 || key == GDK_KEY_VoidSymbol) return Error("the accelerator `" + text + "` has an unknown key");
  return {};
}

bool valid_icon_name(const std::string& name) {
  // The allowed characters leave out the slash, so a name cannot be a file path.
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return g_ascii_isalnum(c) || c == '-' || c == '_' || c == '.';
  });
}

// ---- widgets ----

constexpr const char* kLabelKey = "gamebox-label";
// make_item_widget stores the label and the image under these keys, and the apply functions find
// them there. A separator has neither and a plain item has no image, so a missing entry is normal.
constexpr const char* kImageKey = "gamebox-image";

void forget_widget(gpointer data, GObject* gone) {
  auto* e = static_cast<MenuEntry*>(data);
  // The widget is already being disposed of, so only its address is used, to find the list entry.
  std::erase(e->widgets, reinterpret_cast<GtkWidget*>(gone));
}
void forget_shell(gpointer data, GObject* gone) {
  auto* e = static_cast<MenuEntry*>(data);
  std::erase(e->shells, reinterpret_cast<GtkWidget*>(gone));
}

void apply_icon(MenuEntry& e, GtkWidget* widget) {
  auto* image = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget), kImageKey));
  // Only items of the kinds Icon and Submenu are built with an image.
  if (!image) return;
  if (e.icon) {
    if (GdkPixbuf* pb = pixbuf_from_image(e.icon->view())) {
      GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pb, 16, 16, GDK_INTERP_BILINEAR);
      // GtkImage takes a reference of its own, so both pixbufs are released below. If scaling
      // fails, the picture is used at its original size.
      gtk_image_set_from_pixbuf(GTK_IMAGE(image), scaled ? scaled : pb);
      if (scaled) g_object_unref(scaled);
      g_object_unref(pb);
    }
  } else if (!e.icon_name.empty()) {
    gtk_image_set_from_icon_name(GTK_IMAGE(image), e.icon_name.c_str(), GTK_ICON_SIZE_MENU);
  } else {
    gtk_image_clear(GTK_IMAGE(image));
  }
}

void apply_state(MenuEntry& e, GtkWidget* widget) {
  if (auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(widget), kLabelKey))) {
    gtk_label_set_text(GTK_LABEL(label), e.text.c_str());
    if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), e.accel_key, e.accel_mods);
  }
  gtk_widget_set_sensitive(widget, e.enabled);
  // Setting the mark makes GTK emit `activate`, which would run on_entry_activate and send the id
  // as if the user had chosen the item. The handlers connected with this entry as data are
  // therefore blocked meanwhile, and an unchanged mark is not set at all.
  if (GTK_IS_CHECK_MENU_ITEM(widget) && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)) != e.checked) {
    g_signal_handlers_block_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &e);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), e.checked);
    g_signal_handlers_unblock_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &e);
  }
  apply_icon(e, widget);
}

void refresh(MenuEntry& e) {
  // One entry can be shown by several widgets at once, so a change to the model is written to each
  // of them.
  for (GtkWidget* w : e.widgets) apply_state(e, w);
}

void run_predefined(MenuEntry& e) {
  const auto& core = e.backend->core();
  WindowRec* rec = e.backend->find(e.page.window);
  const std::string& p = e.predefined;
  // Handled before the window check, so quitting works even when the page's window is gone. The
  // other actions need the window and do nothing without it.
  if (p == "Quit") return AppHandle(core).exit_app(0);
  if (!rec) return;
  if (p == "Copy" || p == "Cut" || p == "Paste" || p == "SelectAll" || p == "Undo" || p == "Redo") {
    const char* cmd = p == "Copy"        ? WEBKIT_EDITING_COMMAND_COPY
                      : p == "Cut"       ? WEBKIT_EDITING_COMMAND_CUT
                      : p == "Paste"     ? WEBKIT_EDITING_COMMAND_PASTE
                      : p == "SelectAll" ? WEBKIT_EDITING_COMMAND_SELECT_ALL
                      : p == "Undo"      ? WEBKIT_EDITING_COMMAND_UNDO
                                         : WEBKIT_EDITING_COMMAND_REDO;
    webkit_web_view_execute_editing_command(rec->webview, cmd);
  } else if (p == "Minimize") {
    gtk_window_iconify(rec->window);
  } else if (p == "Maximize") {
    // Minimize acts one way, while Maximize and Fullscreen toggle on the window's present state.
    if (gtk_window_is_maximized(rec->window))
      gtk_window_unmaximize(rec->window);
    else
      gtk_window_maximize(rec->window);
  } else if (p == "Fullscreen") {
    (void)e.backend->set_fullscreen(rec->label, !rec->fullscreen);
  } else if (p == "CloseWindow") {
    (void)Window(core, rec->label).close();
  }
}

void on_entry_activate(GtkMenuItem* widget, gpointer data) {
  auto* e = static_cast<MenuEntry*>(data);
  // Sending the id or closing a window can lead to the release of the last other reference. This
  // one keeps the entry alive until the handler returns.
  auto keep = e->shared_from_this();
  guarded(e->backend->core(), [&] {
    if (e->type == EntryKind::Check) {
      // GTK has flipped the widget before connected handlers run, so the model takes its state
      // from the widget, and refresh then brings the entry's other widgets into line.
      e->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
      refresh(*e);
      menus_changed(*e->backend);
    }
    // A predefined item acts natively and sends nothing, even if it was given a channel.
    if (e->type == EntryKind::Predefined) return run_predefined(*e);
    if (e->channel) e->channel->send(e->id);
  });
}

void fill_shell(MenuEntry& container, GtkWidget* shell, int depth, std::size_t& budget);

GtkWidget* make_item_widget(MenuEntry& e, int depth, std::size_t& budget) {
  GtkWidget* widget = nullptr;
  // A separator gets no label, state or handler, but is still tracked so that its pointer is
  // removed with the widget.
  if (e.type == EntryKind::Predefined && e.predefined == "Separator") {
    widget = gtk_separator_menu_item_new();
    e.widgets.push_back(widget);
    g_object_weak_ref(G_OBJECT(widget), forget_widget, &e);
    return widget;
  }
  widget = e.type == EntryKind::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
  GtkWidget* label = gtk_accel_label_new("");
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  // Ties the label to the item so that it can show the accelerator; no accelerator group is
  // involved, so no key is bound.
  gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), widget);
  // A submenu gets an image too, even without an icon yet, because `set_icon` accepts submenus and
  // fills the image later.
  if (e.type == EntryKind::Icon || e.type == EntryKind::Submenu) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* image = gtk_image_new();
    gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(widget), box);
    g_object_set_data(G_OBJECT(widget), kImageKey, image);
  } else {
    gtk_container_add(GTK_CONTAINER(widget), label);
  }
  g_object_set_data(G_OBJECT(widget), kLabelKey, label);
  e.widgets.push_back(widget);
  g_object_weak_ref(G_OBJECT(widget), forget_widget, &e);
  // Runs before `activate` is connected, so setting the initial check mark cannot be taken for a
  // choice by the user.
  apply_state(e, widget);
  if (e.type == EntryKind::Submenu) {
    GtkWidget* sub = gtk_menu_new();
    // The budget is passed by reference, so items in the submenu count against the same limit as
    // their parents. With no handler on the submenu's own item, opening it sends nothing to the
    // page.
    fill_shell(e, sub, depth + 1, budget);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
  } else {
    g_signal_connect(widget, "activate", G_CALLBACK(on_entry_activate), &e);
  }
  return widget;
}

void fill_shell(MenuEntry& container, GtkWidget* shell, int depth, std::size_t& budget) {
  // The function also refills a shell that is already shown. Registering it twice would leave a
  // second weak reference, and the destructor removes just one for each listed shell.
  if (std::find(container.shells.begin(), container.shells.end(), shell) == container.shells.end()) {
    container.shells.push_back(shell);
    g_object_weak_ref(G_OBJECT(shell), forget_shell, &container);
  }
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  // The list from GTK is a copy, so destroying while walking is allowed. Each destroyed widget
  // leaves the `widgets` list of its entry through forget_widget.
  for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
  // A shell beyond the limit stays empty instead of recursing further.
  if (depth > kMaxDepth) return;
  for (auto& item : container.items) {
    // One unit is spent for each item at any level. With five submenus of 512 items, three use
    // 1539 of 2048 units; the fourth takes one for itself and shows 508 items, and the fifth is
    // left out.
    if (budget == 0) break;
    --budget;
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), make_item_widget(*item, depth, budget));
  }
  gtk_widget_show_all(shell);
}

void rebuild_shells(MenuEntry& container) {
  // Works on a copy, because destroying widgets runs forget_shell, which edits lists of this kind.
  auto shells = container.shells;
  for (GtkWidget* s : shells) {
    // Each shell is rebuilt as a top level with a full budget, even one that belongs to a submenu.
    std::size_t budget = kMaxShownItems;
    fill_shell(container, s, 0, budget);
  }
}

// Whether `inner` is `outer` or lies somewhere under it. Each entry is
// visited once, however many menus share it.
bool contains(const MenuEntry& outer, const MenuEntry* inner, std::set<const MenuEntry*>& seen, int depth = 0) {
  if (&outer == inner) return true;
  if (depth > kMaxDepth) return true;  // deeper than allowed: treat as a loop
  // An entry seen before was searched without a match, as a match ends the whole search at once.
  if (!seen.insert(&outer).second) return false;
  for (const auto& child : outer.items)
    if (contains(*child, inner, seen, depth + 1)) return true;
  return false;
}
bool contains(const MenuEntry& outer, const MenuEntry* inner) {
  std::set<const MenuEntry*> seen;
  return contains(outer, inner, seen);
}

// The number of levels below `e` (0 without items), each entry worked out once.
int depth_of(const MenuEntry& e, std::map<const MenuEntry*, int>& known, int guard = 0) {
  // The cut-off returns 9, which is above the limit whatever the callers add to it, and bounds the
  // recursion.
  if (guard > kMaxDepth) return kMaxDepth + 1;
  // Shared entries are looked up here instead of being walked again for each parent. A menu whose
  // submenu holds one plain item has depth 2: the item 0, the submenu 1.
  if (auto it = known.find(&e); it != known.end()) return it->second;
  int deepest = 0;
  for (const auto& child : e.items) deepest = std::max(deepest, 1 + depth_of(*child, known, guard + 1));
  known[&e] = deepest;
  return deepest;
}
int depth_of(const MenuEntry& e) {
  std::map<const MenuEntry*, int> known;
  return depth_of(e, known);
}

// ---- commands ----

struct Ctx {
  // Holds references to the backend and the invocation, so it must not outlive the command it was
  // made for.
  GtkBackend& backend;
  const std::shared_ptr<AppCore>& core;
  Invocation& inv;
  ResourceOwner page;
};

nlohmann::json triple(const MenuEntry& e) { return nlohmann::json::array({e.rid, e.id, kind_name(e.type)}); }

// The rid of an entry as the page holds it; an entry the page closed (or one
// made inside another) gets a fresh id.
Status ensure_rid(Ctx& c, MenuEntry& e) {
  // The stored id counts only while this page's table still maps it to this very entry. After the
  // page has closed it, the number may be unused or stand for something else, so the entry is
  // added again.
  if (e.rid && c.core->resources.get(c.page, e.rid).get() == &e) return {};
  auto rid = c.core->resources.add(c.page, e.shared_from_this());
  if (!rid.ok()) return rid.error();
  e.rid = *rid;
  return {};
}

Result<std::shared_ptr<MenuEntry>> own_entry(Ctx& c, std::uint32_t rid) {
  // The lookup goes through the calling page, so an id belonging to another page is reported like
  // one that does not exist.
  auto e = c.core->resources.get_as<MenuEntry>(c.page, rid);
  if (!e) return Error("resource id " + std::to_string(rid) + " is not a menu or menu item of this page");
  return e;
}

// The entry named by "rid" (and "kind" when given: it must match).
Result<std::shared_ptr<MenuEntry>> target(Ctx& c) {
  auto rid = rid_arg(c.inv, "rid");
  if (!rid.ok()) return rid.error();
  auto e = own_entry(c, *rid);
  if (!e.ok()) return e;
  const auto& args = c.inv.args();
  if (auto k = args.find("kind"); k != args.end() && !k->is_null()) {
    if (!k->is_string() || !kind_of(k->get<std::string>()))
      return Error(c.inv.invalid_args("kind", "expected one of Menu, MenuItem, Predefined, Submenu, Check, Icon"));
    // Catches a page that uses an id as another kind than the entry has; without `kind` the id
    // alone decides.
    if (*kind_of(k->get<std::string>()) != (*e)->type)
      return Error("resource id " + std::to_string(*rid) + " is a " + kind_name((*e)->type) + ", not a " +
                   k->get<std::string>());
  }
  return e;
}

// [rid, kind] of an existing entry of this page.
Result<std::shared_ptr<MenuEntry>> reference(Ctx& c, const nlohmann::json& ref) {
  // Only the id is used to find the entry; the kind beside it is not compared.
  if (!ref.is_array() || ref.size() != 2) return Error("a menu item reference is [rid, kind]");
  auto rid = rid_of(ref[0]);
  if (!rid) return Error("a menu item reference is [rid, kind]");
  return own_entry(c, *rid);
}

Result<std::shared_ptr<MenuEntry>> make_entry(Ctx& c, EntryKind kind, const nlohmann::json& options,
                                              const std::shared_ptr<PageChannel>& channel, int depth);

Result<std::vector<std::shared_ptr<MenuEntry>>> item_list(Ctx& c, const nlohmann::json& items,
                                                          const std::shared_ptr<PageChannel>& channel, int depth) {
  if (!items.is_array()) return Error("`items` is not a list");
  if (items.size() > kMaxItemsPerMenu) return Error("a menu holds at most " + std::to_string(kMaxItemsPerMenu) + " items");
  std::vector<std::shared_ptr<MenuEntry>> out;
  for (const auto& item : items) {
    // An existing entry is shared, not copied, so a later change to it shows in each menu that
    // holds it.
    if (item.is_array()) {
      auto e = reference(c, item);
      if (!e.ok()) return e.error();
      out.push_back(*e);
      continue;
    }
    if (!item.is_object()) return Error("a menu item is [rid, kind] or an object of options");
    // The first key that matches decides, so the order matters: an object with both `items` and
    // `icon` is a submenu with an icon, and one with `checked` and `icon` is a check item.
    EntryKind kind = item.contains("items")     ? EntryKind::Submenu
                     : item.contains("item")    ? EntryKind::Predefined
                     : item.contains("checked") ? EntryKind::Check
                     : item.contains("icon")    ? EntryKind::Icon
                                                : EntryKind::MenuItem;
    // New items inherit the channel of the command that makes the menu. The depth grows with each
    // level, which is how make_entry stops endless nesting.
    auto e = make_entry(c, kind, item, channel, depth + 1);
    if (!e.ok()) return e.error();
    out.push_back(*e);
  }
  return out;
}

Status set_icon_value(Ctx& c, MenuEntry& e, const nlohmann::json& icon) {
  // Both forms are cleared first, so a picture cannot remain behind a newly set name. Null ends
  // here and leaves the entry without an icon.
  e.icon.reset();
  e.icon_name.clear();
  if (icon.is_null()) return {};
  if (icon.is_string()) {
    // A name of the desktop's icon theme.
    const std::string& name = icon.get_ref<const std::string&>();
    if (!valid_icon_name(name)) return Error("`" + name + "` is not an icon name");
    e.icon_name = name;
    return {};
  }
  auto image = image_argument(c.core, c.inv, icon);
  if (!image.ok()) return image.error();
  e.icon = *image;
  return {};
}

const std::vector<std::string_view>& predefined_items() {
  // make_entry refuses names outside this list. A new name also needs a branch in run_predefined,
  // or choosing the item does nothing.
  static const std::vector<std::string_view> names = {"Separator", "Copy",     "Cut",      "Paste",
                                                      "SelectAll", "Undo",     "Redo",     "Minimize",
                                                      "Maximize",  "Fullscreen", "CloseWindow", "Quit"};
  return names;
}

std::string default_text(std::string_view p) {
  if (p == "SelectAll") return "Select All";
  if (p == "CloseWindow") return "Close Window";
  return std::string(p == "Separator" ? "" : p);
}

// Reads the options into a new entry and registers it as the last step, so an entry whose options
// are refused gets no id. It calls itself through item_list for nested items, with `depth`
// counting the levels.
Result<std::shared_ptr<MenuEntry>> make_entry(Ctx& c, EntryKind kind, const nlohmann::json& options,
                                              const std::shared_ptr<PageChannel>& channel, int depth) {
  if (depth > kMaxDepth) return Error("menus nest at most " + std::to_string(kMaxDepth) + " deep");
  if (!options.is_null() && !options.is_object()) return Error("the options of a menu item are an object");
  // Shared by all pages, so generated ids differ from each other for as long as the program runs.
  // They can still match an id that a page chose itself.
  static std::uint64_t counter = 0;
  auto e = std::make_shared<MenuEntry>();
  e->backend = &c.backend;
  e->type = kind;
  e->page = c.page;
  e->channel = channel;
  const nlohmann::json opts = options.is_object() ? options : nlohmann::json::object();
  auto str = [&](const char* key, std::string& out, std::size_t max) -> Status {
    auto it = opts.find(key);
    // An absent or null option keeps the value the entry already has.
    if (it == opts.end() || it->is_null()) return {};
    if (!it->is_string()) return Error(std::string("`") + key + "` is not a text");
    out = it->get<std::string>();
    return check_text(std::string("`") + key + "`", out, max);
  };
  if (Status s = str("id", e->id, kMaxId); !s.ok()) return s.error();
  if (e->id.empty()) e->id = "gamebox-menu-" + std::to_string(++counter);
  if (Status s = str("text", e->text, kMaxText); !s.ok()) return s.error();
  if (auto it = opts.find("enabled"); it != opts.end() && !it->is_null()) {
    if (!it->is_boolean()) return Error("`enabled` is not a boolean");
    e->enabled = it->get<bool>();
  }
  if (auto it = opts.find("checked"); it != opts.end() && !it->is_null()) {
    if (!it->is_boolean()) return Error("`checked` is not a boolean");
    e->checked = it->get<bool>();
  }
  if (Status s = str("accelerator", e->accelerator, 64); !s.ok()) return s.error();
  if (Status s = parse_accelerator(e->accelerator, e->accel_key, e->accel_mods); !s.ok()) return s.error();
  if (auto it = opts.find("icon"); it != opts.end())
    if (Status s = set_icon_value(c, *e, *it); !s.ok()) return s.error();
  if (kind == EntryKind::Predefined) {
    auto it = opts.find("item");
    std::string name;
    if (it != opts.end() && it->is_string()) name = it->get<std::string>();
    // The item may also be given as an object with one key, whose name is then used: `{"Quit":
    // null}` reads as `Quit`. In other shapes the name stays empty and is refused below.
    if (it != opts.end() && it->is_object() && it->size() == 1) name = it->begin().key();
    auto& names = predefined_items();
    if (std::find(names.begin(), names.end(), name) == names.end())
      return Error("the predefined menu item `" + name + "` does not exist on this platform");
    e->predefined = name;
    // An empty text counts as none, so a predefined item shows its default label unless the page
    // gave another.
    if (e->text.empty()) e->text = default_text(name);
  }
  if (is_container(kind)) {
    // `items` is read for containers alone; other kinds ignore it.
    if (auto it = opts.find("items"); it != opts.end() && !it->is_null()) {
      auto items = item_list(c, *it, channel, depth);
      if (!items.ok()) return items.error();
      for (const auto& item : *items)
        if (item->type == EntryKind::Menu) return Error("a menu cannot be an item of another menu; use a submenu");
      e->items = std::move(*items);
    }
  }
  if (Status s = ensure_rid(c, *e); !s.ok()) return s.error();
  return e;
}

Status insert_items(Ctx& c, MenuEntry& container, const nlohmann::json& refs, std::size_t position) {
  // One reference and a list of two both arrive as arrays of length two, so the first element
  // decides: `[5,"Check"]` is wrapped into a list, while `[[5,"Check"],[6,"Icon"]]` is taken as it
  // is.
  nlohmann::json list = refs.is_array() && refs.size() == 2 && !refs[0].is_array() && !refs[0].is_object()
                            ? nlohmann::json::array({refs})
                            : refs;
  // Items described by an object are made without a channel here, so choosing one sends nothing.
  auto items = item_list(c, list, nullptr, 0);
  if (!items.ok()) return items.error();
  if (container.items.size() + items->size() > kMaxItemsPerMenu)
    return Error("a menu holds at most " + std::to_string(kMaxItemsPerMenu) + " items");
  // All items are checked before the container changes, so a refusal leaves the menu as it was.
  for (const auto& item : *items) {
    if (item->type == EntryKind::Menu) return Error("a menu cannot be an item of another menu; use a submenu");
    // Looks for the container inside the new item. Putting A into B while B is already under A
    // would close a cycle of owning pointers.
    if (contains(*item, &container)) return Error("a submenu cannot be put inside itself");
    if (depth_of(*item) + 1 > kMaxDepth) return Error("menus nest at most " + std::to_string(kMaxDepth) + " deep");
  }
  // A position past the end appends.
  position = std::min(position, container.items.size());
  container.items.insert(container.items.begin() + static_cast<std::ptrdiff_t>(position), items->begin(),
                         items->end());
  rebuild_shells(container);
  menus_changed(c.backend);
  return {};
}

Result<std::size_t> position_arg(Ctx& c) {
  auto v = c.inv.json_arg("position");
  if (!v.ok()) return v.error();
  // rid_of serves as the parser for whole numbers. The upper bound is left to the callers:
  // inserting clamps it, and removing answers null.
  auto p = rid_of(*v);
  if (!p) return Error(c.inv.invalid_args("position", "expected a whole number"));
  return static_cast<std::size_t>(*p);
}

void destroy_popup(GtkMenuShell* shell, gpointer);
void destroy_popup(GtkMenuShell* shell, gpointer) {
  // A second `deactivate` would otherwise queue another destruction and drop the popup's one
  // reference twice.
  g_signal_handlers_disconnect_by_func(shell, reinterpret_cast<gpointer>(&destroy_popup), nullptr);
  // After the chosen item's activate handlers have run.
  g_idle_add(
      +[](gpointer menu) -> gboolean {
        // Destroying takes the items down and has to come before the unref, which gives back the
        // reference taken in popup and, when it is the last, frees the stored entry pointer.
        gtk_widget_destroy(GTK_WIDGET(menu));
        g_object_unref(menu);
        return G_SOURCE_REMOVE;
      },
      shell);
}

Status popup(Ctx& c, const std::shared_ptr<MenuEntry>& container) {
  const auto& args = c.inv.args();
  std::string label = c.page.window;
  if (auto w = args.find("window"); w != args.end() && !w->is_null()) {
    if (!w->is_string()) return Error(c.inv.invalid_args("window", "expected a window label"));
    if (w->get<std::string>() != c.page.window) return Error("a page may open a menu in its own window only");
  }
  WindowRec* rec = c.backend.find(label);
  if (!rec) return Error("window `" + label + "` not found");
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(rec->webview));
  // The webview has no GdkWindow until it is realized, and the popup needs one to be placed
  // against.
  if (!gdk_window || !gtk_widget_get_visible(GTK_WIDGET(rec->window))) return Error("the window is not shown");

  GtkWidget* menu = gtk_menu_new();
  // Turns the floating reference into one held by this code; the idle callback of destroy_popup
  // gives it back.
  g_object_ref_sink(menu);
  std::size_t budget = kMaxShownItems;
  fill_shell(*container, menu, 0, budget);
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(rec->webview), nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(destroy_popup), nullptr);
  // Keeps the entries alive while their widgets are shown.
  g_object_set_data_full(G_OBJECT(menu), "gamebox-entry", new std::shared_ptr<MenuEntry>(container),
                         +[](gpointer p) { delete static_cast<std::shared_ptr<MenuEntry>*>(p); });

  auto at = args.find("at");
  if (at != args.end() && at->is_object() && at->size() == 1) {
    const bool physical = at->begin().key() == "Physical";
    const auto& pos = at->begin().value();
    if ((!physical && at->begin().key() != "Logical") || !pos.is_object() || !pos.contains("x") ||
        !pos.contains("y") || !pos["x"].is_number() || !pos["y"].is_number())
      return Error(c.inv.invalid_args("at", "expected {Physical: {x, y}} or {Logical: {x, y}}"));
    double x = pos["x"].get<double>(), y = pos["y"].get<double>();
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(rec->webview));
    // GTK places in logical pixels, so a physical x of 300 at scale factor 2 becomes 150.
    if (physical && scale > 0) x /= scale, y /= scale;
    // Written as a negated range so that NaN fails as well; the conversion to int below needs a
    // finite, small value.
    if (!(x > -1e6 && x < 1e6 && y > -1e6 && y < 1e6)) return Error("the position is out of range");
    // One pixel at the point, relative to the webview's window; the menu's top left corner is put
    // on its top left corner.
    GdkRectangle rect{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), gdk_window, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           nullptr);
  } else {
    // Also taken when `at` is not an object with exactly one key.
    gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
  }
  return {};
}

// Puts the menu bar of `container` above the webview of `rec`; the answer is
// the menu it replaced.
nlohmann::json set_window_menu(Ctx& c, WindowRec& rec, const std::shared_ptr<MenuEntry>& container) {
  nlohmann::json previous = nullptr;
  if (auto old = std::dynamic_pointer_cast<MenuEntry>(rec.window_menu)) {
    // The page may have closed the old menu's id meanwhile, so it gets a valid one before it is
    // named; if that fails, the answer is null.
    if (ensure_rid(c, *old).ok()) previous = nlohmann::json::array({old->rid, old->id});
  }
  if (rec.menu_bar) {
    // The old bar goes while rec.window_menu still owns its entries, so they outlive the widgets
    // that refer to them.
    gtk_widget_destroy(rec.menu_bar);
    g_object_unref(rec.menu_bar);
    rec.menu_bar = nullptr;
  }
  // Done once for each window: the box stays, and later menus only exchange the bar.
  if (!rec.menu_box) {
    // The webview moves into a box, below the bar; it keeps its document.
    GtkWidget* view = GTK_WIDGET(rec.webview);
    // Removing the view from the window drops the window's reference, so a temporary one keeps the
    // view alive until the box holds it.
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(rec.window), view);
    rec.menu_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Packed at the end and expanding, so a bar packed at the start stands above it and the view
    // takes the remaining height.
    gtk_box_pack_end(GTK_BOX(rec.menu_box), view, TRUE, TRUE, 0);
    g_object_unref(view);
    gtk_container_add(GTK_CONTAINER(rec.window), rec.menu_box);
    gtk_widget_show(rec.menu_box);
  }
  GtkWidget* bar = gtk_menu_bar_new();
  g_object_ref_sink(bar);
  std::size_t budget = kMaxShownItems;
  fill_shell(*container, bar, 0, budget);
  gtk_box_pack_start(GTK_BOX(rec.menu_box), bar, FALSE, FALSE, 0);
  gtk_widget_show_all(bar);
  rec.menu_bar = bar;
  // The window now shares ownership, so the bar keeps working after the page has closed the menu's
  // id.
  rec.window_menu = container;
  return previous;
}

}  // namespace

MenuEntry::~MenuEntry() {
  // Widgets can outlive their entry. Without this their weak references and `activate` handlers
  // would call back with the address of a freed object; afterwards the widgets still show, but
  // choosing them does nothing.
  for (GtkWidget* w : widgets) {
    g_object_weak_unref(G_OBJECT(w), forget_widget, this);
    g_signal_handlers_disconnect_by_data(w, this);
  }
  for (GtkWidget* s : shells) g_object_weak_unref(G_OBJECT(s), forget_shell, this);
}

std::shared_ptr<MenuEntry> menu_container(const std::shared_ptr<Resource>& resource) {
  auto e = std::dynamic_pointer_cast<MenuEntry>(resource);
  // Null for another type of resource and for an entry that cannot hold items.
  return e && is_container(e->type) ? e : nullptr;
}

GtkWidget* build_gtk_menu(const std::shared_ptr<MenuEntry>& container, bool bar) {
  GtkWidget* shell = bar ? gtk_menu_bar_new() : gtk_menu_new();
  // The shell is returned with one full reference, which the caller has to release.
  g_object_ref_sink(shell);
  std::size_t budget = kMaxShownItems;
  fill_shell(*container, shell, 0, budget);
  return shell;
}

namespace {
MenuItem tray_item(const MenuEntry& e, const std::string& path, int depth, std::size_t& budget) {
  MenuItem m;
  // The id is the path of positions, not the entry's own id, because an entry may stand in several
  // places and ids chosen by pages may repeat. The first item of the third entry is `2/0`.
  m.id = path;
  m.label = e.text;
  m.enabled = e.enabled;
  m.check = e.type == EntryKind::Check;
  m.checked = e.checked;
  m.separator = e.type == EntryKind::Predefined && e.predefined == "Separator";
  // At the depth limit a submenu is passed on as a plain item without children.
  if (e.type == EntryKind::Submenu && depth < kMaxDepth) {
    m.submenu = true;
    for (std::size_t i = 0; i < e.items.size() && budget > 0; ++i) {
      --budget;
      m.children.push_back(tray_item(*e.items[i], path + "/" + std::to_string(i), depth + 1, budget));
    }
  }
  return m;
}
}  // namespace

// Builds a snapshot from the model. The paths in it are resolved against the items as they stand
// at the click, so the snapshot has to be made again after items move. A null container gives an
// empty menu.
Menu tray_menu_of(const std::shared_ptr<MenuEntry>& container) {
  Menu menu;
  if (!container) return menu;
  std::size_t budget = kMaxShownItems;
  for (std::size_t i = 0; i < container->items.size() && budget > 0; ++i) {
    --budget;
    menu.items.push_back(tray_item(*container->items[i], std::to_string(i), 0, budget));
  }
  return menu;
}

void activate_tray_item(const std::shared_ptr<MenuEntry>& container, const std::string& id) {
  std::shared_ptr<MenuEntry> e = container;
  std::size_t start = 0;
  // Follows the path one position at a time: `2/0` takes item 2 of the container and then item 0
  // of that submenu.
  while (e && start <= id.size()) {
    std::size_t slash = id.find('/', start);
    std::string part = id.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    std::size_t index = 0;
    // One to six digits are accepted, so std::stoul can neither throw nor overflow; an empty id
    // ends here too.
    if (part.empty() || part.size() > 6 || !std::all_of(part.begin(), part.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return;
    index = std::stoul(part);
    // A path from an older menu may point past the present items and is then ignored.
    if (index >= e->items.size()) return;
    e = e->items[index];
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!e) return;
  // The tray's own check item has flipped its mark already.
  if (e->type == EntryKind::Check) {
    e->checked = !e->checked;
    refresh(*e);
  }
  if (e->type == EntryKind::Predefined) return run_predefined(*e);
  if (e->channel) e->channel->send(e->id);
}

// Returns true once the command has been answered, with a result or an error, and false for a name
// it does not know, leaving the invocation unanswered. The form `return fail(...), true` rejects
// and reports the command as handled in one step.
bool menu_command(GtkBackend& backend, Invocation& inv) {
  const auto& core = backend.core();
  Ctx c{backend, core, inv, page_of(core, inv)};
  const std::string name(inv.name());
  auto fail = [&](const Error& e) { inv.reject(e.message); };

  if (name == "set_as_windows_menu_for_nsapp" || name == "set_as_help_menu_for_nsapp") {
    inv.reject("`" + name + "` applies to the macOS application menu only; there is no such menu on this platform");
    return true;
  }
  if (name == "new") {
    auto kind_arg = inv.string_arg("kind");
    if (!kind_arg.ok()) return fail(kind_arg.error()), true;
    auto kind = kind_of(*kind_arg);
    if (!kind) return inv.reject(inv.invalid_args("kind", "unknown menu item kind `" + *kind_arg + "`")), true;
    // Stays null without a handler. Items nested in the options share this one channel and are
    // told apart by the id sent on it.
    std::shared_ptr<PageChannel> channel;
    if (inv.args().contains("handler") && !inv.args()["handler"].is_null()) {
      auto ch = channel_arg(core, inv, "handler");
      if (!ch.ok()) return fail(ch.error()), true;
      channel = *ch;
    }
    const nlohmann::json options = inv.args().value("options", nlohmann::json());
    auto e = make_entry(c, *kind, options, channel, 0);
    if (!e.ok()) return fail(e.error()), true;
    inv.resolve(nlohmann::json::array({(*e)->rid, (*e)->id}));
    return true;
  }
  if (name == "create_default") {
    nlohmann::json sub = nlohmann::json::array();
    // Builds options in the shape a page would send, so the default menu passes the same checks;
    // `item` marks a predefined entry and `items` a submenu.
    auto pre = [](const char* p) { return nlohmann::json{{"item", p}}; };
    nlohmann::json options = {
        {"items",
         {{{"text", "File"}, {"items", {pre("CloseWindow"), pre("Quit")}}},
          {{"text", "Edit"},
           {"items", {pre("Undo"), pre("Redo"), pre("Separator"), pre("Cut"), pre("Copy"), pre("Paste"),
                      pre("Separator"), pre("SelectAll")}}},
          {{"text", "View"}, {"items", {pre("Fullscreen")}}},
          {{"text", "Window"}, {"items", {pre("Minimize"), pre("Maximize"), pre("Separator"), pre("CloseWindow")}}}}}};
    auto e = make_entry(c, EntryKind::Menu, options, nullptr, 0);
    if (!e.ok()) return fail(e.error()), true;
    inv.resolve(nlohmann::json::array({(*e)->rid, (*e)->id}));
    return true;
  }

  static const std::vector<std::string> known = {
      "append",  "prepend",    "insert",         "remove",       "remove_at",         "items",
      "get",     "popup",      "set_as_app_menu", "set_as_window_menu", "text",     "set_text",
      "is_enabled", "set_enabled", "set_accelerator", "set_icon", "is_checked",     "set_checked"};
  // Tested before any argument is read, so an unknown name is not rejected here. Keep the list in
  // step with the branches below: a listed name without a branch would return true and leave the
  // page waiting.
  if (std::find(known.begin(), known.end(), name) == known.end()) return false;

  auto t = target(c);
  if (!t.ok()) return fail(t.error()), true;
  // Refers into the object that `t` owns, so it stays valid to the end of the function even if the
  // command removes the entry elsewhere.
  MenuEntry& e = **t;
  auto need = [&](bool ok, const char* what) {
    // Rejects by itself, so a caller only has to return when it gets false.
    if (!ok) inv.reject(std::string("a ") + kind_name(e.type) + " has no " + what);
    return ok;
  };

  if (name == "append" || name == "prepend" || name == "insert") {
    if (!need(is_container(e.type), "items")) return true;
    auto items = inv.json_arg("items");
    if (!items.ok()) return fail(items.error()), true;
    std::size_t position = name == "prepend" ? 0 : e.items.size();
    if (name == "insert") {
      auto p = position_arg(c);
      if (!p.ok()) return fail(p.error()), true;
      position = *p;
    }
    if (Status s = insert_items(c, e, *items, position); !s.ok()) return fail(s.error()), true;
    inv.resolve(nullptr);
  } else if (name == "remove") {
    if (!need(is_container(e.type), "items")) return true;
    auto item = inv.json_arg("item");
    if (!item.ok()) return fail(item.error()), true;
    auto ref = reference(c, *item);
    if (!ref.ok()) return fail(ref.error()), true;
    // Compares entries by identity, not by id. If the item stands in this menu twice, the first
    // place is removed; the entry itself lives on under the page's id.
    auto it = std::find(e.items.begin(), e.items.end(), *ref);
    if (it == e.items.end()) return inv.reject("the item is not in this menu"), true;
    e.items.erase(it);
    rebuild_shells(e);
    menus_changed(backend);
    inv.resolve(nullptr);
  } else if (name == "remove_at") {
    if (!need(is_container(e.type), "items")) return true;
    auto p = position_arg(c);
    if (!p.ok()) return fail(p.error()), true;
    // Removing at a position past the end is no error: the answer is null.
    if (*p >= e.items.size()) return inv.resolve(nullptr), true;
    // Holds the entry past the erase, which may drop the last other reference; the answer still
    // needs it.
    auto removed = e.items[*p];
    e.items.erase(e.items.begin() + static_cast<std::ptrdiff_t>(*p));
    rebuild_shells(e);
    menus_changed(backend);
    if (Status s = ensure_rid(c, *removed); !s.ok()) return fail(s.error()), true;
    inv.resolve(triple(*removed));
  } else if (name == "items") {
    if (!need(is_container(e.type), "items")) return true;
    nlohmann::json out = nlohmann::json::array();
    for (auto& item : e.items) {
      // An item may have lost its id, or never had one for this page, so each is checked before it
      // is listed.
      if (Status s = ensure_rid(c, *item); !s.ok()) return fail(s.error()), true;
      out.push_back(triple(*item));
    }
    inv.resolve(out);
  } else if (name == "get") {
    if (!need(is_container(e.type), "items")) return true;
    auto id = inv.string_arg("id");
    if (!id.ok()) return fail(id.error()), true;
    for (auto& item : e.items) {
      // Looks at the direct items only. Ids need not be unique, and the first match is the answer.
      if (item->id != *id) continue;
      if (Status s = ensure_rid(c, *item); !s.ok()) return fail(s.error()), true;
      return inv.resolve(triple(*item)), true;
    }
    inv.resolve(nullptr);
  } else if (name == "popup") {
    if (!need(is_container(e.type), "items")) return true;
    if (Status s = popup(c, *t); !s.ok()) return fail(s.error()), true;
    inv.resolve(nullptr);
  } else if (name == "set_as_app_menu" || name == "set_as_window_menu") {
    // This platform has no menu of the application as such: a page's menu
    // bar goes on its own window, and no page may set another window's.
    if (!need(e.type == EntryKind::Menu, "menu bar")) return true;
    if (auto w = inv.args().find("window"); w != inv.args().end() && !w->is_null()) {
      if (!w->is_string()) return inv.reject(inv.invalid_args("window", "expected a window label")), true;
      if (w->get<std::string>() != c.page.window)
        return inv.reject("a page may set the menu of its own window only"), true;
    }
    WindowRec* rec = backend.find(c.page.window);
    if (!rec) return inv.reject("window `" + c.page.window + "` not found"), true;
    inv.resolve(set_window_menu(c, *rec, *t));
  } else if (name == "text") {
    if (!need(e.type != EntryKind::Menu, "text")) return true;
    inv.resolve(e.text);
  } else if (name == "set_text") {
    if (!need(e.type != EntryKind::Menu, "text")) return true;
    auto text = inv.string_arg("text");
    if (!text.ok()) return fail(text.error()), true;
    if (Status s = check_text("the text", *text, kMaxText); !s.ok()) return fail(s.error()), true;
    e.text = *text;
    refresh(e);
    menus_changed(backend);
    inv.resolve(nullptr);
  } else if (name == "is_enabled" || name == "set_enabled") {
    if (!need(e.type != EntryKind::Menu && e.type != EntryKind::Predefined, "enabled state")) return true;
    if (name == "is_enabled") return inv.resolve(e.enabled), true;
    auto on = inv.bool_arg("enabled");
    if (!on.ok()) return fail(on.error()), true;
    e.enabled = *on;
    refresh(e);
    menus_changed(backend);
    inv.resolve(nullptr);
  } else if (name == "set_accelerator") {
    if (!need(e.type == EntryKind::MenuItem || e.type == EntryKind::Check || e.type == EntryKind::Icon,
              "accelerator"))
      return true;
    auto acc = inv.json_arg("accelerator");
    if (!acc.ok()) return fail(acc.error()), true;
    std::string text = acc->is_string() ? acc->get<std::string>() : "";
    if (!acc->is_null() && !acc->is_string())
      return inv.reject(inv.invalid_args("accelerator", "expected a text or null")), true;
    guint key;
    GdkModifierType mods;
    // Parsed into locals first, so a refused text leaves the accelerator as it was.
    if (Status s = parse_accelerator(text, key, mods); !s.ok()) return fail(s.error()), true;
    e.accelerator = text;
    e.accel_key = key;
    e.accel_mods = mods;
    // Only the widgets are refreshed: tray_item copies neither accelerator nor icon.
    refresh(e);
    inv.resolve(nullptr);
  } else if (name == "set_icon") {
    if (!need(e.type == EntryKind::Icon || e.type == EntryKind::Submenu, "icon")) return true;
    auto icon = inv.json_arg("icon");
    if (!icon.ok()) return fail(icon.error()), true;
    if (Status s = set_icon_value(c, e, *icon); !s.ok()) return fail(s.error()), true;
    refresh(e);
    inv.resolve(nullptr);
  } else if (name == "is_checked" || name == "set_checked") {
    if (!need(e.type == EntryKind::Check, "check mark")) return true;
    if (name == "is_checked") return inv.resolve(e.checked), true;
    auto on = inv.bool_arg("checked");
    if (!on.ok()) return fail(on.error()), true;
    e.checked = *on;
    // The refresh blocks the `activate` handlers, so a page that sets the mark does not receive
    // the item's id as if the user had clicked.
    refresh(e);
    menus_changed(backend);
    inv.resolve(nullptr);
  }
  return true;
}

}  // namespace host::gtk
