// Path operations of the "path" page service: POSIX paths as texts, with no
// access to the file system, and the base directories that pages may name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"

namespace host::paths {

// A path that begins with "/".
bool is_absolute(std::string_view path);

// "." and ".." segments resolved, repeated slashes folded; a trailing slash
// stays. "" gives "."; ".." above the root of an absolute path is dropped,
// above the start of a relative one kept.
std::string normalize(std::string_view path);

// The non-empty parts joined with "/" and normalized; "." when all are empty.
std::string join(const std::vector<std::string>& parts);

// From the last part backwards until one is absolute, then on `cwd`;
// normalized, without a trailing slash (except the root).
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);

// The last segment, trailing slashes ignored; `ext` is cut from its end when
// the segment is longer than `ext` and ends with it. Fails for "", "/" and a
// last segment "..".
Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext = std::nullopt);

// The path without its last segment: "." for a single relative segment, "/"
// for a segment under the root. Fails for "" and "/", which have none.
Result<std::string> dirname(std::string_view path);

// The extension of the last segment without its dot ("html" for
// "a/page.html"). Fails when there is none: no dot, a leading dot only
// (".profile"), a trailing dot, or no last segment.
Result<std::string> extname(std::string_view path);

// The base directories, numbered as the page bridge numbers them.
enum class BaseDirectory {
  Audio = 1, Cache, Config, Data, LocalData, Document, Download, Picture, Public, Video, Resource, Temp,
  AppConfig, AppData, AppLocalData, AppCache, AppLog, Desktop, Executable, Font, Home, Runtime, Template,
};

// The folders of the user's session that the base directories come from.
// Empty texts are folders the session does not have.
struct SessionDirs {
  std::string home;
  std::string data;     // $XDG_DATA_HOME
  std::string config;   // $XDG_CONFIG_HOME
  std::string cache;    // $XDG_CACHE_HOME
  std::string runtime;  // $XDG_RUNTIME_DIR
  std::string temp;
  std::string bin;      // $XDG_BIN_HOME or ~/.local/bin
  std::string resource; // the folder of the program's own files
  // XDG user folders: "audio", "desktop", "document", "download", "picture",
  // "public", "template", "video".
  std::map<std::string, std::string> user;
  std::string identifier;  // the application's folders are named after it
};

// The folder of `directory` in `dirs`, with `sub` (a relative path) joined on
// and the result normalized. Fails for an unknown number, a folder the
// session does not have, and an absolute `sub`.
Result<std::string> resolve_directory(int directory, std::optional<std::string_view> sub, const SessionDirs& dirs);

}  // namespace host::paths
