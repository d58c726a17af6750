/*
 * Builds the pixbufs that windows show as their icons. A PNG is checked for signature, size and
 * end chunk before gdk-pixbuf decodes it. The first request for the list decodes the context's
 * icons into a static vector, which holds its references until the process ends; later requests
 * only wrap the same pixbufs in a new list.
 */
#include "host/gtk/window_icons.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/gtk/util.h"

namespace host::gtk {
namespace {

constexpr std::uint32_t kMaxSide = 1024;

// PNG stores integers in big-endian order: the bytes 00 00 01 00 give 256.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

GdkPixbuf* pixbuf_from_png(std::string_view png) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static const char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', '\xAE', '\x42', '\x60', '\x82'};
  // The signature, then the IHDR chunk with width and height; the IEND chunk
  // last (the decoder would take a cut-off image for a whole one).
  if (png.size() < 24 + sizeof kEnd || std::memcmp(png.data(), kSignature, 8) != 0 ||
      png.compare(12, 4, "IHDR") != 0 || png.substr(png.size() - sizeof kEnd) != std::string_view(kEnd, sizeof kEnd))
    return nullptr;
  const auto* bytes = reinterpret_cast<const unsigned char*>(png.data());
  const std::uint32_t width = be32(bytes + 16), height = be32(bytes + 20);
  // Checked on the header, before the decoder sees the data: a side of 1024 passes, 1025 and 0 do
  // not.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* pixbuf = nullptr;
  if (gdk_pixbuf_loader_write(loader, bytes, png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns its pixbuf, so the caller's reference must be taken before the loader is
    // released below.
    if (pixbuf) g_object_ref(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return pixbuf;
}

GList* window_icon_list(const AppContext& context) {
  static std::vector<GdkPixbuf*> icons;
  static bool made = false;
  if (!made) {
    // Set before decoding, so an icon that fails to decode is not tried again for every window.
    made = true;
    if (context.default_window_icon)
      if (GdkPixbuf* p = pixbuf_from_image(*context.default_window_icon)) icons.push_back(p);
    for (std::string_view png : context.window_icon_pngs)
      if (GdkPixbuf* p = pixbuf_from_png(png)) icons.push_back(p);
  }
  GList* list = nullptr;
  // Prepending in reverse order keeps the vector's order, with the default window icon first.
  for (auto it = icons.rbegin(); it != icons.rend(); ++it) list = g_list_prepend(list, g_object_ref(*it));
  return list;
}

}  // namespace host::gtk
