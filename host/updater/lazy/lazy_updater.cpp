// The program's side of the updater module: the updater operations that need
// the network, signature or archive libraries are carried out by the module,
// which is loaded the first time one of them runs, so that those libraries are
// not loaded while the program starts. The settings reader, make_updater and
// the installer launch need none of them and are linked into the program.
//
// The update check, which runs at every start, loads no module: each of its
// requests runs in the update check helper (a program of its own that ends
// with its request), and the decision on the manifest is made here. Only a
// download, which ends with the process handing over to the installer, loads
// the module.
//
// The module and the helper are looked for in the program's own folder, then
// in the program's library folder of an installed tree; never on a search
// path.
#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "host/updater/check_helper_client.h"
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

// Where a file of the updater is, or why it is not there.
Result<std::filesystem::path> find_updater_file(std::string_view file_name, std::string_view what,
                                                std::string_view missing) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error("the " + std::string(what) + " could not be found: " + ec.message());
  const std::filesystem::path dir = exe.parent_path();
  std::vector<std::filesystem::path> places{dir};
  const std::string_view reldir = GAMEBOX_UPDATER_MODULE_RELDIR;
  if (!reldir.empty()) places.push_back((dir / reldir).lexically_normal());
  for (const auto& place : places)
    if (std::filesystem::exists(place / file_name, ec)) return place / file_name;
  std::string error = "the " + std::string(what) + " could not be " + std::string(missing) + ": " +
                      std::string(file_name) + " is not in ";
  for (std::size_t i = 0; i < places.size(); ++i)
    error += (i == 0 ? "" : i + 1 == places.size() ? " nor in " : ", ") + places[i].string();
  return Error(error);
}

Loaded load() {
  Loaded out;
  auto found = find_updater_file(module::kFileName, "updater module", "loaded");
  if (!found) {
    out.error = found.error().message;
    return out;
  }
  const std::filesystem::path path = *found;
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
  auto helper = find_updater_file(detail::kCheckHelperName, "update check helper", "found");
  if (!helper) return helper.error();
  return detail::check_endpoints(config_, [&](const detail::ManifestRequest& request) {
    return detail::fetch_with_helper(*helper, request);
  });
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
