// Serving the embedded pages by request path on the local-pages origin.
//
// A request path is tried, in this order (after one trailing "/" is dropped):
//   path, path + ".html", path + "/index.html", and finally "/index.html".
// The path arrives as it stands in the URL: percent-decoded here exactly once.
// The pages are looked up by exact key in the embedded set and nothing else is
// ever read, but a path that tries to step out of the root all the same
// ("." or ".." segments, also percent-encoded), or that holds a backslash, a
// NUL or another control character, or a broken percent escape, is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/context.h"
#include "host/base/result.h"

namespace host::localpages {

struct Served {
  std::vector<std::uint8_t> bytes;
  std::string mime_type;  // bare media type, e.g. "text/html"
  std::string key;        // the page that was served, e.g. "/index.html"
};

// The page for a request path; nullopt when the path is refused (see
// normalize_path for the reason) or when not even "/index.html" exists.
std::optional<Served> resolve(const PageAccess& pages, std::string_view path);

// The decoded, checked request path (always beginning with "/"), or the reason
// why it is refused. A query or fragment is cut off first.
Result<std::string> normalize_path(std::string_view path);

// Media type by file extension (case-insensitive): .html/.htm text/html,
// .js/.mjs text/javascript, .css text/css, .svg image/svg+xml,
// .json application/json, .png, .jpg, .gif, .webp, .ico, .wasm, .txt, fonts;
// anything else application/octet-stream.
std::string_view mime_type_for(std::string_view key);

// "utf-8" for the text types above, empty for the others: the charset to
// announce next to the media type where the backend takes one.
std::string_view charset_for(std::string_view mime_type);

}  // namespace host::localpages
