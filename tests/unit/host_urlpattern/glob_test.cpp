// Label globs.
#include <gtest/gtest.h>

#include <string>

#include "host/urlpattern/glob.h"

namespace {

using host::urlpattern::Glob;

struct GlobCase {
  const char* glob;
  const char* label;
  bool matches;
};

class GlobMatch : public ::testing::TestWithParam<GlobCase> {};

TEST_P(GlobMatch, MatchesWholeLabel) {
  const GlobCase& c = GetParam();
  auto g = Glob::compile(c.glob);
  ASSERT_TRUE(g.ok()) << g.error().message;
  EXPECT_EQ(g->matches(c.label), c.matches) << "glob \"" << c.glob << "\" label \"" << c.label << "\"";
  EXPECT_EQ(g->text(), c.glob);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GlobMatch,
    ::testing::Values(
        // "*" alone matches every label, the empty one too.
        GlobCase{"*", "main", true}, GlobCase{"*", "", true}, GlobCase{"*", "link-https://x/y", true},
        GlobCase{"**", "anything", true},
        // Literal globs compare the whole label, case and all.
        GlobCase{"main", "main", true}, GlobCase{"main", "main2", false}, GlobCase{"main", "xmain", false},
        GlobCase{"main", "Main", false}, GlobCase{"main", "", false}, GlobCase{"", "", true},
        GlobCase{"", "a", false},
        // "*" inside a glob: any run, also empty, with backtracking.
        GlobCase{"new*", "newwindow", true}, GlobCase{"new*", "new", true}, GlobCase{"new*", "anew", false},
        GlobCase{"*window", "newwindow", true}, GlobCase{"*window", "windows", false},
        GlobCase{"*-*", "a-b", true}, GlobCase{"*-*", "ab", false}, GlobCase{"*a*b*", "xxaybz", true},
        GlobCase{"*a*b*", "xxbya", false}, GlobCase{"*ab", "aab", true}, GlobCase{"*aab", "aaab", true},
        GlobCase{"a*a*a", "aa", false}, GlobCase{"a*a*a", "aaa", true},
        // "?" is exactly one character (a whole UTF-8 sequence).
        GlobCase{"?", "a", true}, GlobCase{"?", "", false}, GlobCase{"?", "ab", false},
        GlobCase{"?", "\xc3\xa9", true}, GlobCase{"??", "\xc3\xa9", false}, GlobCase{"a?c", "abc", true},
        GlobCase{"a?c", "ac", false},
        // Classes, ranges and negation.
        GlobCase{"[abc]", "b", true}, GlobCase{"[abc]", "d", false}, GlobCase{"[abc]", "ab", false},
        GlobCase{"[a-c]x", "bx", true}, GlobCase{"[a-c]x", "dx", false}, GlobCase{"[!a-c]x", "dx", true},
        GlobCase{"[!a-c]x", "ax", false}, GlobCase{"[!a-c]", "", false}, GlobCase{"w[0-9][0-9]", "w42", true},
        GlobCase{"w[0-9][0-9]", "w4a", false}, GlobCase{"[]]", "]", true}, GlobCase{"[!]]", "a", true},
        GlobCase{"[!]]", "]", false}, GlobCase{"[a-]", "-", true}, GlobCase{"[a-]", "b", false},
        GlobCase{"[*?]", "?", true}, GlobCase{"[*?]", "x", false}, GlobCase{"[\xc3\xa9]", "\xc3\xa9", true},
        // Escapes make metacharacters literal.
        GlobCase{"\\*", "*", true}, GlobCase{"\\*", "a", false}, GlobCase{"a\\?", "a?", true},
        GlobCase{"a\\?", "ab", false}, GlobCase{"\\[x]", "[x]", true}, GlobCase{"[\\]]", "]", true},
        GlobCase{"[\\!a]", "!", true}, GlobCase{"\\\\", "\\", true},
        // Labels as the host derives them.
        GlobCase{"link-*", "link-https:__www.example.com_a", true}, GlobCase{"link-*", "main", false}));

TEST(Glob, RejectsInvalidGlobs) {
  for (const char* text : {"[", "[abc", "ab[", "[!", "[]", "[!]", "\\", "a\\", "[z-a]", "[a\\"}) {
    auto g = Glob::compile(text);
    EXPECT_FALSE(g.ok()) << "\"" << text << "\" compiled";
    if (!g.ok()) {
      EXPECT_NE(g.error().message.find(text), std::string::npos) << g.error().message;
    }
  }
}

TEST(Glob, CopiesShareTheCompiledForm) {
  auto g = Glob::compile("w[0-9]*");
  ASSERT_TRUE(g.ok());
  Glob copy = g.value();
  g = Glob::compile("other");
  EXPECT_TRUE(copy.matches("w1-main"));
  EXPECT_FALSE(copy.matches("x1"));
  EXPECT_EQ(copy.text(), "w[0-9]*");
}

TEST(Glob, ManyStarsOnALongLabel) {
  // A classic worst case for naive recursive matching.
  auto g = Glob::compile("*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(g.ok());
  const std::string label(20000, 'a');
  EXPECT_FALSE(g->matches(label));
  EXPECT_TRUE(g->matches(label + "b"));
}

}  // namespace
