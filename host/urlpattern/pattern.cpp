// Pattern strings: tokenizer, parser into part lists, and the two generators
// (regular expression and normalized pattern string).
#include <string>
#include <utility>
#include <vector>

#include "host/urlpattern/internal.h"

namespace host::urlpattern::detail {

namespace {

// Turns pattern text into tokens, tokens into a list of parts, and parts back into either a
// regular expression or a normalized pattern string. The tokenizer can stop at malformed input or
// carry on with an invalid-character token; the parser asks for the strict behaviour. Fixed text
// is gathered across tokens and encoded when a group or the end is reached, so parts stay in
// source order. The two generators read the same part list, and the pattern generator adds braces
// where plain output would parse differently.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

class Tokenizer {
 public:
  Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

  // index_ stays at the start of the current token while next_index_ and cp_ read ahead. Each
  // branch must end in an add call or an error, since that is what moves index_ forward.
  Result<std::vector<Token>> run() {
    while (index_ < input_.size()) {
      seek_and_get_next(index_);
      if (cp_ == '*') {
        add_default(TokenType::Asterisk);
        continue;
      }
      if (cp_ == '+' || cp_ == '?') {
        add_default(TokenType::OtherModifier);
        continue;
      }
      if (cp_ == '\\') {
        // The backslash is the last byte, so there is nothing to escape. In lenient mode it
        // becomes an InvalidChar token and the loop ends normally.
        if (index_ + 1 == input_.size()) {
          if (!error(next_index_, index_)) return fail("a pattern must not end with a lone \"\\\"");
          continue;
        }
        // The value leaves out the backslash, but the token's index still points at it.
        const std::size_t escaped_index = next_index_;
        get_next();
        add_with_length(TokenType::EscapedChar, next_index_, escaped_index);
        continue;
      }
      if (cp_ == '{') {
        add_default(TokenType::Open);
        continue;
      }
      if (cp_ == '}') {
        add_default(TokenType::Close);
        continue;
      }
      if (cp_ == ':') {
        std::size_t name_position = next_index_;
        const std::size_t name_start = name_position;
        // For ":id/" the scan starts at offset 1 and stops at "/", giving name_position 3, value
        // "id" and index 0. The first character has its own rule, so the ":" of ":80" does not
        // start a name.
        while (name_position < input_.size()) {
          seek_and_get_next(name_position);
          if (!is_valid_name_code_point(cp_, name_position == name_start)) break;
          name_position = next_index_;
        }
        if (name_position <= name_start) {
          if (!error(name_start, index_)) return fail("a \":\" must be followed by a group name");
          continue;
        }
        add_with_length(TokenType::Name, name_position, name_start);
        continue;
      }
      if (cp_ == '(') {
        if (!regexp_token()) return fail(error_message_);
        continue;
      }
      add_default(TokenType::Char);
    }
    // The empty End token gives parsers a stop mark, so the list is non-empty even for empty
    // input.
    add_with_length(TokenType::End, index_, index_);
    return std::move(tokens_);
  }

