/*
 * Builds the package info from a name and a version text, taking the remaining members from
 * constants in the header. The version is parsed first, so no info is built from malformed text.
 */
#include "config/package_info.h"

#include <string>

#include "config/build_settings.h"
#include "config/config_record.h"
#include "host/base/panic.h"

namespace gamebox::config {

host::PackageInfo make_package_info(std::string_view app_name, std::string_view version_text) {
  auto version = host::semver::Version::parse(version_text);
  if (!version.ok())
    host::panic("the application version \"" + std::string(version_text) +
                "\" is not a semantic version: " + version.error().message);
  host::PackageInfo info;
  info.app_name = std::string(app_name);
  // Moving the value out is valid only because ok() was checked above.
  info.app_version = std::move(version).value();
  info.author_list = author_list;
  info.short_description = short_description;
  info.package_name = package_name;
  return info;
}

host::PackageInfo build_package_info() { return make_package_info(display_name, settings::app_version); }

}  // namespace gamebox::config
