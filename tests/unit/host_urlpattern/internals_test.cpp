// Building blocks of the URL pattern module: the script regular-expression
// rewrite, the canonicalizers, and the part-list matcher checked against
// std::regex running the standard's generated expression.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "host/urlpattern/internal.h"

namespace {

namespace detail = host::urlpattern::detail;

struct RegexpCase {
  const char* source;
  bool valid;
  const char* accepts;  // a text the expression matches in full (valid cases)
  const char* rejects;  // a text it does not match in full (valid cases)
};

class ScriptRegexp : public ::testing::TestWithParam<RegexpCase> {};

TEST_P(ScriptRegexp, ValidatesAndTranslates) {
  const RegexpCase& c = GetParam();
  auto translated = detail::translate_script_regexp(c.source);
  ASSERT_EQ(translated.ok(), c.valid) << c.source << (translated.ok() ? "" : " : " + translated.error().message);
  if (!c.valid) return;
  std::regex re(translated.value(), std::regex::ECMAScript);
  EXPECT_TRUE(std::regex_match(std::string(c.accepts), re)) << c.source << " -> " << translated.value();
  EXPECT_FALSE(std::regex_match(std::string(c.rejects), re)) << c.source << " -> " << translated.value();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScriptRegexp,
    ::testing::Values(
        RegexpCase{"abc", true, "abc", "abd"}, RegexpCase{"a|b", true, "b", "ab"},
        RegexpCase{"\\d+", true, "123", "12a"}, RegexpCase{"[^\\/]+?", true, "a.b", "a/b"},
        RegexpCase{"[^]+?", true, "a/b", ""}, RegexpCase{".*", true, "any thing", "a\nb"},
        RegexpCase{"\\/\\.\\+\\*", true, "/.+*", "/.+"}, RegexpCase{"(?:ab)+", true, "abab", "aba"},
        RegexpCase{"(?=a)\\w", true, "a", "b"}, RegexpCase{"(?!a)\\w", true, "b", "a"},
        RegexpCase{"a{2,3}", true, "aaa", "aaaa"}, RegexpCase{"a{2,}", true, "aaaaa", "a"},
        RegexpCase{"\\x41\\u0042\\u{43}", true, "ABC", "abc"}, RegexpCase{"\\u00e9", true, "\xc3\xa9", "e"},
        RegexpCase{"[\\d&&[0-1]]", true, "1", "3"}, RegexpCase{"[[a-z]--a]", true, "z", "a"},
        RegexpCase{"[[a-z]--[aeiou]]+", true, "xyz", "xaz"}, RegexpCase{"[\\w--\\d]", true, "_", "5"},
        RegexpCase{"[\\-\\]]", true, "]", "a"}, RegexpCase{"(?<x>a)\\k<x>", true, "aa", "ab"},
        RegexpCase{"(a)\\1", true, "aa", "ab"}, RegexpCase{"\\bfoo\\b", true, "foo", "foox"},
        RegexpCase{"[^a-c]", true, "d", "b"}, RegexpCase{"\\S\\s\\W", true, "a .", "a a"},
        RegexpCase{"\\cJ", true, "\n", "J"}, RegexpCase{"[\\q{x}]", false, "", ""},
        RegexpCase{"\\m", false, "", ""}, RegexpCase{"\\H", false, "", ""}, RegexpCase{"(?R)", false, "", ""},
        RegexpCase{"(?<=a)b", false, "", ""}, RegexpCase{"(?<!a)b", false, "", ""},
        RegexpCase{"\\p{L}", false, "", ""}, RegexpCase{"(?i:a)", false, "", ""}, RegexpCase{"a**", false, "", ""},
        RegexpCase{"*a", false, "", ""}, RegexpCase{"a{2,1}", false, "", ""}, RegexpCase{"a{", false, "", ""},
        RegexpCase{"a}", false, "", ""}, RegexpCase{"]", false, "", ""}, RegexpCase{"[a-z", false, "", ""},
        RegexpCase{"[z-a]", false, "", ""}, RegexpCase{"[(]", false, "", ""}, RegexpCase{"[a-]", false, "", ""},
        RegexpCase{"[&&a]", false, "", ""}, RegexpCase{"[a&&b--c]", false, "", ""},
        RegexpCase{"[a..]", false, "", ""}, RegexpCase{"\\2(a)", false, "", ""},
        RegexpCase{"\\k<y>(?<x>a)", false, "", ""}, RegexpCase{"(?<x>a)(?<x>b)", false, "", ""},
        RegexpCase{"(?=a)*", false, "", ""}, RegexpCase{"\\0\\1", false, "", ""}, RegexpCase{"a)", false, "", ""},
        RegexpCase{"(a", false, "", ""}, RegexpCase{"\\", false, "", ""}, RegexpCase{"a{1000000}", false, "", ""}));

struct CanonCase {
  detail::EncodingCallback encode;
  const char* input;
  const char* output;  // nullptr: an error
};

class Canonicalize : public ::testing::TestWithParam<CanonCase> {};

TEST_P(Canonicalize, Component) {
  const CanonCase& c = GetParam();
  auto r = c.encode(c.input);
  if (c.output == nullptr) {
    EXPECT_FALSE(r.ok()) << "\"" << c.input << "\" gave \"" << (r.ok() ? r.value() : "") << "\"";
  } else {
    ASSERT_TRUE(r.ok()) << "\"" << c.input << "\": " << r.error().message;
    EXPECT_EQ(r.value(), c.output);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Canonicalize,
    ::testing::Values(
        CanonCase{detail::canonicalize_protocol, "HTTPS", "https"}, CanonCase{detail::canonicalize_protocol, "", ""},
        CanonCase{detail::canonicalize_protocol, "a b", nullptr},
        CanonCase{detail::canonicalize_protocol, "caf\xc3\xa9", nullptr},
        CanonCase{detail::canonicalize_username, "us er:@", "us%20er%3A%40"},
        CanonCase{detail::canonicalize_hostname, "EXAMPLE.com", "example.com"},
        CanonCase{detail::canonicalize_hostname, "caf\xc3\xa9.com", "xn--caf-dma.com"},
        CanonCase{detail::canonicalize_hostname, "a\tb", "ab"},
        CanonCase{detail::canonicalize_hostname, "host/path", "host"},
        CanonCase{detail::canonicalize_hostname, "host\\path", "host"},
        CanonCase{detail::canonicalize_hostname, "host:80", nullptr},
        CanonCase{detail::canonicalize_hostname, "/x", nullptr},
        CanonCase{detail::canonicalize_hostname, "a b", nullptr},
        CanonCase{detail::canonicalize_ipv6_hostname, "[::AB:1]", "[::ab:1]"},
        CanonCase{detail::canonicalize_ipv6_hostname, "[::g]", nullptr},
        CanonCase{detail::canonicalize_port_pattern, "0080", "80"},
        CanonCase{detail::canonicalize_port_pattern, "80x", "80"},
        CanonCase{detail::canonicalize_port_pattern, "8\t0", "80"},
        CanonCase{detail::canonicalize_port_pattern, "65536", nullptr},
        CanonCase{detail::canonicalize_port_pattern, "x80", nullptr},
        CanonCase{detail::canonicalize_pathname, "/a/./b/../c", "/a/c"},
        CanonCase{detail::canonicalize_pathname, "/a/%2E%2e/c", "/c"},
        CanonCase{detail::canonicalize_pathname, "/a b/\xc3\xa9?#", "/a%20b/%C3%A9%3F%23"},
        CanonCase{detail::canonicalize_pathname, "../foo", "../foo"},
        CanonCase{detail::canonicalize_pathname, "foo/..", ""},
        CanonCase{detail::canonicalize_pathname, "/a\\b", "/a/b"},
        CanonCase{detail::canonicalize_opaque_pathname, "var x = 1;", "var x = 1;"},
        CanonCase{detail::canonicalize_opaque_pathname, "a\x01\xc3\xa9", "a%01%C3%A9"},
        CanonCase{detail::canonicalize_search, "q=a b&'x'", "q=a%20b&%27x%27"},
        CanonCase{detail::canonicalize_hash, "a b`#", "a%20b%60#"}));

// ---- the part-list matcher against std::regex -------------------------------------------

host::Result<std::string> keep_text(std::string_view v) { return std::string(v); }

// Builds a random pattern from pieces that exercise every part shape.
std::string random_pattern(std::mt19937& rng, bool with_slash) {
  static const char* const kPieces[] = {"a", "b", ".", ":n", "*", "{", "}", "?", "+", "*", "/"};
  const int count = 1 + static_cast<int>(rng() % 6);
  std::string pattern;
  int names = 0;
  for (int i = 0; i < count; ++i) {
    std::string piece = kPieces[rng() % (with_slash ? 11 : 10)];
    if (piece == ":n") piece += std::to_string(names++);
    pattern += piece;
  }
  return pattern;
}

void all_inputs(const std::string& alphabet, std::size_t max_len, std::vector<std::string>& out) {
  out.assign(1, "");
  std::size_t begin = 0;
  for (std::size_t len = 1; len <= max_len; ++len) {
    const std::size_t end = out.size();
    for (std::size_t i = begin; i < end; ++i) {
      for (char c : alphabet) out.push_back(out[i] + c);
    }
    begin = end;
  }
}

void check_against_regex(const detail::PatternOptions& options, bool with_slash, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> inputs;
  all_inputs(with_slash ? "ab./" : "ab.", with_slash ? 4 : 5, inputs);
  int compared = 0;
  for (int round = 0; round < 800; ++round) {
    const std::string pattern = random_pattern(rng, with_slash);
    auto component = detail::Component::compile(pattern, keep_text, options);
    if (!component || component->kind() == detail::Component::Kind::Regex) continue;
    auto translated = detail::translate_script_regexp(component->regexp_string());
    ASSERT_TRUE(translated.ok()) << component->regexp_string();
    const std::regex re(translated.value(), std::regex::ECMAScript);
    ++compared;
    std::vector<std::optional<std::string_view>> groups;
    for (const std::string& input : inputs) {
      std::smatch m;
      const bool expected = std::regex_search(input, m, re);
      const bool got = component->match(input, &groups);
      ASSERT_EQ(got, expected) << "pattern \"" << pattern << "\" regexp " << component->regexp_string()
                               << " input \"" << input << "\"";
      if (!got) continue;
      ASSERT_EQ(groups.size(), component->group_names().size());
      for (std::size_t g = 0; g < groups.size(); ++g) {
        const bool participated = m[g + 1].matched;
        // libstdc++ accepts an empty iteration of an optional group and
        // reports an empty capture; script semantics reject that iteration
        // and leave the group undefined (as this matcher does, and as the
        // conformance table checks with "/foo/*?" against "/foo"). That is
        // the one difference allowed here.
        if (participated && !groups[g] && m[g + 1].length() == 0) continue;
        ASSERT_EQ(groups[g].has_value(), participated)
            << "pattern \"" << pattern << "\" input \"" << input << "\" group " << g;
        if (participated) {
          EXPECT_EQ(std::string(*groups[g]), m[g + 1].str())
              << "pattern \"" << pattern << "\" regexp " << component->regexp_string() << " input \"" << input
              << "\" group " << g;
        }
      }
    }
  }
  EXPECT_GT(compared, 200);
}

TEST(PartMatcher, AgreesWithRegexForPathnames) { check_against_regex(detail::pathname_options(), true, 1234); }
TEST(PartMatcher, AgreesWithRegexForHostnames) { check_against_regex(detail::hostname_options(), false, 99); }
TEST(PartMatcher, AgreesWithRegexWithoutDelimiter) { check_against_regex(detail::default_options(), true, 7); }

TEST(PartMatcher, FastPathsAreChosen) {
  struct KindCase {
    const char* pattern;
    detail::Component::Kind kind;
  };
  for (const KindCase& c : {KindCase{"", detail::Component::Kind::Empty},
                            KindCase{"*", detail::Component::Kind::FullWildcard},
                            KindCase{"(.*)", detail::Component::Kind::FullWildcard},
                            KindCase{"/fixed/text", detail::Component::Kind::FixedText},
                            KindCase{"/{fixed}", detail::Component::Kind::FixedText},
                            KindCase{"/:id", detail::Component::Kind::Parts},
                            KindCase{"/*?", detail::Component::Kind::Parts},
                            KindCase{"/(\\d+)", detail::Component::Kind::Regex}}) {
    auto component = detail::Component::compile(c.pattern, keep_text, detail::pathname_options());
    ASSERT_TRUE(component.ok()) << c.pattern;
    EXPECT_EQ(component->kind(), c.kind) << c.pattern;
  }
}

struct TokenCase {
  const char* input;
  std::vector<detail::TokenType> types;
};

TEST(Tokenizer, StrictAndLenient) {
  using T = detail::TokenType;
  const TokenCase cases[] = {
      {"/:id(\\d+)?", {T::Char, T::Name, T::Regexp, T::OtherModifier, T::End}},
      {"{a\\*}*", {T::Open, T::Char, T::EscapedChar, T::Close, T::Asterisk, T::End}},
      {":caf\xc3\xa9+", {T::Name, T::OtherModifier, T::End}},
  };
  for (const TokenCase& c : cases) {
    auto tokens = detail::tokenize(c.input, detail::TokenizePolicy::Strict);
    ASSERT_TRUE(tokens.ok()) << c.input;
    std::vector<T> types;
    for (const auto& t : tokens.value()) types.push_back(t.type);
    EXPECT_EQ(types, c.types) << c.input;
  }
  for (const char* bad : {"a\\", ":", ":1", "(?x)", "()", "(a(b))", "(caf\xc3\xa9)", "(a"}) {
    EXPECT_FALSE(detail::tokenize(bad, detail::TokenizePolicy::Strict).ok()) << bad;
    auto lenient = detail::tokenize(bad, detail::TokenizePolicy::Lenient);
    ASSERT_TRUE(lenient.ok()) << bad;
    bool has_invalid = false;
    for (const auto& t : lenient.value()) has_invalid = has_invalid || t.type == detail::TokenType::InvalidChar;
    EXPECT_TRUE(has_invalid) << bad;
  }
}

}  // namespace
