// What the GTK backend adds for resources: the document number of each
// webview, messages into a page's channels, the release of a page's resources
// when its document goes, and the routing of the resource services' commands.
#include "host/gtk/page_objects.h"

namespace host::gtk {

std::uint64_t GtkBackend::page_document(const std::string& label) {
  WindowRec* rec = find(label);
  return rec ? rec->document : 0;
}

Status GtkBackend::send_to_page(const std::string& label, std::uint64_t document, std::uint64_t id,
                                const nlohmann::json& value) {
  WindowRec* rec = find(label);
  if (!rec) return Error("window `" + label + "` not found");
  // The page that asked is gone: nothing reaches the document that replaced it.
  if (rec->document != document) return Error("the page that asked is gone");
  return run_callback(label, id, value);
}

void GtkBackend::release_page_resources(WindowRec& rec) {
  if (rec.menu_bar) {
    gtk_widget_destroy(rec.menu_bar);
    g_object_unref(rec.menu_bar);
    rec.menu_bar = nullptr;
  }
  rec.window_menu.reset();
  // Dropped here, on the loop, where the widgets and tray icons they hold live.
  auto released = core_->resources.release_window(rec.label);
  released.clear();
  menus_changed(*this);
}

bool GtkBackend::resource_command(Invocation& inv) {
  const std::string_view service = inv.service();
  if (service == "image") return image_command(core_, inv);
  if (service == "menu") return menu_command(*this, inv);
  if (service == "tray") return tray_command(*this, inv);
  return false;
}

}  // namespace host::gtk
