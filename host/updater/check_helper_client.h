// Runs one request of the update check in the helper program
// (manifest_fetch.h). Internal to the updater.
#pragma once

#include <filesystem>

#include "host/updater/manifest_fetch.h"

namespace host::updater::detail {

// Starts `helper`, hands it `request` and reads its answer. A helper that
// cannot be started, fails, or answers something unreadable or too large
// gives a failed request whose error names the URL and the reason, as any
// other request that got no answer.
ManifestAnswer fetch_with_helper(const std::filesystem::path& helper, const ManifestRequest& request);

}  // namespace host::updater::detail
