// What the shell and the URL opener hand to the system: exactly the URL they
// checked; control characters refuse the request.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/services/services.h"
#include "unit/support/fake_backend.h"

namespace {

using host::services::launch_address;

// The result is the address written out again from the parsed URL, not the text that came in:
// scheme and host in lower case, "/a/../b" shortened to "/b", a space inside as %20. Tabs and
// newlines need a refusal of their own, because URL parsers following the common standard drop
// them, and "ht<tab>tps" would then pass as https.
TEST(LaunchAddress, IsTheSerialisationOfTheCheckedUrl) {
  const struct {
    const char* what;
    // A std::string and not a char pointer, so the rows with a NUL can give their length; a plain
    // literal would end at the NUL and test a harmless text.
    std::string text;
    std::optional<std::string> launched;  // nullopt: refused
  } cases[] = {
      {"plain", "https://www.quibex.com/", "https://www.quibex.com/"},
      {"normalised host and path", "HTTPS://WWW.Quibex.COM/a/../b", "https://www.quibex.com/b"},
      {"leading and trailing spaces", " https://x.test/ ", "https://x.test/"},
      {"mailto", "mailto:player@example.com", "mailto:player@example.com"},
      {"tel", "tel:123", "tel:123"},
      {"spaces inside are escaped", "https://x.test/a b", "https://x.test/a%20b"},
      {"tab inside the scheme", "ht\ttps://x.test/", std::nullopt},
      {"newline", "https://x.test/\n--option", std::nullopt},
      {"carriage return", "https://x.test/\r", std::nullopt},
      {"nul", std::string("https://x.test/\0evil", 20), std::nullopt},
      {"leading nul", std::string("\0https://x.test/", 16), std::nullopt},
      {"escape", "https://x.test/\x1b[2J", std::nullopt},
      {"delete", "https://x.test/\x7f", std::nullopt},
      {"not a url", "not a url", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = launch_address(c.text);
    if (c.launched) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
      EXPECT_EQ(*r, *c.launched) << c.what;
    } else {
      EXPECT_FALSE(r.ok()) << c.what << ": launched " << (r.ok() ? *r : "");
    }
  }
}

// The same rule seen through the command a page sends. The shell is stricter than launch_address
// alone: a leading space is refused here and not trimmed.
TEST(ShellOpen, LaunchesTheCheckedAddressAndRefusesControlCharacters) {
  const struct {
    const char* what;
    std::string path;
    std::optional<std::string> launched;
  } cases[] = {
      {"web address", "https://www.quibex.com/help", "https://www.quibex.com/help"},
      {"normalised", "https://www.quibex.com/a/../help", "https://www.quibex.com/help"},
      {"newline after the check", "https://www.quibex.com/\n--new-window", std::nullopt},
      {"nul", std::string("https://www.quibex.com/\0x", 24), std::nullopt},
      {"tab", "https://www.\tquibex.com/", std::nullopt},
      {"leading space", " https://www.quibex.com/", std::nullopt},
      {"other scheme", "file:///etc/passwd", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new app for each row, so its log shows what this row launched and nothing from earlier
    // ones.
    testing_support::FakeApp app;
    host::services::Shell shell;
    std::optional<bool> ok;
    host::Invocation inv("plugin:shell|open", {{"path", c.path}}, "main", "main", {},
                         [&](bool good, nlohmann::json) { ok = good; });
    ASSERT_TRUE(shell.invoke(app.handle(), inv)) << c.what;
    // The loop is not run, so the answer has to come during invoke itself.
    ASSERT_TRUE(ok.has_value()) << c.what;
    EXPECT_EQ(*ok, c.launched.has_value()) << c.what;
    // Stays empty for a refused path: the request must not only fail, it must also leave the
    // system opener uncalled.
    std::vector<std::string> expected;
    if (c.launched) expected.push_back("open_uri " + *c.launched);
    EXPECT_EQ(app.backend.log(), expected) << c.what;
  }
}

}  // namespace
