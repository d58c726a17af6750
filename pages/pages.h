// The local pages compiled into the program, and the page bridge scripts.
//
// The six pages (index.html, main.js, styles.css, dialog.html and the two
// images under assets/) are kept in this folder as plain files; the build
// compresses each with brotli and embeds the stream. They stay compressed for
// the whole run and are decompressed on request, each time into a new buffer.
//
// The page bridge scripts (folder bridge/) are embedded as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/context.h"

namespace gamebox::pages {

// The pages as the host reads them: get(key) finds the exact key (byte for
// byte, with its leading "/") and decompresses it anew; csp_hashes(key) gives,
// for every key, the one script hash of "/main.js". Nothing is decompressed
// before the first request.
std::shared_ptr<host::PageAccess> make_embedded_pages();

// The six page bridge scripts in injection order: the bridge bundle, then the
// dialog, global-shortcut, opener, shell and updater scripts. The texts are
// static and live for the whole run.
std::span<const std::string_view> bridge_scripts();

// ---- Building blocks, public for the tests and the benchmarks ----

// One stored page: its key and its brotli stream (RFC 7932).
struct StoredPage {
  std::string_view key;
  std::span<const std::uint8_t> stream;
};

// The embedded pages in their fixed order: "/index.html", "/main.js",
// "/styles.css", "/dialog.html", "/assets/javascript.svg", "/assets/host.svg".
std::span<const StoredPage> embedded_table();

// Page access over any table of stored pages (which must outlive the result).
// The global script hash is that of the table's "/main.js"; a table without a
// readable "/main.js" has no hashes.
std::shared_ptr<host::PageAccess> make_pages(std::span<const StoredPage> table);

// Decompresses one whole brotli stream into a new buffer whose capacity starts
// at the stream's size. nullopt for a corrupt or truncated stream, for bytes
// after the end of the stream, and for output above max_decompressed_size.
inline constexpr std::size_t max_decompressed_size = 64u << 20;
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream);

// The content-security source of a script: "'sha256-" + Base64 (with padding)
// of the SHA-256 digest of the bytes + "'" (53 characters).
std::string script_hash(std::span<const std::uint8_t> script);

}  // namespace gamebox::pages
