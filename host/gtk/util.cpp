/*
 * Copies RGBA pixels into a new pixbuf and cuts titles to a bounded length. The two functions
 * share no state, and both report unusable input through an empty result.
 */
#include "host/gtk/util.h"

#include <cstring>

namespace host::gtk {

GdkPixbuf* pixbuf_from_image(const Image& image) {
  constexpr std::uint32_t kMaxSide = 4096;
  if (!image.rgba || image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide)
    return nullptr;
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width), static_cast<int>(image.height));
  if (!pixbuf) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* dst = gdk_pixbuf_get_pixels(pixbuf);
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  // Copied row by row, because a pixbuf's rows may be padded: its stride can exceed width * 4.
  for (std::uint32_t y = 0; y < image.height; ++y)
    std::memcpy(dst + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), image.rgba + y * row, row);
  return pixbuf;
}

std::optional<std::string> bounded_title(std::string_view title) {
  const char* end = nullptr;
  if (!g_utf8_validate(title.data(), static_cast<gssize>(title.size()), &end)) return std::nullopt;
  const char* p = title.data();
  const char* const stop = title.data() + title.size();
  // Stepping by whole characters relies on the validation above; a shorter title ends at `stop`
  // and is returned whole.
  for (std::size_t n = 0; n < kMaxTitleChars && p < stop; ++n) p = g_utf8_next_char(p);
  return std::string(title.data(), static_cast<std::size_t>(p - title.data()));
}

}  // namespace host::gtk
