// URL patterns through the public API: groups, input forms, options, errors
// and bounded work on hostile inputs.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/url/url.h"
#include "host/urlpattern/urlpattern.h"

namespace {

using host::urlpattern::Init;
using host::urlpattern::MatchResult;
using host::urlpattern::Options;
using host::urlpattern::UrlPattern;
using Groups = std::map<std::string, std::optional<std::string>>;

struct GroupCase {
  const char* pattern;
  const char* input;
  // Expected pathname groups, or nullopt for "no match".
  std::optional<Groups> pathname_groups;
};

class PathnameGroups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(PathnameGroups, Exec) {
  const GroupCase& c = GetParam();
  auto p = UrlPattern::compile(c.pattern);
  ASSERT_TRUE(p.ok()) << p.error().message;
  auto r = p->exec(c.input);
  ASSERT_EQ(r.has_value(), c.pathname_groups.has_value()) << c.pattern << " vs " << c.input;
  EXPECT_EQ(p->test(c.input), c.pathname_groups.has_value());
  if (r) {
    EXPECT_EQ(r->pathname.groups, *c.pathname_groups) << c.pattern << " vs " << c.input;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathnameGroups,
    ::testing::Values(
        GroupCase{"https://example.com/books/:id", "https://example.com/books/42", Groups{{"id", "42"}}},
        GroupCase{"https://example.com/books/:id", "https://example.com/books/42/x", std::nullopt},
        GroupCase{"https://example.com/books/:id", "https://example.com/books/", std::nullopt},
        // Segment wildcards are lazy, so the first one takes the least it can.
        GroupCase{"https://example.com/:file.:ext", "https://example.com/archive.tar.gz",
                  Groups{{"file", "archive"}, {"ext", "tar.gz"}}},
        GroupCase{"https://example.com/:a/:b?", "https://example.com/one", Groups{{"a", "one"}, {"b", std::nullopt}}},
        GroupCase{"https://example.com/:a/:b?", "https://example.com/one/two", Groups{{"a", "one"}, {"b", "two"}}},
        GroupCase{"https://example.com/:path*", "https://example.com/a/b/c", Groups{{"path", "a/b/c"}}},
        // The root path is "/", and "/:path*" wants a segment after a slash.
        GroupCase{"https://example.com/:path*", "https://example.com", std::nullopt},
        GroupCase{"https://example.com/x/:path*", "https://example.com/x", Groups{{"path", std::nullopt}}},
        GroupCase{"https://example.com/:path+", "https://example.com/", std::nullopt},
        GroupCase{"https://example.com/x/*", "https://example.com/x/y/z", Groups{{"0", "y/z"}}},
        GroupCase{"https://example.com/x{/y}?", "https://example.com/x", Groups{}},
        GroupCase{"https://example.com/x{/y}?", "https://example.com/x/z", std::nullopt},
        GroupCase{"https://example.com/{:a.}*end", "https://example.com/p.q.end", Groups{{"a", "p.q"}}},
        // Custom regular expressions.
        GroupCase{"https://example.com/(\\d+)", "https://example.com/123", Groups{{"0", "123"}}},
        GroupCase{"https://example.com/(\\d+)", "https://example.com/12a", std::nullopt},
        GroupCase{"https://example.com/:id(\\d+)/:rest*", "https://example.com/7/a/b",
                  Groups{{"id", "7"}, {"rest", "a/b"}}},
        GroupCase{"https://example.com/:kind(book|film)", "https://example.com/film", Groups{{"kind", "film"}}},
        GroupCase{"https://example.com/:kind(book|film)", "https://example.com/song", std::nullopt},
        GroupCase{"https://example.com/([^\\/]+)/([a-c]+)", "https://example.com/x/cab", Groups{{"0", "x"}, {"1", "cab"}}}));

TEST(UrlPattern, HostnameAndProtocolGroups) {
  auto p = UrlPattern::compile("http{s}?://*.example.com/*");
  ASSERT_TRUE(p.ok()) << p.error().message;
  auto r = p->exec("https://api.v2.example.com/items?page=2#top");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->protocol.input, "https");
  EXPECT_EQ(r->hostname.input, "api.v2.example.com");
  EXPECT_EQ(r->hostname.groups, (Groups{{"0", "api.v2"}}));
  EXPECT_EQ(r->pathname.groups, (Groups{{"0", "items"}}));
  EXPECT_EQ(r->search.input, "page=2");
  EXPECT_EQ(r->hash.input, "top");
  EXPECT_FALSE(p->test("https://example.com/items"));
  EXPECT_FALSE(p->test("ftp://a.example.com/items"));
}

TEST(UrlPattern, InputFormsAgree) {
  auto p = UrlPattern::compile("https://example.com/shop/:item");
  ASSERT_TRUE(p.ok());
  auto url = host::url::Url::parse("https://example.com/shop/hat");
  ASSERT_TRUE(url.ok());
  EXPECT_TRUE(p->test(url.value()));
  EXPECT_TRUE(p->test("hat", "https://example.com/shop/coat"));
  EXPECT_TRUE(p->test("https://example.com/shop/hat"));
  Init init;
  init.protocol = "https";
  init.hostname = "example.com";
  init.pathname = "/shop/hat";
  auto r = p->exec(init);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->pathname.groups, (Groups{{"item", "hat"}}));
  // Relative inputs resolve against the base; inputs that do not parse do not match.
  EXPECT_FALSE(p->test("hat"));
  EXPECT_FALSE(p->test("hat", "not a url"));
  EXPECT_FALSE(p->test("http://[::1"));
  // A dictionary input is canonicalized before it is matched.
  Init odd;
  odd.protocol = "HTTPS:";
  odd.hostname = "EXAMPLE.com";
  odd.pathname = "/shop/./hat";
  EXPECT_TRUE(p->exec(odd).has_value());
}

