// The package info: the application's name, version, authors, description and
// package name as the host and its services see them.
#pragma once

#include <string_view>

#include "host/core/context.h"

namespace gamebox::config {

inline constexpr std::string_view author_list = "Quibex";
inline constexpr std::string_view short_description = "岚岫游戏";  // the tray icon's tooltip
inline constexpr std::string_view package_name = "quibex_web_app";

// The package info for `app_name` at version `version_text`. Panics when the
// text is not a semantic version.
host::PackageInfo make_package_info(std::string_view app_name, std::string_view version_text);

// The package info of this build: the display name and the build's version.
host::PackageInfo build_package_info();

}  // namespace gamebox::config
