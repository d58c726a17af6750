/*
 * Treats paths as texts split at slashes. normalize rebuilds a path from its segments, and join,
 * resolve and resolve_directory put their parts together loosely and leave the clean-up to it.
 * basename and extname both start from the last segment, while dirname cuts at the last slash.
 * There is no shared state: the working folder and the session's folders come in as arguments.
 * Since ".." just removes the segment before it, symbolic links are not taken into account.
 */
#include "host/core/path_ops.h"

namespace host::paths {
namespace {

// The results are views into `path`, whose text must outlive them. Runs of slashes yield no empty
// segments: "/a//b/" gives "a" and "b".
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The path without trailing slashes; "/" stays "/".
std::string_view strip_trailing(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// Empty for "" and for paths made only of slashes; "a/b//" gives "b".
std::string_view last_segment(std::string_view path) {
  path = strip_trailing(path);
  if (path == "/") return {};
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  // Remembered now, because splitting into segments loses the trailing slash.
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view s : segments(path)) {
    if (s == ".") continue;
    if (s == "..") {
      // Only a real name can be cancelled; a ".." already kept must stay. So "a/../../b" drops
      // "a", keeps the second ".." and gives "../b", while "/../a" gives "/a".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(s);
      }
      continue;
    }
    kept.push_back(s);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  // Reached when a relative path cancels itself out: "a/.." and "a/../" both give ".", without a
  // slash.
  if (out.empty()) return ".";
  if (trailing && out != "/") out += '/';
  return out;
}

// A later part with a leading slash does not start over, unlike in resolve: "a" and "/b" give
// "a/b".
std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string path;
  bool absolute = false;
  // Parts are put in front of what is already collected, and the loop ends at the first absolute
  // one. For "a", "/b", "../c" it builds "../c", then "/b/../c", never looks at "a", and the
  // result is "/c".
  for (auto it = parts.rbegin(); it != parts.rend() && !absolute; ++it) {
    if (it->empty()) continue;
    path = path.empty() ? *it : *it + "/" + path;
    absolute = is_absolute(*it);
  }
  if (!absolute) path = path.empty() ? std::string(cwd) : std::string(cwd) + "/" + path;
  std::string out = normalize(path);
  // The second pass also drops any ".." left at the front: "../x" becomes "/../x" and then "/x".
  if (!is_absolute(out)) out = normalize("/" + out);  // a relative working folder: taken from the root
  return std::string(strip_trailing(out));
}

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
  std::string_view name = last_segment(path);
  if (name.empty() || name == "..") return Error("the path has no file name");
  // The length must be strictly greater, so that a name is never cut to nothing: ".txt" with the
  // ending ".txt" stays whole, while "b.txt" gives "b".
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext))
    name.remove_suffix(ext->size());
  return std::string(name);
}

Result<std::string> dirname(std::string_view path) {
  std::string_view p = strip_trailing(path);
  if (p.empty() || p == "/") return Error("the path has no parent folder");
  auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return std::string(".");
  p = p.substr(0, slash);
  // Doubled slashes leave one behind after the cut: "a//b" becomes "a/" and then "a". For "/b" the
  // cut leaves nothing, which stands for the root.
  p = strip_trailing(p);
  if (p.empty()) return std::string("/");
  return std::string(p);
}

Result<std::string> extname(std::string_view path) {
  std::string_view name = last_segment(path);
  auto dot = name.rfind('.');
  // The last dot counts, so "a.tar.gz" gives "gz".
  if (name.empty() || name == ".." || dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
    return Error("the path has no extension");
  return std::string(name.substr(dot + 1));
}

Result<std::string> resolve_directory(int directory, std::optional<std::string_view> sub, const SessionDirs& d) {
  auto user = [&](const char* key) -> std::string {
    auto it = d.user.find(key);
    return it == d.user.end() ? std::string() : it->second;
  };
  // A missing base has to stay empty. Joined anyway, it would give "/" plus the rest, an absolute
  // path that passes the check after the switch.
  auto under = [&](const std::string& base, std::string_view rest) -> std::string {
    return base.empty() ? std::string() : base + "/" + std::string(rest);
  };
  const std::string& id = d.identifier;
  std::string base;
  // The number comes in as a plain int; values outside 1 to 23, such as 0 or 24, match no case and
  // end in the default.
  switch (static_cast<BaseDirectory>(directory)) {
    case BaseDirectory::Audio: base = user("audio"); break;
    case BaseDirectory::Cache: base = d.cache; break;
    case BaseDirectory::Config: base = d.config; break;
    case BaseDirectory::Data:
    case BaseDirectory::LocalData: base = d.data; break;
    case BaseDirectory::Document: base = user("document"); break;
    case BaseDirectory::Download: base = user("download"); break;
    case BaseDirectory::Picture: base = user("picture"); break;
    case BaseDirectory::Public: base = user("public"); break;
    case BaseDirectory::Video: base = user("video"); break;
    case BaseDirectory::Resource: base = d.resource; break;
    case BaseDirectory::Temp: base = d.temp; break;
    case BaseDirectory::AppConfig: base = under(d.config, id); break;
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData: base = under(d.data, id); break;
    case BaseDirectory::AppCache: base = under(d.cache, id); break;
    // Logs live under the data folder: with data "/d" and identifier "app" this is "/d/app/logs".
    case BaseDirectory::AppLog: base = under(d.data, id + "/logs"); break;
    case BaseDirectory::Desktop: base = user("desktop"); break;
    case BaseDirectory::Executable: base = d.bin; break;
    case BaseDirectory::Font: base = under(d.data, "fonts"); break;
    case BaseDirectory::Home: base = d.home; break;
    case BaseDirectory::Runtime: base = d.runtime; break;
    case BaseDirectory::Template: base = user("template"); break;
    default: return Error("unknown base directory " + std::to_string(directory));
  }
  if (base.empty() || !is_absolute(base)) return Error("this system has no such folder");
  // join would silently place an absolute `sub` below the base, turning "/d" and "/x" into "/d/x",
  // so it is refused first.
  if (sub && is_absolute(*sub)) return Error("the path must be relative to the base directory");
  std::string out = sub && !sub->empty() ? join({base, std::string(*sub)}) : normalize(base);
  return std::string(strip_trailing(out));
}

}  // namespace host::paths
