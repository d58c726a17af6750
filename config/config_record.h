// The configuration record: the product's names, the window "main", the
// security, build and bundle settings and the updater's settings block.
#pragma once

#include <string_view>

#include "host/core/context.h"
#include "host/core/window_options.h"

namespace gamebox::config {

// The product's display name; also the title of window "main" and of dialogs.
inline constexpr std::string_view display_name = "岚岫游戏盒子";

// The icon files of the bundle, in order.
inline constexpr std::string_view bundle_icons[] = {
    "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico",
};

// The options of window "main": the portal page, titled `title`, 1250 x 820,
// centred, dark; everything else at the defaults. Panics when `portal_url`
// does not parse as a URL.
host::WindowOptions main_window_options(std::string_view portal_url, std::string_view title);

// The updater's settings block: one endpoint, the public key and the
// Windows install mode "passive".
nlohmann::json updater_settings(std::string_view update_endpoint, std::string_view pubkey);

// The configuration record from this build's settings. Panics when the portal
// URL does not parse.
host::ConfigRecord build_config_record();

}  // namespace gamebox::config
