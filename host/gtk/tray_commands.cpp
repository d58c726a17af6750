// "plugin:tray|": further tray icons that pages make, built by the same tray
// machinery as the application's own icon (which pages cannot reach: a page's
// icons carry ids of their own). Icon events and chosen menu items go to the
// page through its channels.
//
// set_title and set_icon_as_template are accepted and change nothing: the
// XEmbed tray shows no text beside an icon and has no template images.
// set_temp_dir_path is accepted likewise: icons are handed over as pixels,
// never through files.
#include <algorithm>

#include "host/gtk/page_objects.h"

namespace host::gtk {
namespace {

constexpr std::size_t kMaxTraysPerPage = 8;
constexpr std::size_t kMaxTooltip = 1024;

// Holds weak references, so that listing a tray here does not keep it alive. Entries of closed
// trays stay behind until rebuild_changed_menus erases them, so a user of the list must lock each
// one and expect null.
struct TrayResource;
std::vector<std::weak_ptr<TrayResource>>& registry() {
  static std::vector<std::weak_ptr<TrayResource>> trays;
  return trays;
}

// The page's resource table holds the owning reference. Once the last reference goes, the
// destructor takes the icon off the tray, which is why the callbacks made in show() must not own
// the resource.
struct TrayResource final : Resource, std::enable_shared_from_this<TrayResource> {
  GtkBackend* backend = nullptr;
  ResourceOwner page;
  std::string id;           // the page's id
  // Unique in the process, unlike `id`, which two pages may both use. Empty tells the destructor
  // that there is no icon to remove.
  std::string internal_id;  // the tray machinery's
  std::string tooltip;
  std::shared_ptr<ImageResource> icon;
  std::shared_ptr<MenuEntry> menu;
  bool visible = true;
  bool menu_on_left_click = true;
  std::shared_ptr<PageChannel> channel;
  std::string shown_menu;  // the menu as last built, to see when it changed

  std::string_view kind() const override { return "tray"; }
  ~TrayResource() override {
    if (!internal_id.empty()) backend->tray_remove(internal_id);
  }
  Status show();
};

// Turns a menu into plain values whose dump can be compared as text. Each item is an array in a
// fixed order that ends with its children, so a leaf ends with []. A change in a field left out of
// this list would not cause a rebuild.
nlohmann::json menu_json(const std::vector<MenuItem>& items) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& m : items)
    out.push_back({m.id, m.label, m.check, m.checked, m.enabled, m.separator, m.submenu, menu_json(m.children)});
  return out;
}

const char* button_name(MouseButton b) {
  switch (b) {
    case MouseButton::Left: return "Left";
    case MouseButton::Right: return "Right";
    case MouseButton::Middle: return "Middle";
  }
  return "Left";
}

// Asks for the pointer's place at the moment of the call, as the event handler in show() takes
// none from its event. Without a display, seat or pointer the answer is 0, 0.
nlohmann::json pointer_position() {
  int x = 0, y = 0;
  if (GdkDisplay* d = gdk_display_get_default())
    if (GdkSeat* seat = gdk_display_get_default_seat(d))
      if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) gdk_device_get_position(pointer, nullptr, &x, &y);
  return {{"x", x}, {"y", y}};
}

// Hands the tray machinery a complete set of options made from the fields, so a setter only stores
// its value and calls this. While hidden, the icon is removed but the fields keep their values,
// and the next call with `visible` set builds from them.
Status TrayResource::show() {
  if (!visible) {
    backend->tray_remove(internal_id);
    return {};
  }
  TrayIconOptions options;
  options.id = internal_id;
  options.tooltip = tooltip;
  if (icon) {
    options.icon = icon->view();
  } else if (backend->core()->context.default_window_icon) {
    options.icon = backend->core()->context.default_window_icon;
  }
  options.menu = tray_menu_of(menu);
  // Taken from the very items handed over below, so that rebuild_changed_menus compares against
  // what this build was given.
  shown_menu = menu_json(options.menu.items).dump();
  options.menu_on_left_click = menu_on_left_click;
  // The built icon keeps these options with their callbacks. A strong reference in them would keep
  // the resource alive, and the destructor that removes the icon would never run.
  std::weak_ptr<TrayResource> weak = weak_from_this();
  options.on_icon = [weak](const AppHandle&, const TrayIconEvent& event) {
    auto self = weak.lock();
    if (!self || !self->channel) return;
    const char* type = event.kind == TrayIconEvent::Kind::DoubleClick ? "DoubleClick" : "Click";
    self->channel->send({{"type", type},
                         {"id", self->id},
                         {"position", pointer_position()},
                         {"button", button_name(event.button)},
                         {"buttonState", event.state == ButtonState::Up ? "Up" : "Down"}});
  };
  options.on_menu = [weak](const AppHandle&, const TrayMenuEvent& event) {
    // The menu is read when the item is chosen, not when the icon was built.
    if (auto self = weak.lock(); self && self->menu) activate_tray_item(self->menu, event.id);
  };
  return backend->build_tray_icon(std::move(options));
}