 private:
  // Reads a "(regexp)" group. Returns false on an error in strict mode.
  bool regexp_token() {
    // The opening "(" is already counted. Nested groups raise the depth, so only the ")" that
    // brings it to 0 closes the token.
    int depth = 1;
    std::size_t regexp_position = next_index_;
    const std::size_t regexp_start = regexp_position;
    bool failed = false;
    const char* why = "";
    while (regexp_position < input_.size()) {
      seek_and_get_next(regexp_position);
      if (cp_ >= 0x80) {
        why = "a regular expression group may hold only ASCII characters";
        failed = true;
        break;
      }
      if (regexp_position == regexp_start && cp_ == '?') {
        why = "a regular expression group must not start with \"?\"";
        failed = true;
        break;
      }
      if (cp_ == '\\') {
        if (regexp_position + 1 == input_.size()) {
          why = "a regular expression group must not end with a lone \"\\\"";
          failed = true;
          break;
        }
        // The escaped character is consumed with its backslash, so "\)" does not change the depth.
        get_next();
        if (cp_ >= 0x80) {
          why = "a regular expression group may hold only ASCII characters";
          failed = true;
          break;
        }
        regexp_position = next_index_;
        continue;
      }
      if (cp_ == ')') {
        --depth;
        if (depth == 0) {
          regexp_position = next_index_;
          break;
        }
      } else if (cp_ == '(') {
        ++depth;
        if (regexp_position + 1 == input_.size()) {
          why = "unbalanced \"(\" in a regular expression group";
          failed = true;
          break;
        }
        // The "?" after a nested "(" is only peeked at. Restoring next_index_ lets the loop read
        // it again as ordinary content.
        const std::size_t temporary_position = next_index_;
        get_next();
        if (cp_ != '?') {
          why = "a group nested in a regular expression group must start with \"(?\"";
          failed = true;
          break;
        }
        next_index_ = temporary_position;
      }
      regexp_position = next_index_;
    }
    if (failed) {
      error_message_ = why;
      // In lenient mode just the "(" becomes an InvalidChar token, and tokenizing resumes at the
      // character after it.
      return error(regexp_start, index_);
    }
    if (depth != 0) {
      error_message_ = "unbalanced \"(\" in a regular expression group";
      return error(regexp_start, index_);
    }
    // regexp_position is one past the closing ")", which the extra 1 removes: for "(a(?:b))" it is
    // 8 - 1 - 1 = 6, the length of "a(?:b)".
    const std::size_t regexp_length = regexp_position - regexp_start - 1;
    if (regexp_length == 0) {
      error_message_ = "empty regular expression group \"()\"";
      return error(regexp_start, index_);
    }
    add(TokenType::Regexp, regexp_position, regexp_start, regexp_length);
    return true;
  }

  void get_next() {
    next_index_ += decode_utf8(input_, next_index_, cp_);
  }
  void seek_and_get_next(std::size_t index) {
    next_index_ = index;
    get_next();
  }
  // The token records index_ before it advances, so index marks the start of the syntax while
  // value may begin later, as with names and groups.
  void add(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
    tokens_.push_back(Token{type, index_, std::string(input_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_with_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  void add_default(TokenType type) { add_with_length(type, next_index_, index_); }
  // Returns false when the policy is strict (the caller reports the error).
  bool error(std::size_t next_position, std::size_t value_position) {
    if (policy_ == TokenizePolicy::Strict) {
      error_index_ = index_;
      return false;
    }
    add_with_length(TokenType::InvalidChar, next_position, value_position);
    return true;
  }
  Error fail(const std::string& why) const {
    return Error("invalid pattern \"" + std::string(input_) + "\": " + why + " (at offset " +
                 std::to_string(error_index_) + ")");
  }

  std::string_view input_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t cp_ = 0;
  std::size_t error_index_ = 0;
  std::string error_message_;
};

std::string modifier_string(Modifier m) {
  switch (m) {
    case Modifier::ZeroOrMore:
      return "*";
    case Modifier::Optional:
      return "?";
    case Modifier::OneOrMore:
      return "+";
    case Modifier::None:
      break;
  }
  return "";
}

const char kFullWildcardRegexp[] = ".*";

class PatternParser {
 public:
  PatternParser(std::string_view input, const PatternOptions& options, EncodingCallback encode)
      : input_(input), options_(options), encode_(encode), segment_wildcard_(segment_wildcard_regexp(options)) {}

  // Each pass tries a group with an optional one-character prefix, then plain text, then "{...}",
  // then the end. With pathname options "/books/:id" collects "/books" as fixed text, and the last
  // "/" becomes the prefix of "id". That is why the character is consumed before looking for a
  // name.
  Result<std::vector<Part>> run() {
    auto tokens = tokenize(input_, TokenizePolicy::Strict);
    if (!tokens) return tokens.error();
    tokens_ = std::move(tokens.value());
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token != nullptr || regexp_or_wildcard != nullptr) {
        std::string prefix = char_token != nullptr ? char_token->value : std::string();
        // A character other than the configured prefix is ordinary text. With hostname options,
        // whose prefix is empty, the "." in "a.:x" joins the fixed text.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_fixed_ += prefix;
          prefix.clear();
        }
        // Text before the group must become a part first, or the list would lose the source order.
        if (auto s = flush_pending(); !s) return s.error();
        const Token* modifier = try_consume_modifier();
        if (auto s = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !s) return s.error();
        continue;
      }
      const Token* fixed = char_token;
      if (fixed == nullptr) fixed = try_consume(TokenType::EscapedChar);
      if (fixed != nullptr) {
        pending_fixed_ += fixed->value;
        continue;
      }
      if (try_consume(TokenType::Open) != nullptr) {
        // Inside braces the text on either side of the group is taken whole, without the
        // one-character prefix rule. With no group inside, it all lands in prefix and suffix is
        // empty.
        std::string prefix = consume_text();
        name_token = try_consume(TokenType::Name);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        if (try_consume(TokenType::Close) == nullptr) return unexpected("a \"}\"");
        const Token* modifier = try_consume_modifier();
        if (auto s = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier); !s) return s.error();
        continue;
      }
      // Only the End token is acceptable at this point, so a stray "}" or modifier is reported
      // here.
      if (auto s = flush_pending(); !s) return s.error();
      if (try_consume(TokenType::End) == nullptr) return unexpected("the end of the pattern");
    }
    return std::move(parts_);
  }

