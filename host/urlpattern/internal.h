// Internal pieces of the URL pattern module: tokenizer, pattern parser, the
// part-list matcher, canonicalizers and the constructor-string parser. Not part
// of the public API; exposed in a header so that the unit tests can reach the
// building blocks directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/base/result.h"
#include "host/urlpattern/urlpattern.h"

namespace host::urlpattern::detail {

// ---- UTF-8 ------------------------------------------------------------------

// Replaces every invalid UTF-8 sequence (and every encoded surrogate) by U+FFFD,
// the way a string becomes a sequence of Unicode scalar values.
std::string to_scalar_values(std::string_view text);
// Decodes the code point that starts at `pos` of valid UTF-8 text and returns
// its length in bytes (at least 1; a stray byte decodes as U+FFFD).
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& out);
void append_utf8(std::string& out, char32_t cp);

// Identifier code points (ID_Start / ID_Continue plus the extra characters
// that script identifiers allow: "$", "_", ZWNJ and ZWJ).
bool is_id_start(char32_t cp);
bool is_id_continue(char32_t cp);
bool is_valid_name_code_point(char32_t cp, bool first);

// ---- Tokens -------------------------------------------------------------------

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };
struct Token {
  TokenType type = TokenType::InvalidChar;
  std::size_t index = 0;  // byte offset of the token in the input
  std::string value;
};
enum class TokenizePolicy { Strict, Lenient };
Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

// ---- Parts --------------------------------------------------------------------

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };
struct Part {
  PartType type = PartType::FixedText;
  std::string value;
  Modifier modifier = Modifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

struct PatternOptions {
  std::string delimiter;  // "" or one ASCII character
  std::string prefix;     // "" or one ASCII character
  bool ignore_case = false;
};
PatternOptions default_options();
PatternOptions hostname_options();
PatternOptions pathname_options();

// Validates and encodes a piece of fixed text of a pattern.
using EncodingCallback = Result<std::string> (*)(std::string_view);

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const PatternOptions& options,
                                               EncodingCallback encode);
std::string segment_wildcard_regexp(const PatternOptions& options);
// The regular expression of a part list (script syntax) and its group names.
std::pair<std::string, std::vector<std::string>> generate_regexp(const std::vector<Part>& parts,
                                                                 const PatternOptions& options);
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);
std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);

// ---- Script regular expressions -------------------------------------------------

// Checks a regular expression written in script syntax with the Unicode-sets
// ("v") flag and rewrites it into the ECMAScript dialect of std::regex.
// Features that std::regex lacks (lookbehind, property escapes, string
// literals in classes, inline modifiers) are reported as errors.
Result<std::string> translate_script_regexp(std::string_view source);

// ---- Components -------------------------------------------------------------------

// One compiled component: its pattern string, group names and matcher.
class Component {
 public:
  static Result<Component> compile(std::string_view input, EncodingCallback encode, const PatternOptions& options);

  const std::string& pattern_string() const { return pattern_string_; }
  const std::string& regexp_string() const { return regexp_string_; }
  const std::vector<std::string>& group_names() const { return names_; }
  bool has_regexp_groups() const { return has_regexp_groups_; }

  // Matches a whole component. When `groups` is given it receives the group
  // values (nullopt for a group that took no part in the match).
  bool match(std::string_view input, std::vector<std::optional<std::string_view>>* groups) const;

  enum class Kind { Empty, FullWildcard, FixedText, Parts, Regex };
  Kind kind() const { return kind_; }

  // Inputs longer than this are not run through std::regex (its matcher
  // recurses once per character); such inputs do not match.
  static constexpr std::size_t kMaxRegexInput = 2048;

 // The part-list matcher's tree and compiled program (component.cpp).
  struct Node;
  struct Program;

 private:
  bool match_parts(std::string_view input, std::vector<std::optional<std::string_view>>* groups) const;
  bool match_regex(std::string_view input, std::vector<std::optional<std::string_view>>* groups) const;

  std::string pattern_string_;
  std::string regexp_string_;
  std::vector<std::string> names_;
  bool has_regexp_groups_ = false;
  Kind kind_ = Kind::Empty;
  bool ignore_case_ = false;
  std::string fixed_;
  char delimiter_ = 0;
  bool has_delimiter_ = false;
  std::shared_ptr<const Program> program_;
  std::shared_ptr<const std::regex> regex_;
};

bool protocol_matches_special_scheme(const Component& protocol);
bool hostname_pattern_is_ipv6(std::string_view pattern);

// ---- Canonicalizers (encoding callbacks) -----------------------------------------------

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol);
Result<std::string> canonicalize_port_pattern(std::string_view value);  // without a protocol
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

// ---- Constructor strings and init processing ----------------------------------------

Result<Init> parse_constructor_string(std::string_view input);

enum class InitType { Pattern, Url };
Result<Init> process_init(const Init& init, InitType type);

}  // namespace host::urlpattern::detail
