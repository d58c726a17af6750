// Helpers shared by the files of the URL module; not part of its API.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "host/url/url.h"

namespace host::url::detail {

inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(unsigned char c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool ascii_iequals(std::string_view a, std::string_view b);

// One bit per EncodeSet for each ASCII byte.
extern const std::array<std::uint8_t, 128> kEncodeSets;
// Whether `c` is in percent-encode set `set` (bytes 0x80 and above always are).
inline bool in_encode_set(unsigned char c, EncodeSet set) {
  return c >= 0x80 || (kEncodeSets[c] & (1u << static_cast<unsigned>(set))) != 0;
}
// Appends `c`, percent-encoded when it is in `set`.
void append_encoded(std::string& out, unsigned char c, EncodeSet set);

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);
// Replaces every ill-formed UTF-8 sequence with U+FFFD (one per maximal
// subpart, as a browser's UTF-8 decoder does).
std::string to_valid_utf8(std::string_view s);
// Decodes well-formed UTF-8 into code points.
std::u32string utf8_to_u32(std::string_view s);
void append_utf8(std::string& out, char32_t cp);

// Punycode (RFC 3492) of a label's code points; nothing on overflow or bad input.
bool punycode_encode(std::u32string_view input, std::string& out);
bool punycode_decode(std::string_view input, std::u32string& out);

// Domain to ASCII (UTS 46 ToASCII, non-transitional, CheckHyphens and
// VerifyDnsLength off, CheckBidi and CheckJoiners on) followed by the
// forbidden-domain-code-point check. `domain` must be well-formed UTF-8.
Result<std::string> domain_to_ascii(std::string_view domain);

struct ParsedHost {
  HostKind kind = HostKind::None;
  std::string text;  // serialised
};
Result<ParsedHost> parse_host_record(std::string_view input, bool is_opaque);

// `input` in double quotes, shortened when very long.
std::string quoted(std::string_view input);
// Error text: `what` followed by the quoted input.
std::string describe(std::string_view what, std::string_view input);

}  // namespace host::url::detail
