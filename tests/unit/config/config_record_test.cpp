/*
 * Checks the configuration record and the package info that are built from the compiled-in build
 * settings. The tests also call the window and package helpers directly with inputs of their own,
 * including bad ones, which must end in a host::Panic. The updater key is decoded in two Base64
 * steps, down to its raw bytes. The display name is compared across both structures, which have to
 * agree on it.
 */
#include <nlohmann/json.hpp>

#include "config/config_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/build_settings.h"
#include "config/package_info.h"
#include "host/base/panic.h"

namespace {

using gamebox::config::build_config_record;
using host::WindowOptions;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Six characters of three UTF-8 bytes each, hence the size of 18 expected below. The escapes keep
// the bytes independent of the compiler's source character set.
constexpr std::string_view kDisplayNameBytes =
    "\xe5\xb2\x9a\xe5\xb2\xab\xe6\xb8\xb8\xe6\x88\x8f\xe7\x9b\x92\xe5\xad\x90";  // 岚岫游戏盒子

// Collects six bits per character and emits a byte whenever eight are ready. "TWFu" gives 19, 22,
// 5, 46 and from them the bytes 77, 97, 110, which is "Man". Decoding stops at the first '=', and
// an unknown character fails the test and gives an empty result.
std::vector<std::uint8_t> base64_decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = value(c);
    EXPECT_GE(v, 0) << "not Base64: " << c;
    if (v < 0) return {};
    // Old bits simply fall off the top of the unsigned value. Only the low `count` bits still
    // matter, and there are never more than 12 of them.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // The cast keeps the low eight bits: with 12 bits collected, the shift by 4 leaves the
      // oldest unread eight at the bottom.
      out.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return out;
}

TEST(ConfigRecord, TopLevelValues) {
  const host::ConfigRecord record = build_config_record();
  EXPECT_EQ(record.display_name, kDisplayNameBytes);
  EXPECT_EQ(record.display_name.size(), 18u);
  EXPECT_EQ(record.app_version, gamebox::settings::app_version);
  EXPECT_EQ(record.identifier, gamebox::settings::identifier);
  // The whole identifier must match: at least two dot-separated parts of lower-case letters,
  // digits and hyphens.
  EXPECT_THAT(record.identifier, ::testing::MatchesRegex("[a-z0-9-]+(\\.[a-z0-9-]+)+"));
  EXPECT_FALSE(record.product_name_extra.has_value());
  EXPECT_FALSE(record.main_binary_name.has_value());
}

TEST(ConfigRecord, ApplicationBuildAndBundleSettings) {
  const host::ConfigRecord record = build_config_record();
  EXPECT_EQ(record.app.windows.size(), 1u);
  EXPECT_FALSE(record.app.security.csp.has_value());
  EXPECT_FALSE(record.app.security.dev_csp.has_value());
  EXPECT_FALSE(record.app.flag_1);
  EXPECT_TRUE(record.app.global_page_bridge);
  EXPECT_FALSE(record.app.flag_3);
  EXPECT_EQ(record.build.frontend_dist, "../src");
  EXPECT_THAT(record.bundle.icon, ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                              "icons/icon.icns", "icons/icon.ico"));
}

