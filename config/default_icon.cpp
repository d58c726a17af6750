/*
 * Gives access to the icons embedded in the program, as raw pixels for the default icon and as PNG
 * files for the others. The accessors return views or references, not copies of the image data.
 */
#include "config/default_icon.h"

#include "host/base/embedded.h"

GAMEBOX_EMBEDDED(gamebox_default_window_icon)
GAMEBOX_EMBEDDED(gamebox_window_icon_16)
GAMEBOX_EMBEDDED(gamebox_window_icon_24)
GAMEBOX_EMBEDDED(gamebox_window_icon_48)
GAMEBOX_EMBEDDED(gamebox_window_icon_64)
GAMEBOX_EMBEDDED(gamebox_window_icon_128)
GAMEBOX_EMBEDDED(gamebox_window_icon_256)

namespace gamebox::config {

std::span<const std::uint8_t> default_window_icon_pixels() {
  // The size is checked when the build is configured (config/CMakeLists.txt).
  const std::string_view bytes = gamebox_default_window_icon_view();
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

host::Image default_window_icon() {
  // The two sides must match the embedded data: 32 x 32 pixels of 4 bytes make 4096.
  return host::Image{gamebox_default_window_icon_data, default_icon_side, default_icon_side};
}

std::vector<std::string_view> window_icon_pngs() {
  return {gamebox_window_icon_16_view(), gamebox_window_icon_24_view(),  gamebox_window_icon_48_view(),
          gamebox_window_icon_64_view(), gamebox_window_icon_128_view(), gamebox_window_icon_256_view()};
}

}  // namespace gamebox::config
