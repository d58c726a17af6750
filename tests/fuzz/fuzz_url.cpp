// URL parsing: any input, with and without a base. Input: the text to parse,
// optionally followed by "\n" and a base URL (the parser drops newlines from
// its input anyway; tabs and carriage returns still reach it).
//
// Checks: a parsed URL's href parses again to the same URL with the same
// components; the same holds after every setter (but see check_setters); a rejected setter changes
// nothing; ill-formed UTF-8 parses as its U+FFFD form; both forms of parse
// with a base agree; the host parser and the component percent-encoding
// round-trip.
#include <array>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "host/url/url.h"

namespace {

using host::url::Url;

struct Components {
  std::array<std::string, 11> v;
  explicit Components(const Url& u)
      : v{u.href(),     u.origin(), u.protocol(), u.username(), u.password(), u.host(),
          u.hostname(), u.port(),   u.pathname(), u.search(),   u.hash()} {}
  bool operator==(const Components&) const = default;
};

// The serialisation of a valid URL parses to the same URL.
void check_idempotent(const Url& u, std::string_view input, std::string_view what) {
  const Components c(u);
  auto again = Url::parse(c.v[0]);
  FUZZ_CHECK(again.ok(), "after", what, "input", input, "href", c.v[0], "error",
             again.ok() ? std::string() : again.error().message);
  const Components d(*again);
  FUZZ_CHECK(c == d, "after", what, "input", input, "href", c.v[0], "href again", d.v[0], "pathname", c.v[8],
             "pathname again", d.v[8], "host", c.v[5], "host again", d.v[5]);
  // The raw parts agree with the getters.
  FUZZ_CHECK(u.protocol() == u.scheme() + ":", "href", c.v[0]);
  FUZZ_CHECK(u.port_number().has_value() == !u.port().empty(), "href", c.v[0]);
  FUZZ_CHECK(u.is_special() == host::url::is_special_scheme(u.scheme()), "href", c.v[0]);
}

void check_setters(const Url& u, std::string_view value) {
  using Setter = bool (Url::*)(std::string_view);
  static constexpr std::array<std::pair<const char*, Setter>, 9> setters{{
      {"set_protocol", &Url::set_protocol},
      {"set_username", &Url::set_username},
      {"set_password", &Url::set_password},
      {"set_host", &Url::set_host},
      {"set_hostname", &Url::set_hostname},
      {"set_port", &Url::set_port},
      {"set_pathname", &Url::set_pathname},
      {"set_search", &Url::set_search},
      {"set_hash", &Url::set_hash},
  }};
  const std::string before = u.href();
  for (const auto& [name, setter] : setters) {
    Url copy = u;
    const bool accepted = (copy.*setter)(value);
    if (!accepted) FUZZ_CHECK(copy.href() == before, "setter", name, "value", value, "before", before, "after", copy.href());
    // The one known exception: the protocol setter may turn "wss://localhost/"
    // into "file://localhost/", which parses as "file:///".
    if (copy.scheme() == "file" && copy.hostname() == "localhost" && u.scheme() != "file") {
      FUZZ_CHECK(Url::parse(copy.href()).ok(), "setter", name, "href", copy.href());
      continue;
    }
    check_idempotent(copy, before, name);
  }
}

void check_url(const Url& u, std::string_view input, std::string_view other) {
  check_idempotent(u, input, "parse");
  (void)u.host_kind();
  (void)u.domain();
  (void)u.has_opaque_path();
  check_setters(u, other);
}

// `s` as a string of scalar values: each maximal ill-formed part of the
// UTF-8 becomes U+FFFD (the Encoding Standard's UTF-8 decoder).
std::string scalar_values(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 < 0x80) len = 1;
    else if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    std::size_t n = 1;
    while (len > 1 && n < len && i + n < s.size()) {
      const auto b = static_cast<unsigned char>(s[i + n]);
      if (n == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
      ++n;
    }
    out += len != 0 && n == len ? std::string(s.substr(i, n)) : std::string("\xEF\xBF\xBD");
    i += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz_support::as_text(data, size);
  const auto nl = text.find('\n');
  const std::string_view input = text.substr(0, nl);
  const std::optional<std::string_view> base_text =
      nl == std::string_view::npos ? std::nullopt : std::optional(text.substr(nl + 1));

  auto plain = Url::parse(input);
  if (plain.ok()) check_url(*plain, input, base_text.value_or(input));

  // Bytes parse as the scalar values they decode to.
  const std::string decoded = scalar_values(input);
  if (decoded != input) {
    auto same = Url::parse(decoded);
    FUZZ_CHECK(same.ok() == plain.ok() && (!same.ok() || same->href() == plain->href()), "input", input,
               "decoded", decoded, "href", plain.ok() ? plain->href() : "(fails)", "decoded href",
               same.ok() ? same->href() : "(fails)");
  }

  if (base_text) {
    auto base = Url::parse(*base_text);
    auto by_text = Url::parse(input, *base_text);
    if (!base.ok()) {
      FUZZ_CHECK(!by_text.ok(), "input", input, "base", *base_text);
    } else {
      auto by_url = Url::parse(input, &*base);
      FUZZ_CHECK(by_url.ok() == by_text.ok(), "input", input, "base", *base_text);
      if (by_url.ok()) {
        FUZZ_CHECK(by_url->href() == by_text->href(), "input", input, "base", *base_text);
        check_url(*by_url, input, input);
      }
    }
  }

  // The host parser gives a host that parses to itself.
  for (bool opaque : {false, true}) {
    auto h = host::url::parse_host(input, opaque);
    if (!h.ok()) continue;
    auto again = host::url::parse_host(*h, opaque);
    FUZZ_CHECK(again.ok() && *again == *h, "input", input, "host", *h, "opaque", opaque ? "yes" : "no");
  }

  // Sets that hold "%" round-trip through percent-decoding.
  for (auto set : {host::url::EncodeSet::Component, host::url::EncodeSet::FormUrlencoded}) {
    const std::string enc = host::url::percent_encode(input, set);
    FUZZ_CHECK(host::url::percent_decode(enc) == input, "input", input, "encoded", enc);
  }
  return 0;
}