TEST(UrlPattern, BaseUrlFillsComponents) {
  auto p = UrlPattern::compile("../admin/*", "https://discussion.example/forum/?page=2");
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_EQ(p->protocol(), "https");
  EXPECT_EQ(p->hostname(), "discussion.example");
  EXPECT_EQ(p->pathname(), "/admin/*");
  EXPECT_EQ(p->search(), "*");
  EXPECT_TRUE(p->test("https://discussion.example/admin/"));
  EXPECT_TRUE(p->test("https://edd:librarian@discussion.example/admin/update?id=1"));
  EXPECT_FALSE(p->test("https://discussion.example/forum/admin/"));
  EXPECT_FALSE(p->test("http://discussion.example:8080/admin/update?id=1"));
}

TEST(UrlPattern, IgnoreCaseAppliesToPathSearchAndHash) {
  Options options;
  options.ignore_case = true;
  auto p = UrlPattern::compile("https://example.com/Docs/:page\\?Lang=EN#Top", std::nullopt, options);
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_TRUE(p->test("https://example.com/docs/intro?lang=en#top"));
  auto strict = UrlPattern::compile("https://example.com/Docs/:page\\?Lang=EN#Top");
  ASSERT_TRUE(strict.ok());
  EXPECT_FALSE(strict->test("https://example.com/docs/intro?lang=en#top"));
  EXPECT_TRUE(strict->test("https://example.com/Docs/intro?Lang=EN#Top"));
}

TEST(UrlPattern, DictionaryFormDefaultsToWildcards) {
  Init init;
  init.pathname = "/api/*";
  auto p = UrlPattern::compile(init);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->protocol(), "*");
  EXPECT_EQ(p->hostname(), "*");
  EXPECT_EQ(p->port(), "*");
  EXPECT_TRUE(p->test("https://a.example/api/v1"));
  EXPECT_TRUE(p->test("http://b.example:8080/api/"));
  EXPECT_FALSE(p->test("https://a.example/web/api/"));
}

TEST(UrlPattern, HasRegexpGroups) {
  auto plain = UrlPattern::compile("https://example.com/:id/*");
  auto custom = UrlPattern::compile("https://example.com/:id(\\d+)");
  ASSERT_TRUE(plain.ok());
  ASSERT_TRUE(custom.ok());
  EXPECT_FALSE(plain->has_regexp_groups());
  EXPECT_TRUE(custom->has_regexp_groups());
}

