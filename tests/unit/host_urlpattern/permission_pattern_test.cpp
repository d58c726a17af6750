// The patterns of the permission table, completed as the table completes them,
// against page URLs.
#include <gtest/gtest.h>

#include <string>

#include "host/url/url.h"
#include "host/urlpattern/urlpattern.h"

namespace {

using host::urlpattern::compile_permission_pattern;

struct MatchCase {
  const char* pattern;
  const char* url;
  bool matches;
};

class PermissionPatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PermissionPatternMatch, MatchesPageUrl) {
  const MatchCase& c = GetParam();
  auto pattern = compile_permission_pattern(c.pattern);
  ASSERT_TRUE(pattern.ok()) << pattern.error().message;
  EXPECT_EQ(pattern->test(c.url), c.matches) << c.pattern << " vs " << c.url;
  // The parsed-URL form gives the same answer as the string form.
  auto url = host::url::Url::parse(c.url);
  ASSERT_TRUE(url.ok()) << c.url;
  EXPECT_EQ(pattern->test(url.value()), c.matches) << c.pattern << " vs parsed " << c.url;
  EXPECT_EQ(pattern->exec(url.value()).has_value(), c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PermissionPatternMatch,
    ::testing::Values(
        // Any https page on the default port, whatever its path, query and fragment.
        MatchCase{"https://*", "https://example.com/", true},
        MatchCase{"https://*", "https://example.com", true},
        MatchCase{"https://*", "https://www.quibex.com/pc.php?id=7&x=%20#top", true},
        MatchCase{"https://*", "https://a.b.c.example.org/deep/path/index.html", true},
        MatchCase{"https://*", "https://user:secret@example.com/private", true},
        MatchCase{"https://*", "https://127.0.0.1/", true},
        MatchCase{"https://*", "https://[::1]/x", true},
        MatchCase{"https://*", "https://EXAMPLE.com:443/", true},
        MatchCase{"https://*", "https://example.com:8443/", false},
        MatchCase{"https://*", "http://example.com/", false},
        MatchCase{"https://*", "wss://example.com/", false},
        MatchCase{"https://*", "file:///etc/passwd", false},
        MatchCase{"https://*", "data:text/html,https://x", false},
        MatchCase{"http://*", "http://example.com/a/b?c=d#e", true},
        MatchCase{"http://*", "http://example.com:80/", true},
        MatchCase{"http://*", "http://localhost:8001/", false},
        MatchCase{"http://*", "https://example.com/", false},
        MatchCase{"http://*", "ws://example.com/", false},
        // The local dev origin: every page of http://localhost:8001.
        MatchCase{"http://localhost:8001", "http://localhost:8001/", true},
        MatchCase{"http://localhost:8001", "http://localhost:8001", true},
        MatchCase{"http://localhost:8001", "http://localhost:8001/index.html?debug=1#main", true},
        MatchCase{"http://localhost:8001", "http://LOCALHOST:8001/a/b/", true},
        MatchCase{"http://localhost:8001", "http://localhost:8002/", false},
        MatchCase{"http://localhost:8001", "http://localhost/", false},
        MatchCase{"http://localhost:8001", "https://localhost:8001/", false},
        MatchCase{"http://localhost:8001", "http://127.0.0.1:8001/", false},
        MatchCase{"http://localhost:8001", "http://localhost.evil.net:8001/", false},
        MatchCase{"http://localhost:8001", "http://evil.net:8001/?http://localhost:8001", false},
        // The maker website: every page of https://www.quibex.com.
        MatchCase{"https://www.quibex.com", "https://www.quibex.com/", true},
        MatchCase{"https://www.quibex.com", "https://www.quibex.com", true},
        MatchCase{"https://www.quibex.com", "https://www.quibex.com/pc.php?id=3#frag", true},
        MatchCase{"https://www.quibex.com", "https://www.quibex.com:443/x/y/z", true},
        MatchCase{"https://www.quibex.com", "https://WWW.Quibex.COM/Upper", true},
        MatchCase{"https://www.quibex.com", "https://www.quibex.com.evil.net/", false},
        MatchCase{"https://www.quibex.com", "https://evil.www.quibex.com/", false},
        MatchCase{"https://www.quibex.com", "https://quibex.com/", false},
        MatchCase{"https://www.quibex.com", "http://www.quibex.com/", false},
        MatchCase{"https://www.quibex.com", "https://www.quibex.com:444/", false},
        MatchCase{"https://www.quibex.com", "https://www.quibex.com@evil.net/", false},
        MatchCase{"https://www.quibex.com", "https://evil.net/https://www.quibex.com", false},
        // Completion of path "/", empty query and empty fragment; other paths stay.
        MatchCase{"https://www.quibex.com/", "https://www.quibex.com/deep/page?q#h", true},
        MatchCase{"https://www.quibex.com/?", "https://www.quibex.com/deep?q=1", true},
        MatchCase{"https://www.quibex.com/#", "https://www.quibex.com/deep#part", true},
        MatchCase{"https://www.quibex.com/app", "https://www.quibex.com/app?x=1#y", true},
        MatchCase{"https://www.quibex.com/app", "https://www.quibex.com/app/x", false},
        MatchCase{"https://www.quibex.com/app?v=1", "https://www.quibex.com/app?v=1#any", true},
        MatchCase{"https://www.quibex.com/app?v=1", "https://www.quibex.com/app?v=2", false},
        // The opener's scope patterns.
        MatchCase{"mailto:*", "mailto:someone@example.com", true},
        MatchCase{"mailto:*", "https://example.com/", false},
        MatchCase{"tel:*", "tel:+86-10-1234", true},
        MatchCase{"tel:*", "mailto:a@b.c", false}));

struct ComponentsCase {
  const char* pattern;
  const char* protocol;
  const char* hostname;
  const char* port;
  const char* pathname;
  const char* search;
  const char* hash;
};

class PermissionPatternComponents : public ::testing::TestWithParam<ComponentsCase> {};

TEST_P(PermissionPatternComponents, CompletesAbsentComponents) {
  const ComponentsCase& c = GetParam();
  auto p = compile_permission_pattern(c.pattern);
  ASSERT_TRUE(p.ok()) << p.error().message;
  EXPECT_EQ(p->protocol(), c.protocol);
  EXPECT_EQ(p->username(), "*");
  EXPECT_EQ(p->password(), "*");
  EXPECT_EQ(p->hostname(), c.hostname);
  EXPECT_EQ(p->port(), c.port);
  EXPECT_EQ(p->pathname(), c.pathname);
  EXPECT_EQ(p->search(), c.search);
  EXPECT_EQ(p->hash(), c.hash);
  EXPECT_FALSE(p->has_regexp_groups());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PermissionPatternComponents,
    ::testing::Values(ComponentsCase{"https://*", "https", "*", "", "*", "*", "*"},
                      ComponentsCase{"http://localhost:8001", "http", "localhost", "8001", "*", "*", "*"},
                      ComponentsCase{"https://www.quibex.com", "https", "www.quibex.com", "", "*", "*", "*"},
                      ComponentsCase{"https://www.quibex.com/", "https", "www.quibex.com", "", "*", "*", "*"},
                      ComponentsCase{"https://www.quibex.com/?#", "https", "www.quibex.com", "", "*", "*", "*"},
                      ComponentsCase{"https://www.quibex.com:443/a?b#c", "https", "www.quibex.com", "", "/a", "b", "c"},
                      ComponentsCase{"mailto:*", "mailto", "", "", "*", "*", "*"}));

TEST(PermissionPattern, RejectsInvalidTexts) {
  for (const char* text : {"", "/relative/path", "www.quibex.com", "https://exa mple.com", "https://*:%",
                           "https://*:99999", "https://x/:id/:id", "https://x/(", "https://x/{a"}) {
    auto p = compile_permission_pattern(text);
    EXPECT_FALSE(p.ok()) << "\"" << text << "\" compiled";
    if (!p.ok()) {
      EXPECT_FALSE(p.error().message.empty());
    }
  }
}

TEST(PermissionPattern, StandardFormLeavesExplicitEmptyComponents) {
  // Without the completion, "https://www.quibex.com/" matches only the root
  // path; the permission form admits every path.
  auto standard = host::urlpattern::UrlPattern::compile("https://www.quibex.com/");
  ASSERT_TRUE(standard.ok());
  EXPECT_EQ(standard->pathname(), "/");
  EXPECT_FALSE(standard->test("https://www.quibex.com/deep"));
  auto completed = compile_permission_pattern("https://www.quibex.com/");
  ASSERT_TRUE(completed.ok());
  EXPECT_TRUE(completed->test("https://www.quibex.com/deep"));
}

}  // namespace
