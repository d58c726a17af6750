// Local pages by request path, over the pages compiled into the program.
//
// Input: the request path as it stands in the URL.
//
// Checks: a path is served exactly when it passes the check; a checked path
// begins with "/" and holds no control character, backslash, "." or ".."
// segment; what is served is the first page of the fallback order that
// exists, byte for byte, with the media type of its name.
#include <map>
#include <string>

#include "fuzz_support.h"
#include "host/localpages/localpages.h"
#include "pages/pages.h"

namespace {

struct Pages {
  std::shared_ptr<host::PageAccess> access = gamebox::pages::make_embedded_pages();
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> bytes;
  Pages() {
    for (const auto& page : gamebox::pages::embedded_table()) {
      auto b = access->get(page.key);
      if (!b) std::abort();
      bytes.emplace(std::string(page.key), std::move(*b));
    }
  }
  static const Pages& get() {
    static const Pages* p = new Pages();
    return *p;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Pages& pages = Pages::get();
  const std::string_view path = fuzz_support::as_text(data, size);
  const auto normalized = host::localpages::normalize_path(path);
  const auto served = host::localpages::resolve(*pages.access, path);

  if (!normalized.ok()) {
    FUZZ_CHECK(!served.has_value(), "path", path);
    return 0;
  }
  const std::string& n = *normalized;
  FUZZ_CHECK(n.starts_with("/"), "path", path, "normalized", n);
  for (unsigned char c : n) FUZZ_CHECK(c >= 0x20 && c != 0x7f && c != '\\', "path", path, "normalized", n);
  for (const auto& segment : fuzz_support::split(n, '/'))
    FUZZ_CHECK(segment != "." && segment != "..", "path", path, "normalized", n);

  FUZZ_CHECK(served.has_value(), "path", path, "normalized", n);
  std::string base = n;
  if (base.back() == '/') base.pop_back();
  const std::string tries[] = {base, base + ".html", base + "/index.html", "/index.html"};
  std::string expected;
  for (const auto& key : tries) {
    if (pages.bytes.count(key)) {
      expected = key;
      break;
    }
  }
  FUZZ_CHECK(served->key == expected, "path", path, "served", served->key, "expected", expected);
  FUZZ_CHECK(served->bytes == pages.bytes.find(expected)->second, "path", path, "key", expected);
  FUZZ_CHECK(served->mime_type == host::localpages::mime_type_for(expected), "path", path, "key", expected);
  return 0;
}
