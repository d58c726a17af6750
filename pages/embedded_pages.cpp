// The embedded pages behind the host's page-access interface.

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "host/base/embedded.h"
#include "pages/pages.h"

// Brotli streams of the pages (see pages/CMakeLists.txt).
GAMEBOX_EMBEDDED(gamebox_page_index_html)
GAMEBOX_EMBEDDED(gamebox_page_main_js)
GAMEBOX_EMBEDDED(gamebox_page_styles_css)
GAMEBOX_EMBEDDED(gamebox_page_dialog_html)
GAMEBOX_EMBEDDED(gamebox_page_assets_javascript_svg)
GAMEBOX_EMBEDDED(gamebox_page_assets_host_svg)

// The page bridge scripts, uncompressed.
GAMEBOX_EMBEDDED(gamebox_bridge_bundle)
GAMEBOX_EMBEDDED(gamebox_bridge_dialog)
GAMEBOX_EMBEDDED(gamebox_bridge_global_shortcut)
GAMEBOX_EMBEDDED(gamebox_bridge_opener)
GAMEBOX_EMBEDDED(gamebox_bridge_shell)
GAMEBOX_EMBEDDED(gamebox_bridge_updater)

namespace gamebox::pages {

namespace {

// Makes a view without copying; the bytes must outlive it, which the embedded arrays do.
std::span<const std::uint8_t> bytes_of(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const std::uint8_t*>(data), size};
}

// Linear search; with duplicate keys the first entry wins. The pointer returned leads into the
// table's storage, and null means no such key.
const StoredPage* find_page(std::span<const StoredPage> table, std::string_view key) {
  const auto it = std::find_if(table.begin(), table.end(), [key](const StoredPage& p) { return p.key == key; });
  return it == table.end() ? nullptr : &*it;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The exact output length, rounded up to whole groups of four: 32 bytes give (32 + 2) / 3 * 4 =
  // 44 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes are packed into 24 bits and read out as four 6-bit indexes, highest first: "Man"
    // becomes "TWFu".
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One or two bytes left over are padded with zero bits on the right, and "=" fills the group:
  // "M" becomes "TQ==" and "Ma" becomes "TWE=".
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Holds a view of the table, not a copy. The hash members are mutable because csp_hashes is const
// yet fills them on its first call.
class StoredPages final : public host::PageAccess {
 public:
  explicit StoredPages(std::span<const StoredPage> table) : table_(table) {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    const StoredPage* page = find_page(table_, key);
    if (page == nullptr) {
      return std::nullopt;
    }
    // A stream that fails to decompress gives nullopt, the same answer as an unknown key.
    return decompress(page->stream);
  }

  std::vector<host::CspHash> csp_hashes(std::string_view /*key*/) const override {
    // No page has hashes of its own: every key gets the global list.
    std::call_once(hash_once_, [this] {
      if (auto script = get("/main.js")) {
        global_hashes_.push_back({host::CspHash::Kind::Script, script_hash(*script)});
      }
    });
    return global_hashes_;
  }

 private:
  std::span<const StoredPage> table_;
  mutable std::once_flag hash_once_;
  mutable std::vector<host::CspHash> global_hashes_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  // At least one byte, so that an empty stream still has a real output buffer; the decoder then
  // asks for more input and the result is nullopt.
  out.resize(std::max<std::size_t>(stream.size(), 1));
  std::size_t produced = 0;

  const std::uint8_t* next_in = stream.data();
  std::size_t avail_in = stream.size();
  bool ok = false;
  for (;;) {
    // Worked out anew on each pass, because the resize below may move the buffer.
    std::uint8_t* next_out = out.data() + produced;
    std::size_t avail_out = out.size() - produced;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      ok = avail_in == 0;  // bytes after the end of the stream make it corrupt
      break;
    }
    // All input was handed over at the start, so a request for more input means the stream is
    // truncated.
    if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      break;  // an error, or a stream that ends too early
    }
    // The buffer doubles up to the limit: a 10 MiB stream goes through 20 and 40 to 64 MiB. If the
    // decoder still wants room at the limit, the stream is refused.
    if (out.size() >= max_decompressed_size) {
      break;
    }
    out.resize(std::min(out.size() * 2, max_decompressed_size));
  }
  // Each way out of the loop is a break, so the decoder state is released here on success and
  // failure alike.
  BrotliDecoderDestroyInstance(state);
  if (!ok) {
    return std::nullopt;
  }
  // Cuts off the unused tail, so the size is the number of bytes decoded.
  out.resize(produced);
  return out;
}

std::string script_hash(std::span<const std::uint8_t> script) {
  // GLib's SHA-256: the program has GLib loaded anyway, so the hashes made
  // at start load no library of their own.
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, script.data(), static_cast<gssize>(script.size()));
  std::array<std::uint8_t, 32> digest{};
  // In and out parameter: GLib needs the buffer's size on entry and stores the number of bytes
  // written.
  gsize length = digest.size();
  g_checksum_get_digest(sum, digest.data(), &length);
  g_checksum_free(sum);
  // The single quotes are part of the source expression in a content security policy. 8 characters
  // of prefix, 44 of Base64 and the closing quote make 53.
  return "'sha256-" + base64(digest) + "'";
}

// The table is a function-local static, built on the first call, so the span stays valid after the
// return.
std::span<const StoredPage> embedded_table() {
  static const std::array<StoredPage, 6> table = {{
      {"/index.html", bytes_of(gamebox_page_index_html_data, gamebox_page_index_html_size)},
      {"/main.js", bytes_of(gamebox_page_main_js_data, gamebox_page_main_js_size)},
      {"/styles.css", bytes_of(gamebox_page_styles_css_data, gamebox_page_styles_css_size)},
      {"/dialog.html", bytes_of(gamebox_page_dialog_html_data, gamebox_page_dialog_html_size)},
      {"/assets/javascript.svg",
       bytes_of(gamebox_page_assets_javascript_svg_data, gamebox_page_assets_javascript_svg_size)},
      {"/assets/host.svg", bytes_of(gamebox_page_assets_host_svg_data, gamebox_page_assets_host_svg_size)},
  }};
  return table;
}

std::shared_ptr<host::PageAccess> make_pages(std::span<const StoredPage> table) {
  return std::make_shared<StoredPages>(table);
}

// The static table meets make_pages' condition that the table outlive the result.
std::shared_ptr<host::PageAccess> make_embedded_pages() { return make_pages(embedded_table()); }

// The array order is the injection order, so a new script must be placed with care and the array
// size raised with it.
std::span<const std::string_view> bridge_scripts() {
  static const std::array<std::string_view, 6> scripts = {
      gamebox_bridge_bundle_view(), gamebox_bridge_dialog_view(), gamebox_bridge_global_shortcut_view(),
      gamebox_bridge_opener_view(), gamebox_bridge_shell_view(),  gamebox_bridge_updater_view(),
  };
  return scripts;
}

}  // namespace gamebox::pages
