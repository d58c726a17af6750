// Local pages by request path: the fallback order, content types, and paths
// that try to leave the embedded set.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/localpages/localpages.h"

namespace {

using host::localpages::charset_for;
using host::localpages::mime_type_for;
using host::localpages::normalize_path;
using host::localpages::resolve;

// Pages by exact key; remembers every key it was asked for.
class FakePages final : public host::PageAccess {
 public:
  // The content of a page names its key, so the bytes alone tell a test which page was served.
  explicit FakePages(std::vector<std::string> keys) {
    for (auto& key : keys) {
      pages_[key] = "content of " + key;
    }
  }
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    // Recorded before the search, so that keys without a page are listed too.
    asked.emplace_back(key);
    const auto it = pages_.find(std::string(key));
    if (it == pages_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  std::vector<host::CspHash> csp_hashes(std::string_view) const override { return {}; }

  // Holds the keys in the order of the calls. It is mutable because get() is const, and it keeps
  // growing, so the table tests make a new site() for each case.
  mutable std::vector<std::string> asked;

 private:
  std::map<std::string, std::string> pages_;
};

// Each fallback step has a page that ends there: /dialog has only a .html file, /docs has only an
// index of its own, and /assets has neither and ends at the root index.
FakePages site() {
  return FakePages({"/index.html", "/main.js", "/styles.css", "/dialog.html", "/assets/host.svg",
                    "/assets/javascript.svg", "/docs/index.html", "/about.html", "/data.json", "/blob.bin",
                    "/空格 page.html"});
}

// tries is the full list of lookups in order, so one lookup too many fails as well as a missing
// one.
struct FallbackCase {
  std::string path;
  std::string served;
  std::vector<std::string> tries;  // empty: not checked
};

TEST(LocalPages, FallbackOrder) {
  // A path is tried as it is, then with .html, then with /index.html, and last as the root's
  // /index.html; the first hit ends the search. One trailing slash is dropped before that, so "/"
  // becomes an empty key whose third try is already the root index. "/main.js//" keeps one slash,
  // misses /main.js and falls back to the root index.
  const std::vector<FallbackCase> cases = {
      {"/", "/index.html", {"", ".html", "/index.html"}},
      {"", "/index.html", {"", ".html", "/index.html"}},
      {"/index.html", "/index.html", {"/index.html"}},
      {"/main.js", "/main.js", {"/main.js"}},
      {"main.js", "/main.js", {"/main.js"}},
      {"/dialog", "/dialog.html", {"/dialog", "/dialog.html"}},
      {"/dialog/", "/dialog.html", {"/dialog", "/dialog.html"}},
      {"/docs", "/docs/index.html", {"/docs", "/docs.html", "/docs/index.html"}},
      {"/docs/", "/docs/index.html", {"/docs", "/docs.html", "/docs/index.html"}},
      {"/assets", "/index.html", {"/assets", "/assets.html", "/assets/index.html", "/index.html"}},
      {"/missing", "/index.html", {"/missing", "/missing.html", "/missing/index.html", "/index.html"}},
      {"/Index.html", "/index.html", {"/Index.html", "/Index.html.html", "/Index.html/index.html", "/index.html"}},
      // One trailing "/" only.
      {"/main.js//", "/index.html", {"/main.js/", "/main.js/.html", "/main.js//index.html", "/index.html"}},
      // Query and fragment are not part of the path.
      {"/main.js?v=2", "/main.js", {"/main.js"}},
      {"/dialog#top", "/dialog.html", {"/dialog", "/dialog.html"}},
      // Percent escapes are decoded once.
      {"/assets/host%2Esvg", "/assets/host.svg", {"/assets/host.svg"}},
      {"/%61bout", "/about.html", {"/about", "/about.html"}},
      {"/%E7%A9%BA%E6%A0%BC%20page", "/空格 page.html", {}},
      {"/%252e%252e/main.js", "/index.html", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto pages = site();
    const auto served = resolve(pages, c.path);
    // The double-escaped row depends on decoding once: /%252e%252e/main.js becomes
    // /%2e%2e/main.js, which is just an unknown name. Decoding it again would give /../main.js,
    // and that is refused.
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, c.served);
    EXPECT_EQ(std::string(served->bytes.begin(), served->bytes.end()), "content of " + c.served);
    if (!c.tries.empty()) {
      EXPECT_EQ(pages.asked, c.tries);
    }
  }
}

TEST(LocalPages, NothingWithoutAnIndex) {
  const FakePages pages({"/main.js"});
  EXPECT_FALSE(resolve(pages, "/missing").has_value());
  // All four steps were tried before giving up, so a missing root index shows only when the other
  // steps miss.
  EXPECT_EQ(pages.asked, (std::vector<std::string>{"/missing", "/missing.html", "/missing/index.html", "/index.html"}));
  ASSERT_TRUE(resolve(pages, "/main.js").has_value());
}

TEST(LocalPages, EscapesAreRefusedBeforeAnyLookup) {
  // The rows cover "." and ".." as whole segments, plain or escaped, then backslashes, control
  // bytes, broken escapes and a path of 5001 characters. The length 14 keeps the NUL inside the
  // string (8 + 1 + 5 bytes); without it the string would end at /main.js, which is a valid path.
  const std::vector<std::string> refused = {
      "/../main.js",
      "/assets/../main.js",
      "/assets/..",
      "/..",
      "..",
      "/./main.js",
      "/assets/.",
      "/%2e%2e/main.js",
      "/%2E%2E/main.js",
      "/.%2e/main.js",
      "/%2e/main.js",
      "/assets/%2e%2e/%2e%2e/etc/passwd",
      "/..\\main.js",
      "/assets\\host.svg",
      "/%5cmain.js",
      "/%5C..%5Cmain.js",
      std::string("/main.js\0.html", 14),
      "/main.js%00.html",
      "/a%0ab",
      "/a%7fb",
      "/%",
      "/%2",
      "/%zz",
      "/%g0",
      "/" + std::string(5000, 'a'),
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    const auto pages = site();
    // site() has a root index, so a path that is merely unknown would still be served. No result
    // therefore means that the path was refused, and the empty list shows that this came before
    // the first lookup.
    EXPECT_FALSE(resolve(pages, path).has_value());
    EXPECT_TRUE(pages.asked.empty()) << "looked up " << (pages.asked.empty() ? "" : pages.asked[0]);
    // resolve() gives only an empty result, so the reason for the refusal is checked here.
    const auto normalized = normalize_path(path);
    ASSERT_FALSE(normalized.ok());
    EXPECT_FALSE(normalized.error().message.empty());
  }
}

TEST(LocalPages, NormalizedPaths) {
  // A missing leading slash is added, but a double one is kept. The query is cut off before
  // decoding, or the %zz in "/x?y=%zz" would make the path fail. Dots are refused only as a whole
  // segment, so /..x/y.. and /.hidden pass, and "+" stays a plus sign.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/"},
      {"/", "/"},
      {"index.html", "/index.html"},
      {"/a%20b", "/a b"},
      {"/a+b", "/a+b"},
      {"/%41%42", "/AB"},
      {"/x?y=%zz", "/x"},
      {"/..x/y..", "/..x/y.."},
      {"/.hidden", "/.hidden"},
      {"//double", "//double"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    const auto normalized = normalize_path(path);
    // The message is built only when the assertion fails, so error() is not called on a good
    // result.
    ASSERT_TRUE(normalized.ok()) << normalized.error().message;
    EXPECT_EQ(normalized.value(), expected);
  }
}

TEST(LocalPages, ContentTypes) {
  // The type depends on what follows the last dot of the last segment, without regard to case. So
  // /archive.tar.gz is judged by gz, /dir.html/file has no extension, and jsx does not count as
  // js. Whatever is not known becomes application/octet-stream.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},
      {"/A.HTML", "text/html"},
      {"/old.htm", "text/html"},
      {"/main.js", "text/javascript"},
      {"/lib.mjs", "text/javascript"},
      {"/styles.css", "text/css"},
      {"/assets/host.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/a.png", "image/png"},
      {"/a.jpeg", "image/jpeg"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/m.wasm", "application/wasm"},
      {"/f.woff2", "font/woff2"},
      {"/blob.bin", "application/octet-stream"},
      {"/noext", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/dir.html/file", "application/octet-stream"},
      {"/main.jsx", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(mime_type_for(key), type);
  }
}

TEST(LocalPages, ServedPagesCarryTheTypeOfTheServedKey) {
  // /dialog has no extension of its own and would be application/octet-stream by the requested
  // path; it is text/html because /dialog.html was served.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "text/html"},
      {"/dialog", "text/html"},
      {"/main.js", "text/javascript"},
      {"/styles.css", "text/css"},
      {"/assets/javascript.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/blob.bin", "application/octet-stream"},
      {"/missing.png", "text/html"},  // falls back to /index.html
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    const auto pages = site();
    const auto served = resolve(pages, path);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->mime_type, type);
  }
}

TEST(LocalPages, Charsets) {
  EXPECT_EQ(charset_for("text/html"), "utf-8");
  EXPECT_EQ(charset_for("text/javascript"), "utf-8");
  EXPECT_EQ(charset_for("text/css"), "utf-8");
  EXPECT_EQ(charset_for("image/svg+xml"), "utf-8");
  EXPECT_EQ(charset_for("application/json"), "utf-8");
  // A type without a charset gives an empty string, not a default.
  EXPECT_EQ(charset_for("image/png"), "");
  EXPECT_EQ(charset_for("application/octet-stream"), "");
}

}  // namespace
