#include "config/default_icon.h"

#include "host/base/embedded.h"

GAMEBOX_EMBEDDED(gamebox_default_window_icon)

namespace gamebox::config {

std::span<const std::uint8_t> default_window_icon_pixels() {
  // The size is checked when the build is configured (config/CMakeLists.txt).
  const std::string_view bytes = gamebox_default_window_icon_view();
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

host::Image default_window_icon() {
  return host::Image{gamebox_default_window_icon_data, default_icon_side, default_icon_side};
}

}  // namespace gamebox::config
