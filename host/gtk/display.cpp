// The display the backend runs on. Global hot keys (key grabs on the root
// window), the XEmbed tray icon and window placement are X11 features, so GDK
// is held to its X11 backend; in a Wayland session that is XWayland.
#include "host/gtk/display.h"

#include <gdk/gdk.h>

#include <string>

namespace host::gtk {

Status open_x11_display(std::string_view program_name) {
  const std::string name(program_name);
  if (!name.empty()) g_set_prgname(name.c_str());
  // Before GDK opens any display. GDK would otherwise prefer Wayland when
  // WAYLAND_DISPLAY names a compositor.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr))
    return Error(
        "cannot open an X11 display: the game box runs on X11, in a Wayland session through XWayland "
        "(is DISPLAY set?)");
  // After GTK's start-up, which makes the class from the program name with a
  // capital first letter.
  if (!name.empty()) gdk_set_program_class(name.c_str());
  return {};
}

}  // namespace host::gtk
