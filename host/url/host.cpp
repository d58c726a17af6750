// Host parsing: domains (domain to ASCII through libidn2), IPv4 and IPv6
// addresses, opaque hosts.
#include <idn2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/url/url.h"
#include "host/url/url_internal.h"

namespace host::url {
namespace detail {
namespace {

// "%" is not in this list, so an opaque host may carry percent escapes; the domain check below
// adds it.
bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0a: case 0x0d: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Applied after percent-decoding, so a "%" found here is a literal one, such as what "%2541"
// leaves behind.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

// IPv4 ---------------------------------------------------------------------

// The value of one IPv4 part ("0x" hex, "0" octal or decimal), saturated at
// 2^32 + 1 so that any too-large value stays too large; nullopt when the part
// is not a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  // An empty part is not a number, but a bare "0x" is zero, as the second emptiness test below
  // shows. A single "0" stays decimal because the octal branch needs two characters.
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  if (part.empty()) return 0;
  constexpr std::uint64_t kCap = (std::uint64_t{1} << 32) + 1;
  std::uint64_t value = 0;
  for (char ch : part) {
    const auto c = static_cast<unsigned char>(ch);
    unsigned d;
    if (is_ascii_digit(c)) {
      d = c - '0';
    } else if (radix == 16 && is_ascii_hex(c)) {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Refuses 8 and 9 in an octal part, so "08" is not a number.
    if (d >= radix) return std::nullopt;
    value = value * radix + d;
    // Capping in each round keeps the next multiplication far inside 64 bits, however long the
    // part is.
    if (value > kCap) value = kCap;
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  if (input.empty()) return false;
  std::string_view last = input;
  if (last.back() == '.') last.remove_suffix(1);
  const std::size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) last.remove_prefix(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(c));
  return all_digits || parse_ipv4_number(last).has_value();
}

// Accepts one to four parts and writes the address in plain dotted form. One final dot is allowed;
// an empty part elsewhere fails as not being a number.
Result<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    parts.push_back(input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return make_error(describe("invalid IPv4 address (more than four parts)", input));
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto n = parse_ipv4_number(parts[i]);
    if (!n) return make_error(describe("invalid IPv4 address (a part is not a number)", input));
    numbers[i] = *n;
  }
  const std::size_t count = parts.size();
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return make_error(describe("invalid IPv4 address (a part is out of range)", input));
  // The last part fills all the bytes that the earlier parts leave. "127.1" has two parts, so the
  // last may go up to 2^24 - 1, and the sum 127 * 2^24 + 1 is written as 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return make_error(describe("invalid IPv4 address (out of range)", input));
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xff);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// IPv6 ---------------------------------------------------------------------

Result<std::string> parse_ipv6(std::string_view input) {
  const auto fail = [&input](std::string_view why) {
    return make_error(describe("invalid IPv6 address (" + std::string(why) + ")", input));
  };
  // piece is the next slot to fill, and compress is the slot after the "::", if one was seen.
  // Slots that are never written stay zero, which the expansion of "::" relies on.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Gives -1 past the end, so the parser can look ahead without bounds checks and still tell the
  // end from a NUL byte.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  // A leading "::" takes slot 0 as a zero piece, so both piece and compress become 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail("starts with a single colon");
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail("too many pieces");
    // The colon that follows a piece was already consumed below, so a colon here is the second one
    // of "::". It takes up one zero piece at least.
    if (at(p) == ':') {
      if (compress) return fail("more than one \"::\"");
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0, length = 0;
    // Reads at most four digits; a fifth is left in place and ends as an unexpected character.
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
      const auto c = static_cast<unsigned char>(at(p));
      value = value * 16 + (is_ascii_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail("IPv4 part without a number");
      // The digits just read were the start of an IPv4 tail, so they are read again as decimal.
      // The tail fills two pieces, hence piece may be 6 at most.
      p -= length;
      if (piece > 6) return fail("IPv4 part in the wrong place");
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail("bad IPv4 part");
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return fail("bad IPv4 part");
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail("IPv4 part with a leading zero");
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail("IPv4 part out of range");
          ++p;
        }
        // Two numbers share one piece: 192 and 168 give 192 * 256 + 168 = 0xc0a8. piece moves on
        // after the second and the fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail("IPv4 part too short");
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something. "1::" passes because its second colon is
      // still there at this point.
      if (at(p) == -1) return fail("ends with a colon");
    } else if (at(p) != -1) {
      return fail("unexpected character");
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces after "::" to the end, last one first, and zeros take their place. "1::2:3"
    // has 2 and 3 in slots 2 and 3; they go to slots 6 and 7.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail("too few pieces");
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> zeros_at;
  // Starting at 1 leaves a single zero piece written as "0", and the strict comparison below keeps
  // the first of two equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      zeros_at = i;
    }
    i = j;
  }
  std::string out = "[";
  static constexpr char kHexLower[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    if (zeros_at && i == *zeros_at) {
      // The piece before the run has already written its colon, so one more completes the "::"; at
      // the start of the address both are needed.
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 15;
      // Skips leading zeros but writes the last digit in any case, so that a zero piece gives "0".
      if (d != 0 || started || shift == 0) {
        out.push_back(kHexLower[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// Domains ------------------------------------------------------------------

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_iequals(label.substr(0, 4), "xn--");
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The first four are the deviation characters of UTS 46; the ranges cover blocks with
// right-to-left scripts. idna_label uses this to rule out its transitional retry.
bool is_deviation_or_rtl(char32_t c) {
  return c == 0x00df || c == 0x03c2 || c == 0x200c || c == 0x200d || (c >= 0x0590 && c <= 0x08ff) ||
         (c >= 0xfb1d && c <= 0xfdff) || (c >= 0xfe70 && c <= 0xfeff) || (c >= 0x10800 && c <= 0x10fff) ||
         (c >= 0x1e800 && c <= 0x1efff);
}

// Sets result on success alone and frees the library's buffer on every path. The text goes in as a
// C string, so it must not contain NUL; domain_to_ascii refuses that beforehand.
int lookup(const std::string& in, int flags, std::string& result) {
  uint8_t* out = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(in.c_str()), &out, flags);
  if (rc == IDN2_OK && out != nullptr) result.assign(reinterpret_cast<const char*>(out));
  if (out != nullptr) idn2_free(out);
  return rc;
}

// UTS 46 processing of one label through libidn2 (mapping, normalisation,
// validity and Punycode). The result is lower-case ASCII.
//
// libidn2 checks labels against IDNA2008, which disallows symbols (such as
// U+2603 SNOWMAN or emoji) and has context rules that UTS 46 processing does
// not have. For such a label the transitional mode gives the UTS 46 mapping
// without those checks; it is used when the label has no deviation character
// (where the two modes differ) and no right-to-left character (whose bidi
// rules the transitional mode does not check).
Result<std::string> idna_label(std::string_view label, std::string_view domain) {
  const std::string in(label);
  std::string result;
  int rc = lookup(in, IDN2_NONTRANSITIONAL, result);
  if (rc == IDN2_DISALLOWED || rc == IDN2_CONTEXTO || rc == IDN2_CONTEXTO_NO_RULE) {
    bool eligible = true;
    // The transitional mode would turn "ß" into "ss" and so name another domain, which is why one
    // such character rules out the retry.
    for (char32_t c : utf8_to_u32(in)) eligible = eligible && !is_deviation_or_rtl(c);
    if (eligible) {
      const int rc2 = lookup(in, IDN2_TRANSITIONAL, result);
      // If the retry fails too, rc keeps the first code, and the error message reports that one.
      if (rc2 == IDN2_OK) rc = IDN2_OK;
    }
  }
  if (rc != IDN2_OK)
    return make_error(describe(std::string("invalid international domain name (") + idn2_strerror(rc) + ")", domain));
  for (char& c : result) c = ascii_lower(c);
  return result;
}

// Checks an "xn--" label of a domain that needs IDNA processing: its Punycode
// must decode to a non-empty, not purely ASCII label that is already in its
// mapped, normalised and valid form.
Status check_alabel(std::string_view lower_label, std::string_view domain) {
  std::u32string decoded;
  if (!punycode_decode(lower_label.substr(4), decoded) || decoded.empty())
    return make_error(describe("invalid international domain name (bad Punycode label)", domain));
  bool all_ascii = true;
  for (char32_t c : decoded) all_ascii = all_ascii && c < 0x80;
  if (all_ascii) return make_error(describe("invalid international domain name (Punycode label of ASCII only)", domain));
  std::string utf8;
  for (char32_t c : decoded) append_utf8(utf8, c);
  if (starts_with_xn(utf8)) return make_error(describe("invalid international domain name (nested \"xn--\")", domain));
  // Encodes the decoded label again and compares. "xn--bcher-kva" decodes to "bücher" and comes
  // back the same; a label that hides an upper-case "Ü" comes back changed and is refused.
  // lower_label must already be in lower case for this.
  auto again = idna_label(utf8, domain);
  if (!again) return again.error();
  if (*again != lower_label)
    return make_error(describe("invalid international domain name (Punycode label not in canonical form)", domain));
  return {};
}

// Length of a label separator (".", U+3002, U+FF0E, U+FF61) at s[i], or 0.
std::size_t separator_at(std::string_view s, std::size_t i) {
  if (s[i] == '.') return 1;
  // The other separators take three bytes in UTF-8, so all three must lie inside the text.
  if (i + 2 < s.size()) {
    const std::string_view three = s.substr(i, 3);
    if (three == "\xE3\x80\x82" || three == "\xEF\xBC\x8E" || three == "\xEF\xBD\xA1") return 3;
  }
  return 0;
}

}  // namespace

// Turns a percent-decoded, well-formed UTF-8 domain into lower-case ASCII. Purely ASCII text takes
// a short path, other text is converted label by label, and both end in the same final checks.
Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  result.reserve(domain.size());
  if (is_ascii(domain)) {
    // An ASCII domain is only lower-cased; its "xn--" labels are kept as
    // they are.
    for (char c : domain) result.push_back(ascii_lower(c));
  } else {
    // Mapping leaves these ASCII code points as they are, so they can be
    // rejected first (this also keeps NUL away from libidn2's C strings).
    for (char c : domain)
      if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
        return make_error(describe("invalid domain character", domain));
    std::size_t start = 0;
    for (std::size_t i = 0;; ++i) {
      // The end of the text counts as a separator, so the last label goes through the same code.
      // Empty labels add nothing, but their dots are kept.
      const std::size_t sep = i < domain.size() ? separator_at(domain, i) : 1;
      if (sep == 0) continue;
      const std::string_view label = domain.substr(start, i - start);
      if (is_ascii(label)) {
        std::string lower;
        for (char c : label) lower.push_back(ascii_lower(c));
        if (starts_with_xn(lower)) {
          auto ok = check_alabel(lower, domain);
          if (!ok) return ok.error();
        }
        result += lower;
      } else {
        auto converted = idna_label(label, domain);
        if (!converted) return converted.error();
        result += *converted;
      }
      if (i >= domain.size()) break;
      result.push_back('.');
      // Together with the loop's own step this skips the whole separator. In "a。b" it starts at 1
      // and is three bytes long, so i becomes 3 and the next label starts at 4.
      i += sep - 1;
      start = i + 1;
    }
  }
  if (result.empty()) return make_error(describe("invalid domain (empty after IDNA processing)", domain));
  // Needed after both branches: the ASCII one has not been checked yet, and mapping can produce
  // ASCII characters that the input did not contain.
  for (char c : result)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return make_error(describe("invalid domain character", domain));
  return result;
}

// Chooses the host form. A leading bracket means IPv6 even for an opaque host; other opaque hosts
// are only checked and escaped, while the rest are decoded, converted and then tested for IPv4.
Result<ParsedHost> parse_host_record(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return make_error(describe("unclosed IPv6 address", input));
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return v6.error();
    return ParsedHost{HostKind::Ipv6, std::move(*v6)};
  }
  if (is_opaque) {
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
        return make_error(describe("invalid host character", input));
      // An opaque host is neither decoded nor lower-cased; control characters and bytes above 127
      // are escaped. Unlike a domain it may be empty, which gives the kind Empty.
      append_encoded(out, static_cast<unsigned char>(c), EncodeSet::C0Control);
    }
    const HostKind kind = out.empty() ? HostKind::Empty : HostKind::Opaque;
    return ParsedHost{kind, std::move(out)};
  }
  if (input.empty()) return make_error("empty host");
  // Percent-decoded and made well-formed UTF-8; copied only when that changes it.
  std::string decoded;
  // A view of either input or decoded, so it must be set again whenever decoded gets new content,
  // as both branches below do.
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  if (!is_valid_utf8(domain)) {
    decoded = to_valid_utf8(domain);
    domain = decoded;
  }
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii.error();
  // The test runs on the converted text, so escaped digits count too: "%31%32%37.1" becomes
  // "127.1" and then 127.0.0.1. A failure of parse_ipv4 is final and the host is not tried as a
  // domain.
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return v4.error();
    return ParsedHost{HostKind::Ipv4, std::move(*v4)};
  }
  return ParsedHost{HostKind::Domain, std::move(*ascii)};
}

}  // namespace detail

// Returns the text alone and drops the kind, so callers see an IPv6 address by its brackets, which
// parse_ipv6 includes.
Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  auto host = detail::parse_host_record(input, is_opaque);
  if (!host) return host.error();
  return std::move(host->text);
}

}  // namespace host::url
