// Manifest decoding from an already parsed document. Internal to the updater.
#pragma once

#include <string_view>

#include "host/updater/updater.h"

namespace host::updater::detail {

// `doc` is `body` parsed; `body` is scanned again for keys given twice.
Result<Manifest> decode_manifest_json(std::string_view body, const nlohmann::json& doc);

}  // namespace host::updater::detail
