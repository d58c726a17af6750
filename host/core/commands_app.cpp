// "plugin:app|bundle_type": where the running program came from.
#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "host/core/commands.h"

namespace host {
namespace {

// Whether a file list of the package manager names `path` on a line of its own.
bool listed_by_dpkg(const std::vector<std::string>& paths) {
  const char* const info = "/var/lib/dpkg/info";
  DIR* dir = ::opendir(info);
  if (!dir) return false;
  bool found = false;
  while (!found) {
    dirent* e = ::readdir(dir);
    if (!e) break;
    std::string_view name = e->d_name;
    if (!name.ends_with(".list")) continue;
    std::ifstream in(std::string(info) + "/" + std::string(name));
    std::string line;
    while (!found && std::getline(in, line))
      for (const auto& p : paths)
        if (line == p) found = true;
  }
  ::closedir(dir);
  return found;
}

}  // namespace

std::optional<std::string> bundle_type() {
  static std::once_flag once;
  static std::optional<std::string> type;
  std::call_once(once, [] {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.is_absolute()) return;
    std::vector<std::string> paths{exe.string()};
    // With merged /usr the package may list /bin/x for /usr/bin/x.
    if (exe.string().starts_with("/usr/")) paths.push_back(exe.string().substr(4));
    if (listed_by_dpkg(paths)) type = "deb";
  });
  return type;
}

bool app_more_commands(const std::shared_ptr<AppCore>& core, Invocation& inv) {
  if (inv.name() != "bundle_type") return false;
  // The package manager's lists are read once, on a worker, never on the loop.
  auto shared = std::make_shared<Invocation>(std::move(inv));
  AppHandle(core).spawn_task([shared] {
    auto type = bundle_type();
    shared->resolve(type ? nlohmann::json(*type) : nlohmann::json(nullptr));
  });
  return true;
}

}  // namespace host