struct Ctx {
  GtkBackend& backend;
  const std::shared_ptr<AppCore>& core;
  Invocation& inv;
  ResourceOwner page;
};

Result<std::shared_ptr<TrayResource>> own_tray(Ctx& c) {
  auto rid = rid_arg(c.inv, "rid");
  if (!rid.ok()) return rid.error();
  auto t = c.core->resources.get_as<TrayResource>(c.page, *rid);
  if (!t) return Error("resource id " + std::to_string(*rid) + " is not a tray icon of this page");
  return t;
}

// Searches only what this page holds, so equal ids on different pages do not clash. `rid_out` is
// left untouched when nothing matches.
std::shared_ptr<TrayResource> by_id(Ctx& c, const std::string& id, std::uint32_t* rid_out) {
  for (auto& [rid, r] : c.core->resources.held_by(c.page)) {
    auto t = std::dynamic_pointer_cast<TrayResource>(r);
    if (t && t->id == id) {
      if (rid_out) *rid_out = rid;
      return t;
    }
  }
  return nullptr;
}

// Null is a success with an empty pointer, meaning no menu. Otherwise two elements are required,
// as in [7, "Menu"], but only the 7 is used: whether the resource is a menu is decided by
// menu_container, not by the kind the page names.
Result<std::shared_ptr<MenuEntry>> menu_ref(Ctx& c, const nlohmann::json& ref) {
  if (ref.is_null()) return std::shared_ptr<MenuEntry>();
  if (!ref.is_array() || ref.size() != 2) return Error("a tray menu is [rid, kind]");
  auto rid = rid_of(ref[0]);
  if (!rid) return Error("a tray menu is [rid, kind]");
  auto r = c.core->resources.get(c.page, *rid);
  auto entry = menu_container(r);
  if (!entry) return Error("resource id " + std::to_string(*rid) + " is not a menu of this page");
  return entry;
}

// The limit counts bytes, not characters: 512 two-byte letters just fit, and one more is refused.
Status check_tooltip(const std::string& text) {
  if (text.size() > kMaxTooltip) return Error("the tooltip is longer than " + std::to_string(kMaxTooltip) + " bytes");
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) ||
      text.find('\0') != std::string::npos)
    return Error("the tooltip is not valid UTF-8 text");
  return {};
}

