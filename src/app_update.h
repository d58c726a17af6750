// The update check: asks the updater service for a newer release, offers it to
// the player and hands an accepted one to its installer.
#pragma once

#include <string_view>

#include "host/core/app.h"
#include "host/updater/updater.h"

namespace gamebox {

inline constexpr std::string_view kUpdateOfferText = "发现新的版本，是否更新？";
inline constexpr std::string_view kUpdateNowLabel = "立即更新";
inline constexpr std::string_view kUpdateLaterLabel = "暂不更新";
inline constexpr std::string_view kUpToDateText = "当前已是最新版本";

// An updater for one check, made from the configuration's "updater" block,
// the package info, the process's arguments and the application's exit path:
// the host's resources are released and every window hidden before the
// installer starts, and the process then ends with the installer's code (0).
// Errors: those of host::updater::make_updater.
host::Result<host::updater::Updater> get_updater(const host::AppHandle& app);

// `silent` true says nothing when the installed version is current. Returns
// the updater's error; does not come back after an installer hand-off. Shows
// blocking dialogs: never call it on the event-loop thread.
host::Status check_update(const host::AppHandle& app, bool silent);

}  // namespace gamebox
