// The embedded pages: lookups by exact key, contents equal to the files of
// pages/, the script hash of /main.js, and decompression of bad streams.

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pages/pages.h"

namespace {

using gamebox::pages::decompress;
using gamebox::pages::embedded_table;
using gamebox::pages::make_embedded_pages;
using gamebox::pages::make_pages;
using gamebox::pages::script_hash;
using gamebox::pages::StoredPage;

const std::string kPagesDir = std::string(GAMEBOX_SOURCE_DIR) + "/pages";

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> brotli(const std::vector<std::uint8_t>& input, int quality = 11) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(input.size()) + 16);
  std::size_t size = out.size();
  EXPECT_EQ(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(), input.data(),
                                  &size, out.data()),
            BROTLI_TRUE);
  out.resize(size);
  return out;
}

// The SHA-256 source text computed here with libsodium's own Base64, apart
// from the code under test.
std::string expected_hash(const std::vector<std::uint8_t>& script) {
  EXPECT_GE(sodium_init(), 0);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, script.data(), script.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

struct PageFile {
  const char* key;
  const char* file;
};

const PageFile kPages[] = {
    {"/index.html", "index.html"},
    {"/main.js", "main.js"},
    {"/styles.css", "styles.css"},
    {"/dialog.html", "dialog.html"},
    {"/assets/javascript.svg", "assets/javascript.svg"},
    {"/assets/host.svg", "assets/host.svg"},
};

TEST(EmbeddedPages, TableHasTheSixKeysInOrder) {
  const auto table = embedded_table();
  ASSERT_EQ(table.size(), std::size(kPages));
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].key, kPages[i].key);
  }
}

TEST(EmbeddedPages, EachPageIsItsFileCompressed) {
  const auto pages = make_embedded_pages();
  const auto table = embedded_table();
  for (std::size_t i = 0; i < std::size(kPages); ++i) {
    SCOPED_TRACE(kPages[i].key);
    const auto file = read_file(kPagesDir + "/" + kPages[i].file);
    ASSERT_FALSE(file.empty());
    const auto got = pages->get(kPages[i].key);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, file);
    // Stored compressed: the stream is shorter than the file.
    EXPECT_LT(table[i].stream.size(), file.size());
  }
}

TEST(EmbeddedPages, LookupsCompareWholeKeysByteForByte) {
  const auto pages = make_embedded_pages();
  const std::string with_nul("/index.html\0", 12);
  const std::vector<std::string> missing = {
      "/Index.html", "index.html", "/missing", "", "/", "/index.htm", "/index.html/", "//index.html",
      "/INDEX.HTML", "/assets", "/assets/", "/dialog", "/main.js ", with_nul,
  };
  for (const auto& key : missing) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(pages->get(key).has_value());
  }
}

TEST(EmbeddedPages, EveryCallDecompressesANewBuffer) {
  const auto pages = make_embedded_pages();
  auto first = pages->get("/main.js");
  ASSERT_TRUE(first.has_value());
  (*first)[0] = '#';  // changing one copy leaves the next untouched
  const auto second = pages->get("/main.js");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, read_file(kPagesDir + "/main.js"));
}

TEST(EmbeddedPages, StarterPageContent) {
  const auto pages = make_embedded_pages();
  const std::string index = text_of(*pages->get("/index.html"));
  EXPECT_TRUE(index.starts_with("<!DOCTYPE html>")) << index.substr(0, 20);
  EXPECT_NE(index.find("<html lang=\"en\">"), std::string::npos);
  // The head, in order.
  const std::vector<std::string> in_order = {
      "<meta charset=\"UTF-8\"",
      "<link rel=\"stylesheet\" href=\"styles.css\"",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\"",
      "<title>岚岫游戏盒子</title>",
      "<script type=\"module\" src=\"/main.js\" defer></script>",
      "</head>",
      "<main class=\"container\"></main>",
  };
  std::size_t at = 0;
  for (const auto& part : in_order) {
    const auto found = index.find(part, at);
    ASSERT_NE(found, std::string::npos) << part;
    at = found + part.size();
  }
  for (const char* absent : {"greet-form", "<form", "<h1", "<img"}) {
    EXPECT_EQ(index.find(absent), std::string::npos) << absent;
  }

  const std::string script = text_of(*pages->get("/main.js"));
  for (const char* part : {"__BRIDGE__.core", "DOMContentLoaded", "greet-input", "greet-msg", "greet-form",
                           "\"greet\"", "preventDefault"}) {
    EXPECT_NE(script.find(part), std::string::npos) << part;
  }
}

