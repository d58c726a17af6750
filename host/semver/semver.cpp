/*
 * Turns version text into a Version, writes it back as text and puts versions in order.
 * Version::parse runs a single-use Parser that walks the text once from left to right; its steps
 * share one position, and each either moves past what it accepted or returns the error that ends
 * the parse. The three numbers come first, then an optional '-' list and an optional '+' list.
 * Comparison needs only the parsed fields: the numbers decide first, then the two identifier
 * lists, which share the same comparison helpers.
 */
#include "host/semver/semver.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace host::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The empty check is needed because all_of is true for an empty range.
bool is_numeric(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), is_digit);
}

// A character as it appears in an error text: printable ASCII quoted, the
// rest as a byte value.
std::string describe(char c) {
  // Where char is signed, a byte such as 0xC3 is negative and would give a wrong index into the
  // hex digits below.
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x21 && byte < 0x7f) return std::string("'") + c + "'";
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "byte 0x";
  out += hex[byte >> 4];
  out += hex[byte & 0xf];
  return out;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<Version> run() {
    if (text_.empty()) return Error("empty string, expected a semantic version");
    Version v;
    // Each step returns nullopt on success, so a set optional means failure and the half-filled v
    // is dropped.
    if (auto e = number(v.major, "major")) return *e;
    if (auto e = dot("major")) return *e;
    if (auto e = number(v.minor, "minor")) return *e;
    if (auto e = dot("minor")) return *e;
    if (auto e = number(v.patch, "patch")) return *e;
    // Only the first hyphen is a separator; later ones belong to identifiers, so "1.0.0-a-b" has
    // the single pre-release identifier "a-b".
    if (pos_ < text_.size() && text_[pos_] == '-') {
      ++pos_;
      if (auto e = identifiers(v.pre, "pre-release", true)) return *e;
    }
    if (pos_ < text_.size() && text_[pos_] == '+') {
      ++pos_;
      if (auto e = identifiers(v.build, "build metadata", false)) return *e;
    }
    if (pos_ < text_.size())
      return Error("unexpected character " + describe(text_[pos_]) + " at offset " + std::to_string(pos_) +
                   " after patch version number");
    return v;
  }

 private:
  std::optional<Error> unexpected(const std::string& what) const {
    if (pos_ >= text_.size()) return Error("unexpected end of input while parsing " + what);
    return Error("unexpected character " + describe(text_[pos_]) + " at offset " + std::to_string(pos_) +
                 " while parsing " + what);
  }

  std::optional<Error> number(std::uint64_t& out, const char* part) {
    const std::string what = std::string(part) + " version number";
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tests before multiplying, so value never wraps. With value 1844674407370955161 a digit 5
      // still fits, while for 6 the limit drops to 1844674407370955160 and the number is refused.
      if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
        return Error(what + " is too large (the largest is 18446744073709551615)");
      value = value * 10 + digit;
      ++pos_;
    }
    if (pos_ == start) return unexpected(what);
    // A lone "0" is fine, "01" is not. The output is written only after this check.
    if (pos_ - start > 1 && text_[start] == '0') return Error("invalid leading zero in " + what);
    out = value;
    return std::nullopt;
  }

  std::optional<Error> dot(const char* after) {
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      return std::nullopt;
    }
    if (pos_ >= text_.size())
      return Error(std::string("unexpected end of input after ") + after +
                   " version number, expected '.' (a version has three numbers: MAJOR.MINOR.PATCH)");
    return Error("unexpected character " + describe(text_[pos_]) + " at offset " + std::to_string(pos_) + " after " +
                 after + " version number, expected '.'");
  }

  // Dot-separated identifiers up to '+' or the end. Numeric identifiers of a
  // pre-release part may not have leading zeros; build metadata may.
  std::optional<Error> identifiers(std::vector<std::string>& out, const char* part, bool pre) {
    const std::string what = std::string(part) + " identifier";
    for (;;) {
      const std::size_t start = pos_;
      while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
      if (pos_ == start) {
        if (pos_ >= text_.size()) return Error("unexpected end of input while parsing " + what);
        const char c = text_[pos_];
        // Reached for "1.0.0-a..b" and "1.0.0-+b". A trailing dot, as in "1.0.0-a.", ends in the
        // end-of-input error above instead.
        if (c == '.' || c == '+') return Error("empty identifier segment in " + std::string(part));
        return unexpected(what);
      }
      std::string_view id = text_.substr(start, pos_ - start);
      // Refuses "01" but lets "0" and "01a" through, the latter because it is not all digits.
      if (pre && id.size() > 1 && id[0] == '0' && is_numeric(id))
        return Error("invalid leading zero in numeric pre-release identifier \"" + std::string(id) + "\"");
      out.emplace_back(id);
      if (pos_ < text_.size() && text_[pos_] == '.') {
        ++pos_;
        continue;
      }
      // The '+' is left unread for run(), which starts the build list there. Within build metadata
      // a second '+' is an error.
      if (pos_ >= text_.size() || (pre && text_[pos_] == '+')) return std::nullopt;
      return unexpected(what);
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Arbitrarily long digit strings, compared by value without overflow.
  auto strip = [](std::string_view s) {
    // A text of zeros alone becomes empty and so sorts below every other value.
    const auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : s.substr(first);
  };
  const std::string_view va = strip(a);
  const std::string_view vb = strip(b);
  // Without leading zeros the longer number is the larger: "10" beats "9". At equal length, text
  // order is numeric order.
  if (auto c = va.size() <=> vb.size(); c != 0) return c;
  if (auto c = va.compare(vb) <=> 0; c != 0) return c;
  // Equal values written differently ("7" and "007", build metadata only):
  // fewer leading zeros first, so that only equal texts compare equal.
  return a.size() <=> b.size();
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = is_numeric(a);
  const bool nb = is_numeric(b);
  if (na && nb) return compare_numeric(a, b);
  // An all-digit identifier sorts below one with letters or hyphens, so "1.0.0-1" comes before
  // "1.0.0-alpha".
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  // When all shared positions are equal the shorter list is lower: "alpha" comes before "alpha.1".
  return a.size() <=> b.size();
}

void append_joined(std::string& out, char lead, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  out += lead;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out += '.';
    out += ids[i];
  }
}

}  // namespace

Result<Version> Version::parse(std::string_view text) { return Parser(text).run(); }

// Gives back exactly the text that parse accepted, since leading zeros in the numbers are refused
// and identifiers are kept as written.
std::string Version::to_string() const {
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  append_joined(out, '-', pre);
  append_joined(out, '+', build);
  return out;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // A pre-release sorts below the release of the same numbers.
  if (pre.empty() != other.pre.empty()) return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_lists(pre, other.pre); c != 0) return c;
  // Build metadata does not make a version newer; it only breaks the last tie
  // so that two versions compare equal exactly when they are written alike.
  return compare_lists(build, other.build);
}

// A hand-written <=> does not supply ==, so both must agree. Comparing the identifier texts does:
// build "7" and "007" differ in both.
bool Version::operator==(const Version& other) const {
  return major == other.major && minor == other.minor && patch == other.patch && pre == other.pre &&
         build == other.build;
}

}  // namespace host::semver
