// Window titles from outside are cut before the window system sees them.
#include <gtest/gtest.h>

#include "host/gtk/util.h"

namespace host::gtk {
namespace {

TEST(BoundedTitle, CutsAtTheCharacterLimitOnACharacterBoundary) {
  const struct {
    const char* what;
    std::string title;
    std::string expected;
  } cases[] = {
      {"empty", "", ""},
      {"short", "岚岫游戏盒子", "岚岫游戏盒子"},
      {"exactly the limit", std::string(kMaxTitleChars, 'T'), std::string(kMaxTitleChars, 'T')},
      {"one past the limit", std::string(kMaxTitleChars + 1, 'T'), std::string(kMaxTitleChars, 'T')},
      {"16 MiB", std::string(16u << 20, 'T'), std::string(kMaxTitleChars, 'T')},
  };
  for (const auto& c : cases) {
    auto t = bounded_title(c.title);
    ASSERT_TRUE(t.has_value()) << c.what;
    EXPECT_EQ(*t, c.expected) << c.what;
  }

  // Characters, not bytes: 3-byte and 4-byte characters are kept whole.
  std::string wide;
  for (std::size_t i = 0; i < kMaxTitleChars + 10; ++i) wide += (i % 2) ? "游" : "\xF0\x9F\x8E\xAE";
  auto t = bounded_title(wide);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->size(), kMaxTitleChars / 2 * 3 + kMaxTitleChars / 2 * 4);
  EXPECT_EQ(wide.substr(0, t->size()), *t);
}

TEST(BoundedTitle, RefusesInvalidUtf8) {
  EXPECT_FALSE(bounded_title("a\xFF" "b").has_value());
  EXPECT_FALSE(bounded_title(std::string("a\0b", 3)).has_value());
  // Past the limit too: the whole title is checked.
  EXPECT_FALSE(bounded_title(std::string(kMaxTitleChars + 5, 'T') + "\xC3").has_value());
}

}  // namespace
}  // namespace host::gtk
