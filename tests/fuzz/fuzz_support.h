// Small helpers shared by the fuzz targets. Include it in exactly one file of
// a fuzz program: it also sets the sanitizers' default options.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

// A check that libFuzzer reports as a crash, with the values that broke it.
#define FUZZ_CHECK(cond, ...)                                                         \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);   \
      fuzz_support::explain(__VA_ARGS__);                                             \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

// Undefined behaviour in the modules (built with recoverable checks) must end
// the run too, and say where it happened.
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace fuzz_support {

inline std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

inline void explain() {}
template <class... Rest>
void explain(std::string_view label, std::string_view value, Rest&&... rest) {
  std::fprintf(stderr, "  %.*s: \"%s\"\n", static_cast<int>(label.size()), label.data(), printable(value).c_str());
  explain(rest...);
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits at every `sep`; n separators give n + 1 fields.
inline std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto at = text.find(sep);
    if (at == std::string_view::npos) {
      out.push_back(text);
      return out;
    }
    out.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
}

}  // namespace fuzz_support