TEST(UrlPattern, InvalidPatternsGiveErrors) {
  const char* const kInvalid[] = {
      "/foo",                             // relative, no base URL
      "example.com/foo",                  // no protocol
      "https://exa mple.com",             // space in host
      "https://example.com:99999",        // port out of range
      "https://example.com/:id/:id",      // duplicate group name
      "https://example.com/(",            // unbalanced group
      "https://example.com/{a",           // unclosed brace
      "https://example.com/(?<=a)b",      // lookbehind is not supported by std::regex
      "https://example.com/(\\p{L}+)",    // property escapes are not supported
      "https://example.com/(\\m)",        // invalid escape with the Unicode-sets flag
      "https://example.com/([a-z)",       // unterminated class
      "https://example.com/([^/]+)",      // "/" must be escaped in a class with the Unicode-sets flag
      "https://example.com/(a{2,1})",     // quantifier out of order
      "https://example.com/(a**)",        // nothing to repeat
      ("https://ex\xff" "ample.com/"),    // invalid UTF-8 becomes U+FFFD, which no host allows
  };
  for (const char* text : kInvalid) {
    auto p = UrlPattern::compile(text);
    EXPECT_FALSE(p.ok()) << "\"" << text << "\" compiled";
    if (!p.ok()) {
      EXPECT_FALSE(p.error().message.empty());
    }
  }
  auto bad_base = UrlPattern::compile("/foo", "not a url");
  EXPECT_FALSE(bad_base.ok());
  Init with_bad_base;
  with_bad_base.pathname = "/foo";
  with_bad_base.base_url = "";
  EXPECT_FALSE(UrlPattern::compile(with_bad_base).ok());
}

TEST(UrlPattern, CopiesShareTheCompiledPattern) {
  auto p = UrlPattern::compile("https://example.com/:id");
  ASSERT_TRUE(p.ok());
  UrlPattern copy = p.value();
  p = UrlPattern::compile("https://other.example/");
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE(copy.test("https://example.com/5"));
  EXPECT_FALSE(copy.test("https://other.example/"));
  EXPECT_EQ(copy.pathname(), "/:id");
}

TEST(UrlPattern, ConcurrentMatchingOnOnePattern) {
  auto p = UrlPattern::compile("https://*.example.com/:section/:id(\\d+)");
  ASSERT_TRUE(p.ok());
  const UrlPattern pattern = p.value();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&pattern, &wrong, t] {
      for (int i = 0; i < 300; ++i) {
        const std::string id = std::to_string(t * 1000 + i);
        auto r = pattern.exec("https://w" + std::to_string(t) + ".example.com/news/" + id);
        if (!r || r->pathname.groups.at("id") != id || pattern.test("https://example.org/news/1")) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(UrlPattern, LongInputsAreHandledWithoutCrashing) {
  // Full wildcards and fixed texts never run a regular expression.
  auto any = host::urlpattern::compile_permission_pattern("https://*");
  ASSERT_TRUE(any.ok());
  const std::string long_path(1 << 20, 'a');
  EXPECT_TRUE(any->test("https://example.com/" + long_path));

  // The part-list matcher on a long input.
  auto segments = UrlPattern::compile("https://example.com/:first/*");
  ASSERT_TRUE(segments.ok());
  auto r = segments->exec("https://example.com/x/" + long_path);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->pathname.groups.at("first"), "x");

  // Repetition needs no stack: ten thousand iterations match; two hundred
  // thousand exceed the matcher's bounded work and memory and are refused.
  auto repeated = UrlPattern::compile("https://example.com/base{/seg}*");
  ASSERT_TRUE(repeated.ok());
  std::string few = "https://example.com/base";
  for (int i = 0; i < 10000; ++i) few += "/seg";
  EXPECT_TRUE(repeated->test(few));
  std::string many = "https://example.com/base";
  for (int i = 0; i < 200000; ++i) many += "/seg";
  EXPECT_FALSE(repeated->test(many));

  // Components with custom regular expressions refuse inputs longer than the
  // regex limit rather than recursing once per character.
  auto custom = UrlPattern::compile("https://example.com/(a+)");
  ASSERT_TRUE(custom.ok());
  EXPECT_TRUE(custom->test("https://example.com/" + std::string(1000, 'a')));
  EXPECT_FALSE(custom->test("https://example.com/" + std::string(100000, 'a')));
}

TEST(UrlPattern, NonAsciiNamesAndInputs) {
  auto p = UrlPattern::compile("https://example.com/:caf\xc3\xa9/:\xe4\xb8\xad");
  ASSERT_TRUE(p.ok()) << p.error().message;
  auto r = p->exec("https://example.com/x/caf\xc3\xa9");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->pathname.groups, (Groups{{"caf\xc3\xa9", "x"}, {"\xe4\xb8\xad", "caf%C3%A9"}}));
  // Invalid UTF-8 in an input is replaced, not trusted.
  EXPECT_TRUE(p->test("https://example.com/a/\xff"));
}

}  // namespace
