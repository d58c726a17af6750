/*
 * Fills the host's configuration record from the values of the build. build_config_record copies
 * the names, adds window "main" and files the updater's block under its plugin key. The two
 * helpers take their inputs as arguments, so they can be called with other values than the
 * build's.
 */
#include "config/config_record.h"

#include <string>

#include <nlohmann/json.hpp>

#include "config/build_settings.h"
#include "host/base/panic.h"
#include "host/url/url.h"

namespace gamebox::config {

host::WindowOptions main_window_options(std::string_view portal_url, std::string_view title) {
  auto url = host::url::Url::parse(portal_url);
  if (!url.ok()) host::panic("the portal URL \"" + std::string(portal_url) + "\" is not a URL: " + url.error().message);

  host::WindowOptions main;
  main.label = "main";
  // href() is the parsed URL written out again, so its text may differ from the input in form.
  main.url = host::WindowUrl{true, url->href()};
  main.title = std::string(title);
  main.width = 1250;
  main.height = 820;
  main.center = true;
  main.theme = host::Theme::Dark;
  return main;
}

nlohmann::json updater_settings(std::string_view update_endpoint, std::string_view pubkey) {
  nlohmann::json block = nlohmann::json::object();
  // An explicit array keeps the single endpoint a list of one element.
  block["endpoints"] = nlohmann::json::array({std::string(update_endpoint)});
  block["pubkey"] = std::string(pubkey);
  // A lone key-value pair in double braces becomes an object: {"installMode": "passive"}.
  block["windows"] = nlohmann::json{{"installMode", "passive"}};
  return block;
}

host::ConfigRecord build_config_record() {
  host::ConfigRecord record;
  record.display_name = std::string(display_name);
  record.app_version = std::string(settings::app_version);
  record.identifier = std::string(settings::identifier);

  record.app.windows.push_back(main_window_options(settings::portal_url, display_name));
  record.app.security = {};
  record.app.flag_1 = false;
  record.app.global_page_bridge = true;
  record.app.flag_3 = false;

  record.build.frontend_dist = "../src";
  record.bundle.icon.assign(std::begin(bundle_icons), std::end(bundle_icons));

  record.plugins.emplace("updater", updater_settings(settings::update_endpoint, settings::updater_pubkey));
  return record;
}

}  // namespace gamebox::config