TEST(ConfigRecord, MainWindowDiffersFromTheDefaultsInSixKeysOnly) {
  const host::ConfigRecord record = build_config_record();
  ASSERT_EQ(record.app.windows.size(), 1u);
  const WindowOptions& main = record.app.windows[0];

  // Starts from the defaults and changes six fields, so comparing the whole struct also catches a
  // seventh field that differs.
  WindowOptions expected;  // the defaults
  const WindowOptions defaults;
  expected.url = {true, std::string(gamebox::settings::portal_url)};
  expected.title = std::string(kDisplayNameBytes);
  expected.width = 1250;
  expected.height = 820;
  expected.center = true;
  expected.theme = host::Theme::Dark;
  EXPECT_TRUE(main == expected);

  // Each of the six is a real change.
  EXPECT_NE(main.url, defaults.url);
  // If a default ever became equal to the main window's value, the comparison above would still
  // pass; these checks would not.
  EXPECT_NE(main.title, defaults.title);
  EXPECT_NE(main.width, defaults.width);
  EXPECT_NE(main.height, defaults.height);
  EXPECT_NE(main.center, defaults.center);
  EXPECT_NE(main.theme, defaults.theme);

  EXPECT_EQ(main.label, "main");
  EXPECT_TRUE(main.create);
  EXPECT_TRUE(main.resizable && main.maximizable && main.minimizable && main.closable);
  EXPECT_TRUE(main.visible && main.decorations && main.focus);
  EXPECT_FALSE(main.fullscreen || main.maximized);
}

TEST(ConfigRecord, PortalUrlIsTheParsedSetting) {
  // Scheme and host come back in lower case, while the path keeps its spelling.
  const WindowOptions main = gamebox::config::main_window_options("HTTPS://WWW.Quibex.com/pc.php", "t");
  EXPECT_TRUE(main.url.external);
  EXPECT_EQ(main.url.value, "https://www.quibex.com/pc.php");
  EXPECT_EQ(main.title, "t");
  // The product's portal page.
  EXPECT_THAT(std::string(gamebox::settings::portal_url), ::testing::EndsWith("/pc.php"));
}

TEST(ConfigRecord, PortalUrlThatDoesNotParseIsAFatalAssertion) {
  // In turn: nothing at all, no scheme, a space in the host, and an IPv6 bracket that is never
  // closed.
  for (const char* text : {"", "www.quibex.com/pc.php", "https://exa mple.com/", "http://[::1/"}) {
    SCOPED_TRACE(text);
    try {
      (void)gamebox::config::main_window_options(text, "t");
      ADD_FAILURE() << "no panic";
    } catch (const host::Panic& p) {
      // The message must quote the rejected text, so that a bad setting can be recognised from the
      // panic alone.
      EXPECT_THAT(p.message, HasSubstr("the portal URL \"" + std::string(text) + "\" is not a URL"));
    }
  }
}

TEST(ConfigRecord, UpdaterSettingsBlock) {
  const host::ConfigRecord record = build_config_record();
  ASSERT_EQ(record.plugins.size(), 1u);
  ASSERT_EQ(record.plugins.count("updater"), 1u);
  const json& updater = record.plugins.at("updater");
  const json expected = {
      {"endpoints", json::array({std::string(gamebox::settings::update_endpoint)})},
      {"pubkey", std::string(gamebox::settings::updater_pubkey)},
      {"windows", {{"installMode", "passive"}}},
  };
  EXPECT_EQ(updater, expected);
  // Indexing element 0 below needs this to be fatal.
  ASSERT_EQ(updater["endpoints"].size(), 1u);  // no second server to fall back to
  EXPECT_THAT(updater["endpoints"][0].get<std::string>(),
              ::testing::MatchesRegex("https://[^/]+/pc/quibex/latest\\.json"));
}

TEST(ConfigRecord, UpdaterPublicKeyIsAMinisignKeyFile) {
  // The key is copied into a string of its own, because the record is a temporary that ends with
  // this statement.
  const std::string pubkey = build_config_record().plugins.at("updater").get()["pubkey"];
  ASSERT_EQ(pubkey.size(), 152u);
  const auto file = base64_decode(pubkey);
  const std::string text(file.begin(), file.end());
  // Two lines, each ended by a line feed: a comment, then the key.
  const auto first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  ASSERT_EQ(text.back(), '\n');
  // The second line feed must be the last character, which rules out a third line.
  EXPECT_EQ(text.find('\n', first_end + 1), text.size() - 1);
  EXPECT_THAT(text.substr(0, first_end), ::testing::StartsWith("untrusted comment: "));
  // Takes what lies between the two line feeds. For "ab\ncd\n" the size is 6 and first_end is 2,
  // so it starts at 3 and takes 2 characters, "cd".
  const std::string key_line = text.substr(first_end + 1, text.size() - first_end - 2);
  EXPECT_EQ(key_line.size(), 56u);
  const auto key = base64_decode(key_line);
  // 56 Base64 characters are 14 groups of four, so 42 bytes without padding: 2 for the algorithm,
  // 8 for the key id and 32 for the key.
  ASSERT_EQ(key.size(), 42u);  // "Ed", key id, Ed25519 public key
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');
}

