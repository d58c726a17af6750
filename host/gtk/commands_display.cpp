// Page commands about the display and the webviews: monitors, the cursor,
// webview sizes and positions, the web inspector, and the user's folders.
#include <cmath>

#include "host/gtk/gtk_backend.h"

namespace host::gtk {
namespace {

// Answers page commands by name: display_command picks a branch from the service and the command,
// reads the arguments, asks GDK, GTK or WebKit, and replies through resolve or reject. Its return
// value tells whether the name was recognised, so a rejected command still gives true and an
// unknown one gives false without a reply. GDK geometry is in logical units, and it is multiplied
// by a whole scale factor of at least 1 before a page sees it. session_dirs is separate and
// gathers the user's folders from GLib.
nlohmann::json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }
nlohmann::json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }

// {name, size, position, workArea: {size, position}, scaleFactor} in physical pixels.
nlohmann::json monitor_json(GdkMonitor* m) {
  // A failed lookup becomes JSON null, so callers can pass its result straight in.
  if (!m) return nullptr;
  GdkRectangle g{}, wa{};
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  // The factor applies to the origin as well as the size: logical x 1920 and width 1280 at scale 2
  // become x 3840 and width 2560.
  const int s = std::max(1, gdk_monitor_get_scale_factor(m));
  const char* model = gdk_monitor_get_model(m);
  nlohmann::json name = nullptr;
  // Text that is not UTF-8 would make nlohmann's default dump throw, so such a model leaves the
  // name null.
  if (model && g_utf8_validate(model, -1, nullptr)) name = model;
  return {{"name", name},
          {"size", size_json(g.width * s, g.height * s)},
          {"position", position_json(g.x * s, g.y * s)},
          {"workArea", {{"size", size_json(wa.width * s, wa.height * s)}, {"position", position_json(wa.x * s, wa.y * s)}}},
          {"scaleFactor", static_cast<double>(s)}};
}

// The primary monitor; the first one where the X server names none.
GdkMonitor* primary_monitor(GdkDisplay* display) {
  if (!display) return nullptr;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  return m;
}

// Passes on json_arg's own error and adds one for a value that is not a finite number. Integers
// are accepted and converted to double.
Result<double> number_arg(const Invocation& inv, std::string_view key) {
  auto v = inv.json_arg(key);
  if (!v.ok()) return v.error();
  if (!v->is_number() || !std::isfinite(v->get<double>())) return Error(inv.invalid_args(key, "expected a number"));
  return v->get<double>();
}

}  // namespace