void make_tray(Ctx& c) {
  auto channel = channel_arg(c.core, c.inv, "handler");
  if (!channel.ok()) return c.inv.reject(channel.error().message);
  const nlohmann::json options = c.inv.args().value("options", nlohmann::json::object());
  if (!options.is_object()) return c.inv.reject(c.inv.invalid_args("options", "expected an object"));

  // Hidden trays count too, since they remain held by the page. With eight held, the ninth request
  // is refused.
  std::size_t held = 0;
  for (auto& [rid, r] : c.core->resources.held_by(c.page))
    if (std::dynamic_pointer_cast<TrayResource>(r)) ++held;
  if (held >= kMaxTraysPerPage)
    return c.inv.reject("a page may show at most " + std::to_string(kMaxTraysPerPage) + " tray icons");

  // Shared by all pages and never lowered, so an internal id is not used twice. A request that
  // fails after the increment still uses up its number.
  static std::uint64_t counter = 0;
  auto t = std::make_shared<TrayResource>();
  t->backend = &c.backend;
  t->page = c.page;
  t->channel = *channel;
  if (auto it = options.find("id"); it != options.end() && !it->is_null()) {
    if (!it->is_string() || it->get_ref<const std::string&>().empty() || it->get_ref<const std::string&>().size() > 256)
      return c.inv.reject(c.inv.invalid_args("options", "`id` is a text of 1 to 256 bytes"));
    t->id = it->get<std::string>();
    if (by_id(c, t->id, nullptr)) return c.inv.reject("a tray icon with id `" + t->id + "` already exists");
  }
  ++counter;
  // With the counter at 3, a tray without an id becomes "tray-3" for the page and
  // "gamebox-page-tray-3" for the tray machinery.
  if (t->id.empty()) t->id = "tray-" + std::to_string(counter);
  t->internal_id = "gamebox-page-tray-" + std::to_string(counter);
  if (auto it = options.find("tooltip"); it != options.end() && !it->is_null()) {
    if (!it->is_string()) return c.inv.reject(c.inv.invalid_args("options", "`tooltip` is not a text"));
    if (Status s = check_tooltip(it->get<std::string>()); !s.ok()) return c.inv.reject(s.error().message);
    t->tooltip = it->get<std::string>();
  }
  if (auto it = options.find("icon"); it != options.end() && !it->is_null()) {
    auto image = image_argument(c.core, c.inv, *it);
    if (!image.ok()) return c.inv.reject(image.error().message);
    t->icon = *image;
  }
  if (auto it = options.find("menu"); it != options.end()) {
    auto m = menu_ref(c, *it);
    if (!m.ok()) return c.inv.reject(m.error().message);
    t->menu = *m;
  }
  // Either spelling is accepted; if both are given as booleans, the second one wins. A value of
  // another type is ignored, not rejected.
  for (const char* key : {"menuOnLeftClick", "showMenuOnLeftClick"})
    if (auto it = options.find(key); it != options.end() && it->is_boolean()) t->menu_on_left_click = it->get<bool>();

  auto rid = c.core->resources.add(c.page, t);
  if (!rid.ok()) {
    // Nothing has been built under this id yet, so the destructor is made to skip its removal.
    t->internal_id.clear();
    return c.inv.reject(rid.error().message);
  }
  registry().push_back(t);
  // On failure the table's reference is closed, which leaves `t` as the owner until the return;
  // the registry entry then expires by itself.
  if (Status s = t->show(); !s.ok()) {
    (void)c.core->resources.close(c.page, *rid);
    return c.inv.reject(s.error().message);
  }
  c.inv.resolve(nlohmann::json::array({*rid, t->id}));
}

// True while a rebuild waits on the loop, so that many menu changes in a row lead to one rebuild.
bool posted_rebuild = false;

void rebuild_changed_menus() {
  auto& trays = registry();
  std::erase_if(trays, [](const auto& w) { return w.expired(); });
  // show() calls into the backend, so the loop walks a copy that no change to the registry can
  // disturb.
  auto copy = trays;
  for (auto& w : copy) {
    auto t = w.lock();
    // A hidden tray needs no rebuild: set_visible goes through show(), which reads the menu
    // afresh.
    if (!t || !t->visible || !t->menu) continue;
    if (menu_json(tray_menu_of(t->menu).items).dump() != t->shown_menu) (void)t->show();
  }
}

}  // namespace

void menus_changed(GtkBackend& backend) {
  if (posted_rebuild || registry().empty()) return;
  // Later, on the loop: never inside the signal of a menu that a rebuild would destroy.
  posted_rebuild = backend.post([] {
    // Cleared before the work, so that a change made during the rebuild can post another.
    posted_rebuild = false;
    rebuild_changed_menus();
  });
}

