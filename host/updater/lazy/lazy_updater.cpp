// The program's side of the updater module: the updater operations that need
// the network, signature or archive libraries are carried out by the module,
// which is loaded the first time one of them runs, so that those libraries are
// not loaded while the program starts. The settings reader, make_updater and
// the installer launch need none of them and are linked into the program.
//
// The module is looked for in the program's own folder, then in the program's
// library folder of an installed tree; never on a search path.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/updater/module/api.h"

#ifndef GAMEBOX_UPDATER_MODULE_RELDIR
#define GAMEBOX_UPDATER_MODULE_RELDIR ""
#endif

namespace host::updater {

namespace {

struct Loaded {
  const module::Api* api = nullptr;
  std::string error;
};

Loaded load() {
  Loaded out;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    out.error = "the updater module could not be found: " + ec.message();
    return out;
  }
  const std::filesystem::path dir = exe.parent_path();
  std::vector<std::filesystem::path> places{dir};
  const std::string_view reldir = GAMEBOX_UPDATER_MODULE_RELDIR;
  if (!reldir.empty()) places.push_back((dir / reldir).lexically_normal());
  std::filesystem::path path;
  for (const auto& place : places)
    if (std::filesystem::exists(place / module::kFileName, ec)) {
      path = place / module::kFileName;
      break;
    }
  if (path.empty()) {
    out.error = std::string("the updater module could not be loaded: ") + module::kFileName + " is not in ";
    for (std::size_t i = 0; i < places.size(); ++i)
      out.error += (i == 0 ? "" : i + 1 == places.size() ? " nor in " : ", ") + places[i].string();
    return out;
  }
  // Kept loaded for the rest of the run.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* why = dlerror();
    out.error = "the updater module could not be loaded: " + std::string(why ? why : path.string());
    return out;
  }
  using Entry = const module::Api* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, module::kEntry));
  const module::Api* api = entry ? entry() : nullptr;
  if (!api || !(api->stamp == module::Stamp{})) {
    out.error = "the updater module " + path.string() + " does not belong to this program";
    return out;
  }
  out.api = api;
  return out;
}

// Loaded once, by whichever thread needs it first (a worker of the runtime:
// the updater never runs on the event loop).
const Loaded& loaded() {
  static const Loaded once = load();
  return once;
}

}  // namespace

Result<std::optional<UpdateRecord>> Updater::check() const {
  const Loaded& m = loaded();
  if (!m.api) return Error(m.error);
  return m.api->check(*this);
}

Status download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                            const FinishCallback& on_finish) {
  const Loaded& m = loaded();
  if (!m.api) return Error(m.error);
  return m.api->download_and_install(record, on_chunk, on_finish);
}

Result<std::vector<std::uint8_t>> download(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                           const FinishCallback& on_finish) {
  const Loaded& m = loaded();
  if (!m.api) return Error(m.error);
  return m.api->download(record, on_chunk, on_finish);
}

Result<std::vector<std::uint8_t>> download_verified(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                                    const FinishCallback& on_finish) {
  const Loaded& m = loaded();
  if (!m.api) return Error(m.error);
  return m.api->download_verified(record, on_chunk, on_finish);
}

Status verify_signature(std::span<const std::uint8_t> data, std::string_view signature_b64,
                        std::string_view pubkey_b64) {
  const Loaded& m = loaded();
  if (!m.api) return Error(m.error);
  return m.api->verify_signature(data, signature_b64, pubkey_b64);
}

Status install(const UpdateRecord& record, std::span<const std::uint8_t> package) {
  const Loaded& m = loaded();
  if (!m.api) return Error(m.error);
  return m.api->install(record, package);
}

}  // namespace host::updater