TEST(EmbeddedPages, DialogMockupContent) {
  const auto pages = make_embedded_pages();
  const std::string dialog = text_of(*pages->get("/dialog.html"));
  for (const char* part : {"<html lang=\"en\">", "<meta charset=\"UTF-8\">", "<title>暗黑模式确认框</title>",
                           "确定要退出吗？", "id=\"dialog\"", "id=\"yesBtn\" class=\"yes\">Yes<",
                           "id=\"noBtn\" class=\"no\">No<", "\"You clicked YES\"", "\"You clicked NO\"",
                           "style.display = \"none\"", "#1e1e1e", "#2c2c2c", "#ff5555", "#ff0000", "#555", "#777",
                           "rgba(0, 0, 0, 0.7)", "min-width: 300px"}) {
    EXPECT_NE(dialog.find(part), std::string::npos) << part;
  }
  for (const char* absent : {"__BRIDGE__", "invoke", "close()"}) {
    EXPECT_EQ(dialog.find(absent), std::string::npos) << absent;
  }
}

TEST(EmbeddedPages, LineEndings) {
  const auto pages = make_embedded_pages();
  for (const auto& page : kPages) {
    SCOPED_TRACE(page.key);
    const std::string text = text_of(*pages->get(page.key));
    std::size_t lf = 0, crlf = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++lf;
        if (i > 0 && text[i - 1] == '\r') ++crlf;
      }
    }
    ASSERT_GT(lf, 0u);
    if (std::string_view(page.key) == "/dialog.html") {
      EXPECT_EQ(crlf, lf) << "every line ends with CR LF";
      EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), static_cast<std::ptrdiff_t>(lf)) << "no lone CR";
    } else {
      EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 0) << "LF alone";
    }
  }
}

TEST(EmbeddedPages, ImagesHaveTheirSizesAndColours) {
  const auto pages = make_embedded_pages();
  const std::string js = text_of(*pages->get("/assets/javascript.svg"));
  for (const char* part : {"width=\"32\"", "height=\"32\"", "viewBox=\"0 0 256 256\"",
                           "preserveAspectRatio=\"xMidYMid meet\"", "aria-hidden=\"true\"", "role=\"img\"",
                           "#F7DF1E"}) {
    EXPECT_NE(js.find(part), std::string::npos) << part;
  }
  // The letters are one black path.
  const auto first_path = js.find("<path");
  ASSERT_NE(first_path, std::string::npos);
  EXPECT_EQ(js.find("<path", first_path + 1), std::string::npos);
  EXPECT_NE(js.find("fill=\"#000\"", first_path), std::string::npos);
  const std::string host = text_of(*pages->get("/assets/host.svg"));
  for (const char* part : {"width=\"206\"", "height=\"231\"", "fill=\"none\"", "#FFC131", "#24C8DB"}) {
    EXPECT_NE(host.find(part), std::string::npos) << part;
  }
}

TEST(EmbeddedPages, ScriptHashIsTheDigestOfMainJs) {
  const auto pages = make_embedded_pages();
  const std::string expected = expected_hash(read_file(kPagesDir + "/main.js"));
  ASSERT_EQ(expected.size(), 53u);
  // Listed or not, every key gets the one global script hash.
  for (const char* key : {"/index.html", "/main.js", "/dialog.html", "/missing", "", "/Index.html"}) {
    SCOPED_TRACE(key);
    const auto hashes = pages->csp_hashes(key);
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].kind, host::CspHash::Kind::Script);
    EXPECT_EQ(hashes[0].text, expected);
    EXPECT_EQ(hashes[0].text.size(), 53u);
  }
}

