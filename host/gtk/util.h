// Small helpers shared by the GTK backend's parts.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "host/core/context.h"

namespace host::gtk {

// A copy of an RGBA image as a pixbuf; nullptr when the image is empty or
// its size is out of range.
GdkPixbuf* pixbuf_from_image(const Image& image);

using host::valid_window_label;

}  // namespace host::gtk
