// File choosers that pages open through the dialog service.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/base/result.h"

namespace host {

struct FileDialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for every file
};

struct FileDialog {
  enum class Mode { Open, Save } mode = Mode::Open;
  bool directory = false;  // Open: choose folders instead of files
  bool multiple = false;   // Open: more than one
  bool can_create_directories = true;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<FileDialogFilter> filters;
  std::optional<std::string> parent;  // label of the window it belongs to
};

// Limits on what a page may put into a chooser.
inline constexpr std::size_t kMaxDialogTextBytes = 4096;
inline constexpr std::size_t kMaxDialogFilters = 64;
inline constexpr std::size_t kMaxFilterExtensions = 64;

// The chooser that the options of "plugin:dialog|open" or "|save" describe
// ({title, filters: [{name, extensions}], defaultPath, multiple, directory,
// canCreateDirectories}); absent and null options take the defaults.
Result<FileDialog> read_file_dialog(FileDialog::Mode mode, const nlohmann::json& options);

}  // namespace host
