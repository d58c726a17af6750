// The default window icon: the application icon at 32 x 32 pixels, RGBA with
// alpha not premultiplied, compiled into the program (icons/icon32.rgba, made
// by scripts/make_icons.py from the same render as the 32 x 32 image of
// icons/icon.ico).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "host/core/context.h"

namespace gamebox::config {

inline constexpr std::uint32_t default_icon_side = 32;

// The 4096 bytes of pixel data, rows top to bottom.
std::span<const std::uint8_t> default_window_icon_pixels();

// The image referring to those bytes.
host::Image default_window_icon();

// The application icon at 16, 24, 48, 64, 128 and 256 pixels as PNG files
// (icons/), for the windows' icon list.
std::vector<std::string_view> window_icon_pngs();

}  // namespace gamebox::config