// False means that the command name is unknown and nothing was answered. True means that the
// command was handled here, also when it was rejected.
bool tray_command(GtkBackend& backend, Invocation& inv) {
  const auto& core = backend.core();
  Ctx c{backend, core, inv, page_of(core, inv)};
  const std::string name(inv.name());
  if (name == "new") return make_tray(c), true;
  if (name == "get_by_id" || name == "remove_by_id") {
    auto id = inv.string_arg("id");
    if (!id.ok()) return inv.reject(id.error().message), true;
    std::uint32_t rid = 0;
    auto t = by_id(c, *id, &rid);
    if (name == "get_by_id") return t ? inv.resolve(rid) : inv.resolve(nullptr), true;
    if (!t) return inv.reject("no tray icon of this page has id `" + *id + "`"), true;
    auto closed = core->resources.close(c.page, rid);
    // Both remaining references are dropped before the answer, so that neither keeps the icon up
    // after the page is told it is gone.
    t.reset();
    if (closed.ok()) closed->reset();
    inv.resolve(nullptr);
    return true;
  }
  // Checked before the resource id, so that an unknown command is reported as unknown, not as a
  // bad id. A new setter needs an entry here and a branch below; with the entry alone it would
  // return true without answering.
  static const std::vector<std::string> known = {"set_icon",    "set_menu",  "set_tooltip",
                                                 "set_title",   "set_visible", "set_temp_dir_path",
                                                 "set_icon_as_template", "set_show_menu_on_left_click"};
  if (std::find(known.begin(), known.end(), name) == known.end()) return false;
  auto t = own_tray(c);
  if (!t.ok()) return inv.reject(t.error().message), true;
  TrayResource& tray = **t;

  auto done = [&](Status s) { s.ok() ? inv.resolve(nullptr) : inv.reject(s.error().message); };
  if (name == "set_icon") {
    auto icon = inv.json_arg("icon");
    if (!icon.ok()) return inv.reject(icon.error().message), true;
    // Null drops the page's image, and show() then falls back to the application's window icon if
    // there is one.
    if (icon->is_null()) {
      tray.icon.reset();
    } else {
      auto image = image_argument(core, inv, *icon);
      if (!image.ok()) return inv.reject(image.error().message), true;
      tray.icon = *image;
    }
    done(tray.show());
  } else if (name == "set_menu") {
    auto menu = inv.json_arg("menu");
    if (!menu.ok()) return inv.reject(menu.error().message), true;
    auto m = menu_ref(c, *menu);
    if (!m.ok()) return inv.reject(m.error().message), true;
    tray.menu = *m;
    done(tray.show());
  } else if (name == "set_tooltip") {
    auto tip = inv.json_arg("tooltip");
    if (!tip.ok()) return inv.reject(tip.error().message), true;
    if (!tip->is_null() && !tip->is_string())
      return inv.reject(inv.invalid_args("tooltip", "expected a text or null")), true;
    std::string text = tip->is_string() ? tip->get<std::string>() : "";
    if (Status s = check_tooltip(text); !s.ok()) return inv.reject(s.error().message), true;
    tray.tooltip = text;
    done(tray.show());
  } else if (name == "set_visible") {
    auto on = inv.bool_arg("visible");
    if (!on.ok()) return inv.reject(on.error().message), true;
    // Asking for the present state is answered without a rebuild of the icon.
    if (tray.visible != *on) {
      tray.visible = *on;
      return done(tray.show()), true;
    }
    inv.resolve(nullptr);
  } else if (name == "set_show_menu_on_left_click") {
    auto on = inv.bool_arg("onLeft");
    if (!on.ok()) return inv.reject(on.error().message), true;
    tray.menu_on_left_click = *on;
    done(tray.show());
  } else if (name == "set_title") {
    // The argument is still checked, so a wrong type is rejected although a valid title has no
    // effect.
    auto title = inv.json_arg("title");
    if (!title.ok()) return inv.reject(title.error().message), true;
    if (!title->is_null() && !title->is_string())
      return inv.reject(inv.invalid_args("title", "expected a text or null")), true;
    inv.resolve(nullptr);
  } else if (name == "set_icon_as_template") {
    auto on = inv.bool_arg("asTemplate");
    if (!on.ok()) return inv.reject(on.error().message), true;
    inv.resolve(nullptr);
  } else if (name == "set_temp_dir_path") {
    auto path = inv.json_arg("path");
    if (!path.ok()) return inv.reject(path.error().message), true;
    if (!path->is_null() && !path->is_string())
      return inv.reject(inv.invalid_args("path", "expected a text or null")), true;
    inv.resolve(nullptr);
  }
  return true;
}

}  // namespace host::gtk
