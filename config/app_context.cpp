/*
 * Assembles the start-up context by calling the config builders and moving their results into one
 * host::AppContext. The permission manifests come first, because the resolved table is computed
 * from them and the authority then takes over both. The context receives finished values, except
 * for read_window_options, which is stored as a callable.
 */
#include "config/app_context.h"

#include <memory>
#include <utility>

#include "config/build_settings.h"
#include "config/config_record.h"
#include "config/default_icon.h"
#include "config/package_info.h"
#include "config/permissions/permissions.h"
#include "config/window_options_reader.h"
#include "host/base/panic.h"
#include "pages/pages.h"

namespace gamebox::config {

host::AppContext build_app_context() {
  host::ConfigRecord config = build_config_record();
  std::shared_ptr<host::PageAccess> pages = pages::make_embedded_pages();
  host::PackageInfo package_info = build_package_info();
  host::acl::ManifestTable manifests = build_manifest_table();
  host::acl::ResolvedTable table = host::expect(
      build_resolved_table(manifests, settings::dev_origin_host, settings::website),
      "the resolved permission table could not be built");

  // The flag has to be settled before the table is handed to the const authority.
  table.guard_app_commands = false;
  // Both tables are given up here, so nothing below may read them.
  auto authority = std::make_shared<const host::acl::Authority>(std::move(manifests), std::move(table));

  host::AppContext context;
  context.config = std::move(config);
  context.package_info = std::move(package_info);
  context.tray_icon_file = std::nullopt;
  context.tray_icon = std::nullopt;
  context.default_window_icon = default_window_icon();
  context.window_icon_pngs = window_icon_pngs();
  context.authority = std::move(authority);
  context.pages = std::move(pages);
  context.bridge_scripts = pages::bridge_scripts();
  context.read_window_options = read_window_options;
  context.updater_ca_bundle = settings::updater_ca_bundle();
  return context;
}

}  // namespace gamebox::config
