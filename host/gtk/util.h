// Small helpers shared by the GTK backend's parts.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>
#include <string>
#include <string_view>

#include "host/core/context.h"

namespace host::gtk {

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