bool GtkBackend::display_command(Invocation& inv) {
  const std::string_view service = inv.service();
  const std::string_view name = inv.name();
  GdkDisplay* display = gdk_display_get_default();

  if (service == "window") {
    if (name == "available_monitors") {
      nlohmann::json list = nlohmann::json::array();
      // Without a display the count is 0 and the page gets an empty array, not an error.
      const int n = display ? gdk_display_get_n_monitors(display) : 0;
      for (int i = 0; i < n; ++i) list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
      inv.resolve(std::move(list));
    } else if (name == "primary_monitor") {
      inv.resolve(monitor_json(primary_monitor(display)));
    } else if (name == "current_monitor") {
      auto label = inv.string_arg("label");
      // The comma expression rejects first and then returns true, because the command was
      // recognised and has had its reply.
      if (!label.ok()) return inv.reject(label.error().message), true;
      WindowRec* rec = find(*label);
      if (!rec) return inv.reject("window not found"), true;
      // The GdkWindow is null until the widget is realized; the primary monitor is reported in
      // that case.
      GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(rec->window));
      GdkMonitor* m = gw && display ? gdk_display_get_monitor_at_window(display, gw) : nullptr;
      inv.resolve(monitor_json(m ? m : primary_monitor(display)));
    } else if (name == "monitor_from_point") {
      auto x = number_arg(inv, "x");
      if (!x.ok()) return inv.reject(x.error().message), true;
      auto y = number_arg(inv, "y");
      if (!y.ok()) return inv.reject(y.error().message), true;
      // Stays null, and is resolved as null, when the point lies on no monitor. The loop ends at
      // the first match, so monitor order decides if scaled rectangles overlap.
      nlohmann::json found = nullptr;
      const int n = display ? gdk_display_get_n_monitors(display) : 0;
      for (int i = 0; i < n && found.is_null(); ++i) {
        GdkMonitor* m = gdk_display_get_monitor(display, i);
        GdkRectangle g{};
        gdk_monitor_get_geometry(m, &g);
        const double s = std::max(1, gdk_monitor_get_scale_factor(m));
        // The right and bottom edges are exclusive: at scale 1, a monitor at x 0 with width 1920
        // holds 1919.5, while 1920 belongs to its neighbour.
        if (*x >= g.x * s && *x < (g.x + g.width) * s && *y >= g.y * s && *y < (g.y + g.height) * s)
          found = monitor_json(m);
      }
      inv.resolve(std::move(found));
    } else if (name == "cursor_position") {
      GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return inv.reject("this display has no pointer"), true;
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      // The lookup takes logical coordinates, so it has to come before scaling. A pointer at 700,
      // 300 on a scale 2 monitor is then reported as 1400, 600.
      GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
      const double s = m ? std::max(1, gdk_monitor_get_scale_factor(m)) : 1;
      inv.resolve({{"x", x * s}, {"y", y * s}});
    } else {
      return false;
    }
    return true;
  }

  if (service != "webview") return false;
  if (name == "get_all_webviews") {
    nlohmann::json list = nlohmann::json::array();
    // Each window record has one webview, so the window's label serves as both names.
    for (const auto& w : windows_) list.push_back({{"label", w->label}, {"windowLabel", w->label}});
    inv.resolve(std::move(list));
  } else if (name == "webview_size" || name == "webview_position") {
    auto label = inv.string_arg("label");
    if (!label.ok()) return inv.reject(label.error().message), true;
    WindowRec* rec = find(*label);
    if (!rec) return inv.reject("webview not found"), true;
    GtkWidget* view = GTK_WIDGET(rec->webview);
    const int s = std::max(1, gtk_widget_get_scale_factor(view));
    if (name == "webview_size") {
      GtkAllocation a{};
      gtk_widget_get_allocation(view, &a);
      // Before its first layout a webview has the placeholder size 1x1.
      inv.resolve(size_json(std::max(0, a.width) * s, std::max(0, a.height) * s));
    } else {
      int x = 0, y = 0;
      // The position is relative to the window widget, not the screen. When GTK cannot translate
      // it, for example before the widgets are realized, 0, 0 is reported.
      if (!gtk_widget_translate_coordinates(view, GTK_WIDGET(rec->window), 0, 0, &x, &y)) x = y = 0;
      inv.resolve(position_json(x * s, y * s));
    }
  } else if (name == "internal_toggle_devtools") {
    // The page's own webview.
    WindowRec* rec = find(inv.webview_label());
    if (!rec) return inv.reject("webview not found"), true;
    WebKitSettings* settings = webkit_web_view_get_settings(rec->webview);
    if (!webkit_settings_get_enable_developer_extras(settings))
      return inv.reject("the developer tools are turned off for this webview"), true;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(rec->webview);
    // WebKit gives the inspector a web view only while it is open, so a null here means closed and
    // the command shows it.
    if (webkit_web_inspector_get_web_view(inspector))
      webkit_web_inspector_close(inspector);
    else
      webkit_web_inspector_show(inspector);
    inv.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

paths::SessionDirs GtkBackend::session_dirs() {
  paths::SessionDirs d;
  // Building a std::string from a null pointer is undefined, so a missing folder becomes an empty
  // string.
  auto text = [](const char* s) { return s ? std::string(s) : std::string(); };
  d.home = text(g_get_home_dir());
  d.data = text(g_get_user_data_dir());
  d.config = text(g_get_user_config_dir());
  d.cache = text(g_get_user_cache_dir());
  d.runtime = text(g_get_user_runtime_dir());
  d.temp = text(g_get_tmp_dir());
  // With an empty home this would turn into "/.local/bin" at the root, so bin keeps its default
  // then.
  if (!d.home.empty()) d.bin = d.home + "/.local/bin";
  // The link names the running executable whatever the working directory is: /opt/box/app gives
  // /opt/box. If it cannot be read, resource keeps its default.
  if (gchar* exe = g_file_read_link("/proc/self/exe", nullptr)) {
    gchar* folder = g_path_get_dirname(exe);
    d.resource = folder;
    g_free(folder);
    g_free(exe);
  }
  const std::pair<const char*, GUserDirectory> user[] = {
      {"audio", G_USER_DIRECTORY_MUSIC},       {"desktop", G_USER_DIRECTORY_DESKTOP},
      {"document", G_USER_DIRECTORY_DOCUMENTS}, {"download", G_USER_DIRECTORY_DOWNLOAD},
      {"picture", G_USER_DIRECTORY_PICTURES},   {"public", G_USER_DIRECTORY_PUBLIC_SHARE},
      {"template", G_USER_DIRECTORY_TEMPLATES}, {"video", G_USER_DIRECTORY_VIDEOS}};
  // GLib returns null for a folder that is not configured, and its key is then left out of the
  // map. The returned string belongs to GLib and is not freed here.
  for (const auto& [key, which] : user)
    if (const char* dir = g_get_user_special_dir(which)) d.user[key] = dir;
  return d;
}

}  // namespace host::gtk