 private:
  // The returned pointer stays valid because tokens_ is not changed after run() fills it.
  const Token* try_consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  // "*" has its own token type because it is also a wildcard, so a modifier may arrive as either
  // type.
  const Token* try_consume_modifier() {
    const Token* t = try_consume(TokenType::OtherModifier);
    if (t != nullptr) return t;
    return try_consume(TokenType::Asterisk);
  }
  // After a name an asterisk is left for try_consume_modifier(), so ":a*" repeats the group;
  // without a name it is a wildcard.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    if (name_token == nullptr && t == nullptr) t = try_consume(TokenType::Asterisk);
    return t;
  }
  std::string consume_text() {
    std::string result;
    for (;;) {
      const Token* t = try_consume(TokenType::Char);
      if (t == nullptr) t = try_consume(TokenType::EscapedChar);
      if (t == nullptr) break;
      result += t->value;
    }
    return result;
  }
  Error unexpected(const char* wanted) const {
    // The index is clamped to the last token so that the message can name a token even after End
    // was consumed.
    const Token& t = tokens_[index_ < tokens_.size() ? index_ : tokens_.size() - 1];
    std::string got = t.type == TokenType::End ? std::string("the end") : "\"" + t.value + "\"";
    return Error("invalid pattern \"" + std::string(input_) + "\": expected " + wanted + " but found " + got +
                 " (at offset " + std::to_string(t.index) + ")");
  }
  // Encodes the gathered text in one call, so characters from separate tokens reach the callback
  // together. With nothing pending, no part is added and the callback is not run.
  Status flush_pending() {
    if (pending_fixed_.empty()) return {};
    auto encoded = encode_(pending_fixed_);
    if (!encoded) return encoded.error();
    pending_fixed_.clear();
    Part part;
    part.type = PartType::FixedText;
    part.value = std::move(encoded.value());
    part.modifier = Modifier::None;
    parts_.push_back(std::move(part));
    return {};
  }
  Status add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                  const std::string& suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::None;
    if (modifier_token != nullptr) {
      if (modifier_token->value == "?") {
        modifier = Modifier::Optional;
      } else if (modifier_token->value == "*") {
        modifier = Modifier::ZeroOrMore;
      } else if (modifier_token->value == "+") {
        modifier = Modifier::OneOrMore;
      }
    }
    // Braces with neither group nor modifier have no effect of their own, so the text of "{a}b"
    // merges into one fixed part "ab".
    if (name_token == nullptr && regexp_or_wildcard == nullptr && modifier == Modifier::None) {
      pending_fixed_ += prefix;
      return {};
    }
    if (auto s = flush_pending(); !s) return s;
    // Text in braces with a modifier, such as "{ab}?", needs its own part so that the modifier
    // covers just that text. Empty braces add nothing.
    if (name_token == nullptr && regexp_or_wildcard == nullptr) {
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return encoded.error();
      Part part;
      part.type = PartType::FixedText;
      part.value = std::move(encoded.value());
      part.modifier = modifier;
      parts_.push_back(std::move(part));
      return {};
    }
    std::string regexp_value;
    if (regexp_or_wildcard == nullptr) {
      regexp_value = segment_wildcard_;
    } else if (regexp_or_wildcard->type == TokenType::Asterisk) {
      regexp_value = kFullWildcardRegexp;
    } else {
      regexp_value = regexp_or_wildcard->value;
    }
    // Types are chosen by comparing the expression text, so a hand-written "(.*)" becomes the same
    // kind of part as "*". The value is cleared because the generators rebuild it from the type.
    PartType type = PartType::Regexp;
    if (regexp_value == segment_wildcard_) {
      type = PartType::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == kFullWildcardRegexp) {
      type = PartType::FullWildcard;
      regexp_value.clear();
    }
    std::string name;
    if (name_token != nullptr) {
      name = name_token->value;
    } else if (regexp_or_wildcard != nullptr) {
      // Only unnamed groups use up a number: "/(a)/:x/(b)" names its groups "0", "x" and "1".
      name = std::to_string(next_numeric_name_++);
    }
    // Fixed parts have an empty name, which a group never has here, so only real groups can clash.
    for (const Part& p : parts_) {
      if (p.name == name) {
        return Error("invalid pattern \"" + std::string(input_) + "\": the group name \"" + name +
                     "\" is used twice");
      }
    }
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return encoded_prefix.error();
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return encoded_suffix.error();
    Part part;
    part.type = type;
    part.value = std::move(regexp_value);
    part.modifier = modifier;
    part.name = std::move(name);
    part.prefix = std::move(encoded_prefix.value());
    part.suffix = std::move(encoded_suffix.value());
    parts_.push_back(std::move(part));
    return {};
  }

