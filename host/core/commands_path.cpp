// "plugin:path|": POSIX path operations and the base directories.
#include <unistd.h>

#include <climits>

#include <nlohmann/json.hpp>

#include "host/core/commands.h"

namespace host {
namespace {

// One element that is not a text refuses the whole list, so callers never work on part of it. An
// empty list is accepted and gives an empty vector.
Result<std::vector<std::string>> paths_arg(const Invocation& inv) {
  auto v = inv.json_arg("paths");
  if (!v.ok()) return v.error();
  if (!v->is_array()) return Error(inv.invalid_args("paths", "expected a list of texts"));
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const auto& p : *v) {
    if (!p.is_string()) return Error(inv.invalid_args("paths", "expected a list of texts"));
    out.push_back(p.get<std::string>());
  }
  return out;
}

// getcwd fails when, for instance, the folder has been deleted or its path does not fit the
// buffer; the root folder then stands in.
std::string working_folder() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf)) return buf;
  return "/";
}

// Settles the command from an operation that can fail: the error's message rejects it, the value
// resolves it.
template <class R>
void answer(Invocation& inv, R result) {
  if (!result.ok()) return inv.reject(result.error().message);
  inv.resolve(*result);
}

}  // namespace

bool path_service(const std::shared_ptr<AppCore>& core, Invocation& inv) {
  std::string_view n = inv.name();
  if (n == "resolve_directory") {
    auto dir = inv.json_arg("directory");
    if (!dir.ok()) return inv.reject(dir.error().message), true;
    if (!dir->is_number_integer()) return inv.reject(inv.invalid_args("directory", "expected a base directory number")), true;
    std::optional<std::string> sub;
    // An absent or null `path` leaves `sub` empty, which is distinct from an empty text; a value
    // of another type is passed to string_arg.
    if (inv.args().contains("path") && !inv.args().at("path").is_null()) {
      auto p = inv.string_arg("path");
      if (!p.ok()) return inv.reject(p.error().message), true;
      sub = *p;
    }
    // The backend supplies the user's folders, while the identifier is always overwritten from the
    // configuration, on this local copy only.
    auto dirs = core->backend->session_dirs();
    dirs.identifier = core->context.config.identifier;
    std::int64_t number = dir->get<std::int64_t>();
    // Checked while still 64 bits wide: narrowed first, 4294967297 would become 1 and name a
    // real-looking directory number.
    if (number < 0 || number > 1000) return inv.reject("unknown base directory " + std::to_string(number)), true;
    answer(inv, paths::resolve_directory(static_cast<int>(number), sub, dirs));
    return true;
  }
  if (n == "resolve" || n == "join") {
    auto parts = paths_arg(inv);
    if (!parts.ok()) return inv.reject(parts.error().message), true;
    // Only resolve depends on the working folder, so join never asks for it.
    inv.resolve(n == "join" ? paths::join(*parts) : paths::resolve(*parts, working_folder()));
    return true;
  }
  // Unknown names leave before any argument is read, with `inv` unanswered. The last else below
  // relies on this list: a name added here without its own branch would run as basename.
  if (n != "normalize" && n != "dirname" && n != "extname" && n != "basename" && n != "is_absolute") return false;
  auto path = inv.string_arg("path");
  if (!path.ok()) return inv.reject(path.error().message), true;
  if (n == "normalize") {
    inv.resolve(paths::normalize(*path));
  } else if (n == "dirname") {
    answer(inv, paths::dirname(*path));
  } else if (n == "extname") {
    answer(inv, paths::extname(*path));
  } else if (n == "is_absolute") {
    inv.resolve(paths::is_absolute(*path));
  } else {
    std::optional<std::string> ext;
    if (inv.args().contains("ext") && !inv.args().at("ext").is_null()) {
      auto e = inv.string_arg("ext");
      if (!e.ok()) return inv.reject(e.error().message), true;
      ext = *e;
    }
    answer(inv, paths::basename(*path, ext));
  }
  return true;
}

}  // namespace host