TEST(EmbeddedPages, ScriptHashFollowsTheScript) {
  // Another /main.js gives another hash: the hash is computed from the file.
  const auto script = bytes_of("console.log('another starter');\n");
  const auto stream = brotli(script);
  const StoredPage table[] = {{"/main.js", stream}};
  const auto pages = make_pages(table);
  const auto hashes = pages->csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(hashes[0].text, expected_hash(script));
  EXPECT_NE(hashes[0].text, make_embedded_pages()->csp_hashes("/index.html")[0].text);
}

TEST(EmbeddedPages, ScriptHashMatchesIndependentDigests) {
  const std::vector<std::string> inputs = {"", "a", "ab", "abc", std::string(1000, 'x'), "岚岫游戏盒子"};
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.size());
    const auto bytes = bytes_of(input);
    EXPECT_EQ(script_hash(bytes), expected_hash(bytes));
  }
}

TEST(EmbeddedPages, HashesAreTheSameFromManyThreads) {
  const auto pages = make_embedded_pages();
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      const auto hashes = pages->csp_hashes("/index.html");
      seen[i] = hashes.size() == 1 ? hashes[0].text : "";
    });
  }
  for (auto& t : threads) t.join();
  const std::string expected = expected_hash(read_file(kPagesDir + "/main.js"));
  for (const auto& s : seen) EXPECT_EQ(s, expected);
}

TEST(EmbeddedPages, TableWithoutMainJsHasNoHashes) {
  const auto stream = brotli(bytes_of("<!DOCTYPE html>"));
  const StoredPage table[] = {{"/index.html", stream}};
  EXPECT_TRUE(make_pages(table)->csp_hashes("/index.html").empty());
}

TEST(Decompress, BadStreamsGiveNothing) {
  const auto good = brotli(read_file(kPagesDir + "/styles.css"));
  ASSERT_TRUE(decompress(good).has_value());

  auto truncated = good;
  truncated.resize(good.size() / 2);
  auto trailing = good;
  trailing.push_back(0x00);
  auto flipped = good;
  flipped[good.size() / 2] ^= 0xff;
  const std::vector<std::uint8_t> garbage = {0xde, 0xad, 0xbe, 0xef, 0x00, 0x11, 0x22};
  const std::vector<std::uint8_t> empty;

  struct Case {
    const char* name;
    const std::vector<std::uint8_t>* stream;
  } const cases[] = {
      {"empty", &empty},           {"garbage", &garbage}, {"truncated", &truncated},
      {"trailing byte", &trailing}, {"flipped byte", &flipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decompress(*c.stream);
    // A flipped byte may, rarely, still decode; it must then not be the file.
    if (std::string_view(c.name) == "flipped byte" && got.has_value()) {
      EXPECT_NE(*got, read_file(kPagesDir + "/styles.css"));
    } else {
      EXPECT_FALSE(got.has_value());
    }
  }
}

TEST(Decompress, CorruptPageIsMissing) {
  const std::vector<std::uint8_t> broken = {0x1b, 0x03, 0x00, 0xff, 0xff};
  const auto good = brotli(bytes_of("ok"));
  const StoredPage table[] = {{"/broken.html", broken}, {"/good.html", good}};
  const auto pages = make_pages(table);
  EXPECT_FALSE(pages->get("/broken.html").has_value());
  ASSERT_TRUE(pages->get("/good.html").has_value());
  EXPECT_EQ(text_of(*pages->get("/good.html")), "ok");
}

TEST(Decompress, OutputLargerThanTheStreamGrows) {
  // Far more output than input: the buffer must grow many times over.
  std::vector<std::uint8_t> big(3u << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>((i * 7) % 251);
  const auto stream = brotli(big, 5);
  ASSERT_LT(stream.size() * 100, big.size());
  const auto got = decompress(stream);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, big);
}

TEST(Decompress, EmptyFileRoundTrips) {
  const auto stream = brotli({});
  const auto got = decompress(stream);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
}

}  // namespace