  std::string_view input_;
  // Held by reference, so the options must outlive the parser; parse_pattern_string() satisfies
  // this by running it within one call.
  const PatternOptions& options_;
  EncodingCallback encode_;
  std::string segment_wildcard_;
  std::vector<Token> tokens_;
  std::vector<Part> parts_;
  std::string pending_fixed_;
  std::size_t index_ = 0;
  unsigned next_numeric_name_ = 0;
};

char32_t first_code_point(std::string_view s) {
  // The value for empty text lies above the largest Unicode code point, 0x10FFFF, so it cannot be
  // confused with a real character.
  if (s.empty()) return 0xFFFFFFFF;
  char32_t cp = 0;
  decode_utf8(s, 0, cp);
  return cp;
}

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

PatternOptions default_options() { return PatternOptions{"", "", false}; }
PatternOptions hostname_options() { return PatternOptions{".", "", false}; }
PatternOptions pathname_options() { return PatternOptions{"/", "/", false}; }

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const PatternOptions& options,
                                               EncodingCallback encode) {
  return PatternParser(input, options, encode).run();
}

// Matches one or more characters other than the delimiter, as few as possible: "[^\/]+?" for
// pathnames and "[^\.]+?" for hostnames. An empty delimiter gives "[^]+?", which excludes nothing.
// The parser compares against this exact text, so both must come from here.
std::string segment_wildcard_regexp(const PatternOptions& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

std::string escape_regexp_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    switch (c) {
      case '.':
      case '+':
      case '*':
      case '?':
      case '^':
      case '$':
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
      case '|':
      case '/':
      case '\\':
        result.push_back('\\');
        break;
      default:
        break;
    }
    result.push_back(c);
  }
  return result;
}

// Escapes the characters that the tokenizer treats as syntax, so fixed text reads back as text.
// "/" and "." need no backslash here, unlike in escape_regexp_string().
std::string escape_pattern_string(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    switch (c) {
      case '+':
      case '*':
      case '?':
      case ':':
      case '{':
      case '}':
      case '(':
      case ')':
      case '\\':
        result.push_back('\\');
        break;
      default:
        break;
    }
    result.push_back(c);
  }
  return result;
}

