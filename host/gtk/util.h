// Small helpers shared by the GTK backend's parts.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/context.h"

namespace host::gtk {

// Owners of one GLib reference or allocation, released at scope end.
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharRef = std::unique_ptr<gchar, GFree>;
struct GBytesUnref {
  void operator()(GBytes* p) const { g_bytes_unref(p); }
};
using GBytesRef = std::unique_ptr<GBytes, GBytesUnref>;
struct GErrorFree {
  void operator()(GError* p) const { g_error_free(p); }
};
using GErrorRef = std::unique_ptr<GError, GErrorFree>;

// A copy of an RGBA image as a pixbuf; nullptr when the image is empty or
// its size is out of range.
GdkPixbuf* pixbuf_from_image(const Image& image);

using host::valid_window_label;

// The longest window title, in characters, that reaches the window system.
// Titles come from pages; no real one comes near it, and an X property
// request for a title of many megabytes fails and ends the program.
inline constexpr std::size_t kMaxTitleChars = 1024;

// `title` cut to kMaxTitleChars characters on a character boundary; nullopt
// when it is not valid UTF-8. Every title from outside passes through here
// before it is given to GTK.
std::optional<std::string> bounded_title(std::string_view title);

}  // namespace host::gtk
