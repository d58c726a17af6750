// Opening the display: GTK on GDK's X11 backend (XWayland in a Wayland session).
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "host/base/result.h"

namespace host::gtk {

// Initialises GTK on an X11 display; an error when none can be opened. The
// windows' class (WM_CLASS) is made from `program_name`, whatever the
// executable is called, so that the desktop entry's StartupWMClass finds them.
Status open_x11_display(std::string_view program_name);

}  // namespace host::gtk
