// Percent-encoding, UTF-8 and Punycode helpers of the URL module.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/url/url.h"
#include "host/url/url_internal.h"

namespace host::url {
namespace detail {
namespace {

// One bit per encode set for each ASCII byte; bytes 0x80 and above are in
// every set.
constexpr unsigned bit(EncodeSet s) { return 1u << static_cast<unsigned>(s); }

// Builds the lookup table: entry c has a bit for each set in which the ASCII byte c must be
// escaped. A character is added to a whole group of sets at once, so moving it to another group
// changes the output of every set in that group.
constexpr std::array<std::uint8_t, 128> make_sets() {
  std::array<std::uint8_t, 128> t{};
  auto add = [&t](EncodeSet s, std::string_view chars) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= static_cast<std::uint8_t>(bit(s));
  };
  // Each set contains the one before it in this order; the special-query set
  // branches off the query set.
  for (unsigned c = 0; c < 0x20; ++c) t[c] = 0xff;
  t[0x7f] = 0xff;
  const EncodeSet above_fragment[] = {EncodeSet::Fragment, EncodeSet::Query, EncodeSet::SpecialQuery,
                                      EncodeSet::Path, EncodeSet::Userinfo, EncodeSet::Component,
                                      EncodeSet::FormUrlencoded};
  for (EncodeSet s : above_fragment) add(s, " \"<>");
  // The backtick is escaped in a fragment but not in a query, so it goes into this one set here
  // and returns with the path group below.
  add(EncodeSet::Fragment, "`");
  const EncodeSet above_query[] = {EncodeSet::Query, EncodeSet::SpecialQuery, EncodeSet::Path,
                                   EncodeSet::Userinfo, EncodeSet::Component, EncodeSet::FormUrlencoded};
  for (EncodeSet s : above_query) add(s, "#");
  add(EncodeSet::SpecialQuery, "'");
  const EncodeSet above_path[] = {EncodeSet::Path, EncodeSet::Userinfo, EncodeSet::Component,
                                  EncodeSet::FormUrlencoded};
  for (EncodeSet s : above_path) add(s, "?^`{}");
  const EncodeSet above_userinfo[] = {EncodeSet::Userinfo, EncodeSet::Component, EncodeSet::FormUrlencoded};
  for (EncodeSet s : above_userinfo) add(s, "/:;=@[\\]|");
  // "%" enters with the component and form sets. The other sets leave it alone, so text that
  // already holds escapes is not escaped a second time by them.
  add(EncodeSet::Component, "$%&+,");
  add(EncodeSet::FormUrlencoded, "$%&+,!'()~");
  return t;
}

// A table entry has 8 bits. A set numbered 8 or above would lose its bit in the cast inside
// make_sets.
static_assert(static_cast<unsigned>(EncodeSet::FormUrlencoded) < 8);

constexpr char kHex[] = "0123456789ABCDEF";

// Digits are tested before 0x20 is set, since setting it first would turn the control byte 0x10
// into '0'. The result is -1 for a byte that is not a hex digit.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<unsigned char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// The initialiser is a constant expression, so the table is ready before any dynamic
// initialisation that might encode text.
const std::array<std::uint8_t, 128> kEncodeSets = make_sets();

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (in_encode_set(c, set)) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// UTF-8 ------------------------------------------------------------------

namespace {

// Length of the well-formed sequence at s[i], or 0 with `consumed` set to the
// length of the maximal ill-formed subpart (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& consumed) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need;
  // Bounds for the next continuation byte. The second byte has narrower ones after E0 and F0 (no
  // overlong forms), after ED (no surrogates) and after F4 (nothing above U+10FFFF).
  unsigned char lo = 0x80, hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    consumed = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) break;
    lo = 0x80;
    hi = 0xbf;
  }
  if (k == need + 1) return need + 1;
  // k counts the lead byte and the continuation bytes accepted so far. E2 82 41 gives 2, so the
  // caller goes on at 41 and the "A" survives.
  consumed = k;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Copies well-formed sequences and puts one U+FFFD in place of each ill-formed subpart. It moves
// on by at least one byte each round, so it ends on any input.
std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence(s, i, bad);
    if (n != 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

// Expects well-formed UTF-8: the lead byte alone decides the length and continuation bytes are not
// checked. E2 98 83 becomes 2, 0x18 and 3, joined six bits at a time to U+2603. The bound on i + k
// only prevents reading past the end.
std::u32string utf8_to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    char32_t cp;
    std::size_t n;
    if (b0 < 0x80) {
      cp = b0;
      n = 1;
    } else if (b0 < 0xe0) {
      cp = b0 & 0x1f;
      n = 2;
    } else if (b0 < 0xf0) {
      cp = b0 & 0x0f;
      n = 3;
    } else {
      cp = b0 & 0x07;
      n = 4;
    }
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Does not check cp, so callers must pass neither surrogates nor values above U+10FFFF;
// punycode_decode refuses both.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// Punycode ---------------------------------------------------------------

namespace {

// The parameters that RFC 3492 fixes for Punycode; changing one makes the output unreadable to
// other software.
constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700, kInitialBias = 72,
                        kInitialN = 128;
constexpr std::uint32_t kMaxInt = 0xffffffffu;

// Computes the next bias from the delta just coded. The loop brings delta down to at most 455, so
// the final multiplication cannot overflow.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t numpoints, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / numpoints;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char encode_digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

int decode_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0' + 26;
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  return -1;
}

}  // namespace

// Appends the label without an "xn--" prefix: first the ASCII characters, then a dash if there
// were any, then the coded deltas. "bücher" gives "bcher-kva". On false, out keeps what was
// written so far.
bool punycode_encode(std::u32string_view input, std::string& out) {
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  std::uint32_t basic = 0;
  for (char32_t c : input) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++basic;
    }
  }
  std::uint32_t h = basic;
  if (basic > 0) out.push_back('-');
  const auto total = static_cast<std::uint32_t>(input.size());
  while (h < total) {
    std::uint32_t m = kMaxInt;
    // h < total means that a code point of at least n is still uncoded, so m is found. Code points
    // are handled in rising order.
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    // Tested by division before the multiplication below, which could wrap around.
    if (m - n > (kMaxInt - delta) / (h + 1)) return false;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n) {
        if (++delta == 0) return false;
      }
      if (c == n) {
        // Writes delta as a variable-length number, lowest digit first. For the "ü" of "bücher"
        // delta is 124 * 6 + 1 = 745: digit 10 "k" leaves 21, digit 21 "v" leaves 0, and "a" ends
        // the number.
        std::uint32_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
          if (q < t) break;
          out.push_back(encode_digit(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        out.push_back(encode_digit(q));
        bias = adapt(delta, h + 1, h == basic);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return true;
}

// Reverses punycode_encode for a label without its "xn--". out must be empty at the start, because
// insert positions count from its beginning; after false its content is partial.
bool punycode_decode(std::string_view input, std::u32string& out) {
  std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  // The last dash is the separator, as earlier ones belong to the ASCII part. Without a dash there
  // is no ASCII part.
  const std::size_t last_dash = input.rfind('-');
  std::size_t pos = 0;
  if (last_dash != std::string_view::npos) {
    for (std::size_t k = 0; k < last_dash; ++k) {
      const auto c = static_cast<unsigned char>(input[k]);
      if (c >= 0x80) return false;
      out.push_back(c);
    }
    pos = last_dash + 1;
  }
  while (pos < input.size()) {
    const std::uint32_t oldi = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      // The input ended inside a number, before a digit below its threshold closed it.
      if (pos >= input.size()) return false;
      const int digit = decode_digit(static_cast<unsigned char>(input[pos++]));
      if (digit < 0) return false;
      const auto d = static_cast<std::uint32_t>(digit);
      if (d > (kMaxInt - i) / w) return false;
      i += d * w;
      const std::uint32_t t = k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (d < t) break;
      if (w > kMaxInt / (kBase - t)) return false;
      w *= kBase - t;
    }
    const auto len = static_cast<std::uint32_t>(out.size() + 1);
    // After an insertion i is at least 1, so oldi is 0 for the first number alone, which gets the
    // stronger damping.
    bias = adapt(i - oldi, len, oldi == 0);
    if (i / len > kMaxInt - n) return false;
    // i holds both the code point step and the position. For "bcher-kva" it is 745 with len 6: 745
    // / 6 = 124 raises n from 128 to 252 ("ü"), and 745 % 6 = 1 is the place.
    n += i / len;
    i %= len;
    if (n > 0x10ffff || (n >= 0xd800 && n <= 0xdfff)) return false;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return true;
}

std::string quoted(std::string_view input) {
  constexpr std::size_t kMax = 200;
  std::string out = "\"";
  if (input.size() > kMax) {
    // Steps back over continuation bytes so that the cut does not split a character: one of three
    // bytes that starts at 199 is dropped whole.
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(input[cut]) & 0xc0) == 0x80) --cut;
    out.append(input.substr(0, cut));
    out += "...";
  } else {
    out.append(input);
  }
  out += '"';
  return out;
}

std::string describe(std::string_view what, std::string_view input) {
  std::string out(what);
  out += ": ";
  out += quoted(input);
  return out;
}

}  // namespace detail

// Works byte by byte, so a character of several bytes becomes several escapes: "é" gives "%C3%A9".
std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  for (char c : input) detail::append_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

// Decodes once and copies malformed escapes unchanged: "%2541" gives "%41", and "%zz" or a final
// "%4" stays. The result may hold NUL or ill-formed UTF-8, which callers must expect.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '%' && i + 2 < input.size()) {
      const int hi = detail::hex_value(static_cast<unsigned char>(input[i + 1]));
      const int lo = detail::hex_value(static_cast<unsigned char>(input[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace host::url
