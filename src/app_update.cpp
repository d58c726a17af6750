/*
 * Makes an updater from the application's settings and takes one check from question to
 * installation. check_update() gets a fresh updater from get_updater() and stops early on an
 * error, on no newer release or on a declined offer. Only an accepted offer downloads, installs
 * and asks for a restart.
 */
#include "src/app_update.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/core/backend.h"
#include "host/services/services.h"

namespace gamebox {

host::Result<host::updater::Updater> get_updater(const host::AppHandle& app) {
  const auto* service = app.service<host::services::Updater>();
  if (!service) host::panic("the updater service is not registered");

  const auto& plugins = app.config().plugins;
  const auto block = plugins.find("updater");
  // Without an "updater" block, make_updater() receives a JSON null.
  const nlohmann::json settings = block != plugins.end() ? block->second.get() : nlohmann::json();

  host::updater::UpdaterInputs inputs;
  inputs.current_version = app.package_info().app_version;
  inputs.app_name = app.package_info().app_name;
  for (const auto& [name, value] : service->headers()) inputs.headers.emplace_back(name, value);
  inputs.args = app.process_args();
  // The lambda holds its own copy of the handle, because `app` is a reference and the callback can
  // outlast this call.
  inputs.before_exit = [app] { app.prepare_for_exit(); };
  inputs.ca_bundle = app.context().updater_ca_bundle;
  inputs.launcher = [](const std::string& program, const std::vector<std::string>& args) {
    (void)host::updater::start_installer(program, args);  // a failed start is not detected
  };
  inputs.exit = [core = app.core()](int code) { host::exit_process(core, code); };
  return host::updater::make_updater(settings, std::move(inputs));
}

host::Status check_update(const host::AppHandle& app, bool silent) {
  auto updater = get_updater(app);
  if (!updater) return updater.error();

  auto update = updater->check();
  if (!update) return update.error();

  // Two layers: a failed check has already returned its error, while an empty optional is a
  // successful check that found nothing.
  if (!update->has_value()) {
    if (!silent) (void)app.show_message_dialog(host::MessageDialog{std::string(kUpToDateText)});
    return {};
  }

  host::MessageDialog offer{std::string(kUpdateOfferText)};
  offer.buttons = host::DialogButtons::ok_cancel_custom(std::string(kUpdateNowLabel), std::string(kUpdateLaterLabel));
  // Declining counts as success, so the caller cannot tell it from an up-to-date version.
  if (!app.show_message_dialog(offer)) return {};

  // No progress is shown while the package downloads.
  host::Status installed = host::updater::download_and_install(
      **update, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
  if (!installed) return installed;
  app.restart_app();
}

}  // namespace gamebox