// Each group part adds exactly one capturing group, apart from those inside its own expression,
// and one name in the same order. All helper groups are "(?:...)" so that the numbering is not
// shifted. With pathname options "/books/:id?" becomes "^\/books(?:\/([^\/]+?))?$".
std::pair<std::string, std::vector<std::string>> generate_regexp(const std::vector<Part>& parts,
                                                                 const PatternOptions& options) {
  std::string result = "^";
  std::vector<std::string> names;
  for (const Part& part : parts) {
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_regexp_string(part.value);
      } else {
        result += "(?:" + escape_regexp_string(part.value) + ")" + modifier_string(part.modifier);
      }
      continue;
    }
    names.push_back(part.name);
    std::string regexp_value = part.value;
    if (part.type == PartType::SegmentWildcard) {
      regexp_value = segment_wildcard_regexp(options);
    } else if (part.type == PartType::FullWildcard) {
      regexp_value = kFullWildcardRegexp;
    }
    if (part.prefix.empty() && part.suffix.empty()) {
      // For repeating modifiers the capture goes around the repetition; otherwise it would hold
      // only the last round.
      if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
        result += "(" + regexp_value + ")" + modifier_string(part.modifier);
      } else {
        result += "((?:" + regexp_value + ")" + modifier_string(part.modifier) + ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
      result += "(?:" + prefix + "(" + regexp_value + ")" + suffix + ")" + modifier_string(part.modifier);
      continue;
    }
    // The first value stands alone and further ones follow suffix plus prefix, so the capture
    // spans all of them without the outer prefix and suffix. For "/:x+" on "/a/b" it holds "a/b".
    // The form matches at least once, so ZeroOrMore adds a "?" around the whole.
    result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix + "(?:" + regexp_value + "))*)" +
              suffix + ")";
    if (part.modifier == Modifier::ZeroOrMore) result += "?";
  }
  result += "$";
  return {std::move(result), std::move(names)};
}

// Writes the shortest familiar form of each part and adds braces or a backslash where the
// neighbours would change how it is read. The output is normalized and need not equal the source
// text.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}" + modifier_string(part.modifier);
      continue;
    }
    // Names starting with a digit come from automatic numbering and are left out of the output, as
    // parsing numbers unnamed groups again.
    const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name[0]);
    // A suffix can only be written inside braces, and so can a prefix other than the one the
    // options allow without them.
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare name would absorb what follows: "{:a}b" without braces reads as the name "ab", and
    // "{:a}(b)" as the name "a" with its own expression.
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard && part.modifier == Modifier::None &&
        next != nullptr && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        needs_grouping = is_valid_name_code_point(first_code_point(next->value), false);
      } else {
        needs_grouping = !next->name.empty() && is_ascii_digit(next->name[0]);
      }
    }
    // With pathname options "/{:a}" has a fixed "/" and a group without prefix. Dropping the
    // braces would turn that "/" into the group's prefix, which changes what a modifier covers.
    if (!needs_grouping && part.prefix.empty() && previous != nullptr && previous->type == PartType::FixedText &&
        !options.prefix.empty() && !previous->value.empty() && previous->value.back() == options.prefix[0]) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::Regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::FullWildcard) {
      // A bare "*" directly after an unmodified group would be read as that group's modifier, so
      // "(.*)" is written there. After a custom name it is needed as well, since ":a*" means
      // repetition.
      if (!custom_name && (previous == nullptr || previous->type == PartType::FixedText ||
                           previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += std::string("(") + kFullWildcardRegexp + ")";
      }
    }
    // In "{:a\b}" the backslash ends the name before the suffix "b"; without it the name would be
    // "ab".
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    // The modifier follows the closing brace so that it applies to prefix, group and suffix
    // together.
    result += modifier_string(part.modifier);
  }
  return result;
}

}  // namespace host::urlpattern::detail
