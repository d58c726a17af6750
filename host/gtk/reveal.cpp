// Showing files in the desktop's file manager: the freedesktop FileManager1
// "ShowItems" call on the session bus, or, where no file manager answers it,
// the folders that hold the items opened with their default handler.
#include <set>

#include "host/gtk/gtk_backend.h"

namespace host::gtk {
namespace {

constexpr int kCallTimeoutMs = 5000;

bool show_items_over_dbus(const std::vector<std::string>& paths) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& p : paths) {
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    if (uri) g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                kCallTimeoutMs, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

Status GtkBackend::reveal_items(const std::vector<std::string>& paths) {
  if (is_loop_thread()) return Error("the file manager cannot be asked from the event loop");
  if (show_items_over_dbus(paths)) return {};
  std::set<std::string> folders;
  for (const auto& p : paths) {
    gchar* folder = g_path_get_dirname(p.c_str());
    folders.insert(folder);
    g_free(folder);
  }
  AppHandle app(core_);
  for (const auto& folder : folders) {
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    if (!uri) return Error("the folder " + folder + " has no address");
    std::string text = uri;
    g_free(uri);
    auto s = app.open_uri(text);
    if (!s.ok()) return s;
  }
  return {};
}

}  // namespace host::gtk