TEST(ConfigRecord, TwoBuildsAreEqual) {
  const host::ConfigRecord a = build_config_record();
  const host::ConfigRecord b = build_config_record();
  EXPECT_EQ(a.display_name, b.display_name);
  EXPECT_EQ(a.identifier, b.identifier);
  EXPECT_TRUE(a.app.windows == b.app.windows);
  EXPECT_EQ(a.bundle.icon, b.bundle.icon);
  EXPECT_EQ(a.plugins, b.plugins);
}

// ---- Package info ----

TEST(PackageInfo, Values) {
  const host::PackageInfo info = gamebox::config::build_package_info();
  EXPECT_EQ(info.app_name, kDisplayNameBytes);
  EXPECT_EQ(info.app_name, build_config_record().display_name);
  EXPECT_EQ(info.app_version, host::semver::Version::parse(gamebox::settings::app_version).value());
  EXPECT_EQ(info.app_version.to_string(), gamebox::settings::app_version);
  EXPECT_EQ(info.author_list, "Quibex");
  EXPECT_EQ(info.short_description, "\xe5\xb2\x9a\xe5\xb2\xab\xe6\xb8\xb8\xe6\x88\x8f");  // 岚岫游戏
  EXPECT_EQ(info.package_name, "quibex_web_app");
}

TEST(PackageInfo, ReleasesCompareWithTheAppVersion) {
  const auto current = gamebox::config::build_package_info().app_version;
  // Releases around this build's version, whatever it is.
  const auto v = [](std::uint64_t major, std::uint64_t minor, std::uint64_t patch, const char* suffix = "") {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + suffix;
  };
  const std::uint64_t M = current.major, m = current.minor, p = current.patch;
  struct Case {
    std::string release;
    bool newer;
  };
  // A pre-release sorts below its own release but above the one before it. With 1.0.6 as the
  // current version, 1.0.7-beta.1 is newer and 1.0.6-rc.1 is not. The table assumes that the
  // current version has no pre-release suffix itself.
  std::vector<Case> cases = {{v(M, m, p), false},          {v(M, m, p + 1), true},         {v(M, m + 1, 0), true},
                             {v(M, m, p + 1, "-beta.1"), true}, {v(M, m, p, "-rc.1"), false}, {v(M + 1, 0, 0), true}};
  // The parts are unsigned, so p - 1 would wrap to a huge number when p is 0.
  if (p > 0) cases.push_back({v(M, m, p - 1), false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    auto release = host::semver::Version::parse(c.release);
    ASSERT_TRUE(release.ok());
    EXPECT_EQ(*release > current, c.newer);
  }
}

TEST(PackageInfo, VersionThatDoesNotParseIsAFatalAssertion) {
  // Too few parts, no text, too many parts and a leading "v" are each refused.
  for (const char* text : {"1.0", "", "1.0.6.1", "v1.0.6"}) {
    SCOPED_TRACE(text);
    try {
      (void)gamebox::config::make_package_info("name", text);
      ADD_FAILURE() << "no panic";
    } catch (const host::Panic& p) {
      EXPECT_THAT(p.message, HasSubstr("is not a semantic version"));
    }
  }
  // A pre-release suffix is valid and survives the round trip through the parsed version.
  EXPECT_EQ(gamebox::config::make_package_info("name", "2.3.4-rc.1").app_version.to_string(), "2.3.4-rc.1");
}

}  // namespace
