// Local pages by request path: decoding, checking and the fallback order.

#include "host/localpages/localpages.h"

#include <array>
#include <utility>

namespace host::localpages {

namespace {

// Longer paths are refused outright; no page key comes near this.
constexpr std::size_t kMaxPathLength = 4096;

// The value of one hex digit, or -1 for any other character, which normalize_path takes as a
// broken escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only `text` is lowered, so the suffix must be given in lower case; an upper-case one would never
// match.
bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (lower(tail[i]) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

// Turns a request path into a decoded one that starts with a slash, or an error. Escapes are
// decoded exactly once: "%252e" becomes the literal text "%2e" and is not decoded further.
Result<std::string> normalize_path(std::string_view path) {
  // Cut before decoding, so an escaped "%3F" stays part of the path as a question mark.
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
    path = path.substr(0, cut);
  }
  if (path.size() > kMaxPathLength) {
    return make_error("request path is longer than " + std::to_string(kMaxPathLength) + " bytes");
  }

  std::string decoded;
  decoded.reserve(path.size() + 1);
  if (path.empty() || path.front() != '/') {
    decoded += '/';
  }
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      // Two more characters must follow the percent sign: "%41" passes, "%4" at the end is
      // refused.
      const bool complete = i + 2 < path.size();
      const int hi = complete ? hex_value(path[i + 1]) : -1;
      const int lo = complete ? hex_value(path[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return make_error("request path has a broken percent escape at byte " + std::to_string(i));
      }
      c = static_cast<char>((hi << 4) | lo);
      i += 2;
    }
    // This and the backslash test look at the decoded character, so "%00" and "%5C" are refused
    // like their plain forms.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      return make_error("request path holds a control character");
    }
    if (c == '\\') {
      return make_error("request path holds a backslash");
    }
    decoded += c;
  }

  // No "." or ".." segment, wherever it stands.
  std::size_t start = 1;
  // Runs on the decoded text, so "/a/%2e%2e/b" is caught as well. `start` skips the leading slash;
  // for "/a/../b" the segments are "a", then "..", which ends in the error.
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string_view segment(decoded.data() + start, end - start);
    if (segment == "." || segment == "..") {
      return make_error("request path holds a \"" + std::string(segment) + "\" segment");
    }
    start = end + 1;
  }
  return decoded;
}

// A path that normalize_path refuses finds nothing at all, not even the fallback page.
std::optional<Served> resolve(const PageAccess& pages, std::string_view path) {
  auto normalized = normalize_path(path);
  if (!normalized) {
    return std::nullopt;
  }
  std::string base = std::move(normalized.value());
  if (!base.empty() && base.back() == '/') {
    base.pop_back();  // "/" itself becomes "", which then finds "/index.html"
  }
  // The first key that exists wins. "/docs/" tries "/docs", "/docs.html", "/docs/index.html" and
  // then the main page, so an unknown path still gets "/index.html" if there is one.
  const std::array<std::string, 4> tries = {base, base + ".html", base + "/index.html", "/index.html"};
  for (const std::string& key : tries) {
    if (auto bytes = pages.get(key)) {
      // The type comes from the key that was found, not from the request: "/docs" served from
      // "/docs.html" is text/html.
      return Served{std::move(*bytes), std::string(mime_type_for(key)), key};
    }
  }
  return std::nullopt;
}

std::string_view mime_type_for(std::string_view key) {
  // Only the last segment has an extension.
  if (const auto slash = key.rfind('/'); slash != std::string_view::npos) {
    key = key.substr(slash + 1);
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> types = {{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
  }};
  for (const auto& [extension, type] : types) {
    // The name must be longer than the extension, so a file called just ".html" gets the default
    // type.
    if (key.size() > extension.size() && ends_with_ci(key, extension)) {
      return type;
    }
  }
  return "application/octet-stream";
}

std::string_view charset_for(std::string_view mime_type) {
  if (mime_type.starts_with("text/") || mime_type == "image/svg+xml" || mime_type == "application/json") {
    return "utf-8";
  }
  // Empty for binary types, which have no text encoding to declare.
  return {};
}

}  // namespace host::localpages
