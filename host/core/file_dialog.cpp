/*
 * Turns the JSON options that a page sends for a file chooser into a checked FileDialog.
 * read_file_dialog starts from the struct's default values and replaces them option by option,
 * while two small helpers read optional texts and flags and name the key when a type is wrong. The
 * first bad value ends the read with an error, so the caller gets a complete description or none.
 * No chooser is opened here, and `parent` is left unset.
 */
#include "host/core/file_dialog.h"

#include <nlohmann/json.hpp>

namespace host {
namespace {

// An empty optional means absent or null; a given "" comes back as a set, empty text, so callers
// can tell the two apart.
Result<std::optional<std::string>> text_option(const nlohmann::json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Error(std::string("`") + key + "` must be a text");
  const auto& s = it->get_ref<const std::string&>();
  // The size is in bytes, not characters, and a text of exactly the limit still passes.
  if (s.size() > kMaxDialogTextBytes) return Error(std::string("`") + key + "` is too long");
  return std::optional<std::string>(s);
}

Result<bool> bool_option(const nlohmann::json& options, const char* key, bool fallback) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return Error(std::string("`") + key + "` must be true or false");
  return it->get<bool>();
}

}  // namespace

Result<FileDialog> read_file_dialog(FileDialog::Mode mode, const nlohmann::json& options) {
  FileDialog d;
  d.mode = mode;
  if (options.is_null()) return d;
  if (!options.is_object()) return Error("the dialog options must be an object");

  auto title = text_option(options, "title");
  if (!title.ok()) return title.error();
  d.title = *title;
  auto path = text_option(options, "defaultPath");
  if (!path.ok()) return path.error();
  d.default_path = *path;
  auto create = bool_option(options, "canCreateDirectories", true);
  if (!create.ok()) return create.error();
  d.can_create_directories = *create;
  // For Save these two keys are not read at all, so even a value of the wrong type is ignored and
  // both flags stay false.
  if (mode == FileDialog::Mode::Open) {
    auto multiple = bool_option(options, "multiple", false);
    if (!multiple.ok()) return multiple.error();
    auto directory = bool_option(options, "directory", false);
    if (!directory.ok()) return directory.error();
    d.multiple = *multiple;
    d.directory = *directory;
  }

  auto filters = options.find("filters");
  if (filters != options.end() && !filters->is_null()) {
    if (!filters->is_array()) return Error("`filters` must be a list");
    if (filters->size() > kMaxDialogFilters) return Error("too many filters");
    for (const auto& f : *filters) {
      if (!f.is_object()) return Error("a filter must be {name, extensions}");
      FileDialogFilter filter;
      auto name = text_option(f, "name");
      if (!name.ok()) return name.error();
      filter.name = name->value_or("");
      auto exts = f.find("extensions");
      if (exts == f.end() || !exts->is_array()) return Error("a filter needs a list of `extensions`");
      if (exts->size() > kMaxFilterExtensions) return Error("a filter has too many extensions");
      for (const auto& e : *exts) {
        if (!e.is_string()) return Error("an extension must be a text");
        std::string ext = e.get<std::string>();
        if (ext.empty() || ext.size() > 256) return Error("an extension must have 1 to 256 bytes");
        // One leading dot is cut: ".png" becomes "png" and "tar.gz" stays. A lone "." passes the
        // first length check but is empty after the cut, which is why emptiness is tested again.
        if (ext.front() == '.') ext.erase(0, 1);
        if (ext.empty()) return Error("an extension must have 1 to 256 bytes");
        filter.extensions.push_back(std::move(ext));
      }
      d.filters.push_back(std::move(filter));
    }
  }
  return d;
}

}  // namespace host
