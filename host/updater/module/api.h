// What the program and the updater module share. The module exports one C
// function that returns this table; the program calls through it. Program and
// module are built from the same sources in one build, so the C++ types cross
// the boundary as they are; the table's stamp (an interface version and the
// sizes of the records that cross) turns away a module of another build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/updater/updater.h"

namespace host::updater::module {

inline constexpr std::uint32_t kInterface = 3;
inline constexpr const char* kEntry = "gamebox_updater_module";
inline constexpr const char* kFileName = "libgamebox_updater.so";

struct Stamp {
  std::uint32_t interface = kInterface;
  std::uint32_t config_size = sizeof(UpdaterConfig);
  std::uint32_t record_size = sizeof(UpdateRecord);
  std::uint32_t manifest_size = sizeof(Manifest);

  bool operator==(const Stamp&) const = default;
};

struct Api {
  Stamp stamp;
  Status (*download_and_install)(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                 const FinishCallback& on_finish);
  Result<std::vector<std::uint8_t>> (*download)(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                                const FinishCallback& on_finish);
  Result<std::vector<std::uint8_t>> (*download_verified)(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                                         const FinishCallback& on_finish);
  Status (*verify_signature)(std::span<const std::uint8_t> data, std::string_view signature_b64,
                             std::string_view pubkey_b64);
  Status (*install)(const UpdateRecord& record, std::span<const std::uint8_t> package);
};

}  // namespace host::updater::module

extern "C" const host::updater::module::Api* gamebox_updater_module();
