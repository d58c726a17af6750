// Service commands beyond the basic ones: file choosers, showing files in the
// file manager, and ending a child process.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "host/core/backend.h"
#include "host/services/services.h"

namespace host::services {

// Serves both choosers: "save" picks the save mode, any other name the open mode. Returns true on
// each path, because the command counts as handled even when it is rejected.
bool file_dialog_command(const AppHandle& app, Invocation& inv) {
  const bool save = inv.name() == "save";
  nlohmann::json options = nullptr;
  if (inv.args().is_object() && inv.args().contains("options")) options = inv.args().at("options");
  auto dialog = read_file_dialog(save ? FileDialog::Mode::Save : FileDialog::Mode::Open, options);
  if (!dialog.ok()) return inv.reject(inv.invalid_args("options", dialog.error().message)), true;
  // Must be read before inv is moved into the shared pointer below.
  dialog->parent = inv.window_label();
  // The chooser blocks a worker of the runtime, never the event loop.
  auto shared = std::make_shared<Invocation>(std::move(inv));
  app.spawn_task([app, d = std::move(*dialog), shared] {
    auto chosen = app.backend().show_file_dialog(d);
    if (!chosen.ok()) return shared->reject(chosen.error().message);
    // A successful result without a value answers null, which the page can tell apart from an
    // error.
    if (!*chosen) return shared->resolve(nullptr);
    const auto& paths = **chosen;
    // With multiple selection the page gets a list even for one path; otherwise it gets a single
    // text.
    if (d.mode == FileDialog::Mode::Open && d.multiple) return shared->resolve(paths);
    shared->resolve(paths.front());
  });
  return true;
}

// Checks the whole list before anything is shown, so one bad entry rejects the request and no part
// of it is carried out.
bool reveal_command(const AppHandle& app, Invocation& inv) {
  constexpr std::size_t kMaxItems = 256;
  auto v = inv.json_arg("paths");
  if (!v.ok()) return inv.reject(v.error().message), true;
  if (!v->is_array() || v->empty()) return inv.reject(inv.invalid_args("paths", "expected a list of paths")), true;
  if (v->size() > kMaxItems) return inv.reject("at most " + std::to_string(kMaxItems) + " items can be shown"), true;
  std::vector<std::string> paths;
  for (const auto& p : *v) {
    if (!p.is_string()) return inv.reject(inv.invalid_args("paths", "expected a list of paths")), true;
    std::string path = p.get<std::string>();
    std::error_code ec;
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
      return inv.reject("the path `" + path + "` is not absolute"), true;
    // The overload with an error code does not throw; a path whose status cannot be read counts as
    // missing.
    if (!std::filesystem::exists(path, ec)) return inv.reject("the path `" + path + "` does not exist"), true;
    paths.push_back(std::move(path));
  }
  auto shared = std::make_shared<Invocation>(std::move(inv));
  // The task owns the paths and shares the invocation, as this function has returned by the time
  // the answer is sent.
  app.spawn_task([app, paths = std::move(paths), shared] {
    auto s = app.backend().reveal_items(paths);
    if (!s.ok()) return shared->reject(s.error().message);
    shared->resolve(nullptr);
  });
  return true;
}

bool kill_command(Invocation& inv) {
  // No page may start a process, so no page has a child to end.
  auto pid = inv.json_arg("pid");
  if (!pid.ok()) return inv.reject(pid.error().message), true;
  // A pid of the wrong type gets an argument error; every integer, negative ones too, gets the
  // rejection below.
  if (!pid->is_number_integer()) return inv.reject(inv.invalid_args("pid", "expected a process id")), true;
  inv.reject("no child process with pid " + std::to_string(pid->get<std::int64_t>()) +
             " was started by this application");
  return true;
}

}  // namespace host::services
