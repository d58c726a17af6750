// The windows' icon list: the default window icon and the application icon at
// further sizes, so that docks, task switchers and HiDPI screens pick a sharp one.
#pragma once

#include <gtk/gtk.h>

#include <string_view>

#include "host/core/context.h"

namespace host::gtk {

// Decodes a PNG image of at most 1024 x 1024 pixels; nullptr otherwise.
GdkPixbuf* pixbuf_from_png(std::string_view png);

// A new list of new references (free with g_list_free_full(list, g_object_unref));
// nullptr when the context has no icon. Loop thread only: decoded once.
GList* window_icon_list(const AppContext& context);

}  // namespace host::gtk
