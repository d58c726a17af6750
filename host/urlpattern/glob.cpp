// Globs over whole labels: "*" any run, "?" one character, "[...]" classes
// with ranges and "!" negation, "\" escapes, everything else literal.
#include "host/urlpattern/glob.h"

#include <utility>
#include <vector>

#include "host/urlpattern/internal.h"

namespace host::urlpattern {

// Compiles a glob into a token list and matches labels against it. Compilation also sorts globs
// into three kinds, so that a glob of stars alone or of plain text is decided without walking
// tokens. The rest go through a scan that remembers the latest star and returns to it on a
// mismatch. The compiled state is shared and constant once built, so matching keeps its progress
// in local variables.
struct Glob::Impl {
  enum class Kind { Everything, Literal, General };
  struct Token {
    enum class Type { Literal, One, Star, Class };
    Type type = Type::Literal;
    char32_t ch = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };

  std::string text;
  Kind kind = Kind::General;
  std::string literal;  // Kind::Literal: the text to compare with
  std::vector<Token> tokens;
};

namespace {

using Token = Glob::Impl::Token;

// Copying a Decoder saves a position, which compile() uses to look two characters ahead. next()
// and peek() expect done() to be false.
struct Decoder {
  std::string_view s;
  std::size_t pos = 0;
  bool done() const { return pos >= s.size(); }
  char32_t next() {
    char32_t cp = 0;
    pos += detail::decode_utf8(s, pos, cp);
    return cp;
  }
  char32_t peek() const {
    char32_t cp = 0;
    detail::decode_utf8(s, pos, cp);
    return cp;
  }
};

bool token_matches(const Token& t, char32_t c) {
  switch (t.type) {
    case Token::Type::Literal:
      return t.ch == c;
    case Token::Type::One:
      return true;
    // A character in no range gives in == false, so "[!a-c]" accepts "d" (false != true) and
    // rejects "b".
    case Token::Type::Class: {
      bool in = false;
      for (const auto& [first, last] : t.ranges) {
        if (c >= first && c <= last) {
          in = true;
          break;
        }
      }
      return in != t.negated;
    }
    case Token::Type::Star:
      break;
  }
  return false;
}

Error glob_error(std::string_view text, const std::string& why) {
  return Error("invalid glob \"" + std::string(text) + "\": " + why);
}

}  // namespace

Result<Glob> Glob::compile(std::string_view text) {
  auto impl = std::make_shared<Impl>();
  impl->text = std::string(text);
  // Decoding works on the cleaned copy, so "?" and ranges deal in whole code points; text() still
  // returns the glob as given.
  const std::string input = detail::to_scalar_values(text);
  Decoder d{input};
  bool literal_only = true;
  bool stars_only = true;
  std::string literal;
  while (!d.done()) {
    const char32_t c = d.next();
    Token t;
    if (c == '*') {
      literal_only = false;
      // A run of stars matches the same labels as one star, so "a**b" stores three tokens.
      if (!impl->tokens.empty() && impl->tokens.back().type == Token::Type::Star) continue;
      t.type = Token::Type::Star;
      impl->tokens.push_back(std::move(t));
      continue;
    }
    stars_only = false;
    if (c == '?') {
      literal_only = false;
      t.type = Token::Type::One;
    } else if (c == '[') {
      literal_only = false;
      t.type = Token::Type::Class;
      if (!d.done() && d.peek() == '!') {
        t.negated = true;
        d.next();
      }
      bool closed = false;
      // A "]" right after "[" or "[!" is a member, so "[]a]" holds "]" and "a", and "[]" is
      // reported as unclosed.
      bool first = true;
      while (!d.done()) {
        char32_t lo = d.next();
        if (lo == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        if (lo == '\\') {
          if (d.done()) break;
          lo = d.next();
        }
        char32_t hi = lo;
        // "a-z" is a range; a "-" before the closing "]" is literal.
        if (!d.done() && d.peek() == '-') {
          // The copy looks past the "-" without consuming it. In "[a-]" it finds "]", so d stays
          // put and "-" is read as its own member on the next pass.
          Decoder ahead = d;
          ahead.next();
          if (!ahead.done() && ahead.peek() != ']') {
            d = ahead;
            hi = d.next();
            if (hi == '\\') {
              // Leaving the loop here keeps closed false, so a class cut off after a backslash is
              // reported as unclosed.
              if (d.done()) break;
              hi = d.next();
            }
            if (hi < lo) return glob_error(text, "range out of order in \"[...]\"");
          }
        }
        t.ranges.emplace_back(lo, hi);
      }
      if (!closed) return glob_error(text, "unclosed \"[\"");
    } else {
      char32_t ch = c;
      if (c == '\\') {
        if (d.done()) return glob_error(text, "it ends with a lone \"\\\"");
        ch = d.next();
      }
      t.type = Token::Type::Literal;
      t.ch = ch;
      detail::append_utf8(literal, ch);
    }
    impl->tokens.push_back(std::move(t));
  }
  // The token check keeps the empty glob out of this branch; it becomes an empty literal that
  // matches only the empty label.
  if (stars_only && !impl->tokens.empty()) {
    impl->kind = Impl::Kind::Everything;
  } else if (literal_only) {
    impl->kind = Impl::Kind::Literal;
    impl->literal = std::move(literal);
  }
  return Glob(std::shared_ptr<const Impl>(std::move(impl)));
}

bool Glob::matches(std::string_view label) const {
  switch (impl_->kind) {
    case Impl::Kind::Everything:
      return true;
    case Impl::Kind::Literal:
      return label == impl_->literal;
    case Impl::Kind::General:
      break;
  }
  const auto& tokens = impl_->tokens;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t t = 0;
  std::size_t s = 0;
  // Token and label position of the latest star. Going back to that star alone is enough, because
  // an earlier star taking more text could not open up a match that the later one misses.
  std::size_t star_t = kNone;
  std::size_t star_s = 0;
  while (s < label.size()) {
    char32_t c = 0;
    const std::size_t len = detail::decode_utf8(label, s, c);
    if (t < tokens.size() && tokens[t].type == Token::Type::Star) {
      star_t = t++;
      star_s = s;
      continue;
    }
    if (t < tokens.size() && token_matches(tokens[t], c)) {
      ++t;
      s += len;
      continue;
    }
    // For "*ab" on "aab", "a" matches, "b" fails on the second "a", so the star takes one
    // character and the scan restarts at offset 1, where "ab" fits.
    if (star_t == kNone) return false;
    // Let the last "*" take one more character and retry from there.
    t = star_t + 1;
    char32_t skipped = 0;
    star_s += detail::decode_utf8(label, star_s, skipped);
    s = star_s;
  }
  while (t < tokens.size() && tokens[t].type == Token::Type::Star) ++t;
  // The label is used up; tokens left over other than trailing stars still need a character.
  return t == tokens.size();
}

const std::string& Glob::text() const { return impl_->text; }

}  // namespace host::urlpattern
