/*
 * Tests the reader that turns a JSON object into WindowOptions, both from text and from an already
 * parsed value. A table of all options drives the checks of key spellings and of single fields,
 * and smaller tables cover value forms and error messages. Results are mostly compared as whole
 * structs against the defaults plus the intended change, so a field set by mistake shows up too.
 * read_ok and read_error wrap the text reader for either outcome. The last tests cover input that
 * only one of the two entry points can receive, and the nesting limit.
 */
#include "config/window_options_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using gamebox::config::read_window_options;
using gamebox::config::read_window_options_text;
using gamebox::config::window_option_keys;
using host::WindowOptions;
using nlohmann::json;
using ::testing::HasSubstr;

// One option: its written forms, a value other than the default, and what the
// value must set.
struct OptionCase {
  std::vector<std::string> forms;  // camelCase first
  json value;
  // Applied to a default WindowOptions, which then serves as the complete expected result.
  std::function<void(WindowOptions&)> expect;
};

// The order must be that of window_option_keys(), because one test compares the two lists index by
// index. A new option needs its entry here at the same position, with a value that differs from
// the default.
std::vector<OptionCase> option_cases() {
  using W = WindowOptions;
  return {
      {{"label"}, "popup", [](W& o) { o.label = "popup"; }},
      {{"create"}, false, [](W& o) { o.create = false; }},
      {{"url"}, "game/start.html", [](W& o) { o.url = {false, "game/start.html"}; }},
      {{"userAgent", "user-agent"}, "GameBox/1", [](W& o) { o.user_agent = "GameBox/1"; }},
      {{"dragDropEnabled", "drag-drop-enabled"}, false, [](W& o) { o.drag_drop_enabled = false; }},
      {{"center"}, true, [](W& o) { o.center = true; }},
      {{"x"}, 10, [](W& o) { o.x = 10.0; }},
      {{"y"}, -20.5, [](W& o) { o.y = -20.5; }},
      {{"width"}, 1024, [](W& o) { o.width = 1024.0; }},
      {{"height"}, 700.25, [](W& o) { o.height = 700.25; }},
      {{"minWidth", "min-width"}, 300, [](W& o) { o.min_width = 300.0; }},
      {{"minHeight", "min-height"}, 200, [](W& o) { o.min_height = 200.0; }},
      {{"maxWidth", "max-width"}, 1900, [](W& o) { o.max_width = 1900.0; }},
      {{"maxHeight", "max-height"}, 1000, [](W& o) { o.max_height = 1000.0; }},
      {{"preventOverflow", "prevent-overflow"}, json{{"width", 4}, {"height", 6}},
       [](W& o) { o.prevent_overflow = host::OverflowMargin{4, 6}; }},
      {{"resizable"}, false, [](W& o) { o.resizable = false; }},
      {{"maximizable"}, false, [](W& o) { o.maximizable = false; }},
      {{"minimizable"}, false, [](W& o) { o.minimizable = false; }},
      {{"closable"}, false, [](W& o) { o.closable = false; }},
      {{"title"}, "登录", [](W& o) { o.title = "登录"; }},
      {{"fullscreen"}, true, [](W& o) { o.fullscreen = true; }},
      {{"focus"}, false, [](W& o) { o.focus = false; }},
      {{"focusable"}, false, [](W& o) { o.focusable = false; }},
      {{"transparent"}, true, [](W& o) { o.transparent = true; }},
      {{"maximized"}, true, [](W& o) { o.maximized = true; }},
      {{"visible"}, false, [](W& o) { o.visible = false; }},
      {{"decorations"}, false, [](W& o) { o.decorations = false; }},
      {{"alwaysOnBottom", "always-on-bottom"}, true, [](W& o) { o.always_on_bottom = true; }},
      {{"alwaysOnTop", "always-on-top"}, true, [](W& o) { o.always_on_top = true; }},
      {{"visibleOnAllWorkspaces", "visible-on-all-workspaces"}, true,
       [](W& o) { o.visible_on_all_workspaces = true; }},
      {{"contentProtected", "content-protected"}, true, [](W& o) { o.content_protected = true; }},
      {{"skipTaskbar", "skip-taskbar"}, true, [](W& o) { o.skip_taskbar = true; }},
      {{"windowClassname"}, "gamebox", [](W& o) { o.window_classname = "gamebox"; }},
      {{"theme"}, "dark", [](W& o) { o.theme = host::Theme::Dark; }},
      {{"titleBarStyle", "title-bar-style"}, "Overlay", [](W& o) { o.title_bar_style = host::TitleBarStyle::Overlay; }},
      {{"trafficLightPosition", "traffic-light-position"}, json{{"x", 12}, {"y", 14.5}},
       [](W& o) { o.traffic_light_position = std::pair{12.0, 14.5}; }},
      {{"hiddenTitle", "hidden-title"}, true, [](W& o) { o.hidden_title = true; }},
      {{"acceptFirstMouse", "accept-first-mouse"}, true, [](W& o) { o.accept_first_mouse = true; }},
      {{"tabbingIdentifier", "tabbing-identifier"}, "tabs", [](W& o) { o.tabbing_identifier = "tabs"; }},
      {{"additionalBrowserArgs", "additional-browser-args"}, "--mute-audio",
       [](W& o) { o.additional_browser_args = "--mute-audio"; }},
      {{"shadow"}, false, [](W& o) { o.shadow = false; }},
      {{"windowEffects", "window-effects"}, json{{"effects", json::array({"mica"})}},
       [](W& o) { o.window_effects = json{{"effects", json::array({"mica"})}}; }},
      {{"incognito"}, true, [](W& o) { o.incognito = true; }},
      {{"parent"}, "main", [](W& o) { o.parent = "main"; }},
      {{"proxyUrl", "proxy-url"}, "http://127.0.0.1:3128/", [](W& o) { o.proxy_url = "http://127.0.0.1:3128/"; }},
      {{"zoomHotkeysEnabled", "zoom-hotkeys-enabled"}, true, [](W& o) { o.zoom_hotkeys_enabled = true; }},
      {{"browserExtensionsEnabled", "browser-extensions-enabled"}, true,
       [](W& o) { o.browser_extensions_enabled = true; }},
      {{"useHttpsScheme", "use-https-scheme"}, true, [](W& o) { o.use_https_scheme = true; }},
      {{"devtools"}, true, [](W& o) { o.devtools = true; }},
      {{"backgroundColor", "background-color"}, "#10203040",
       [](W& o) { o.background_color = std::array<std::uint8_t, 4>{0x10, 0x20, 0x30, 0x40}; }},
      {{"backgroundThrottling", "background-throttling"}, "suspend",
       [](W& o) { o.background_throttling = host::BackgroundThrottling::Suspend; }},
      {{"javascriptDisabled", "javascript-disabled"}, true, [](W& o) { o.javascript_disabled = true; }},
      {{"allowLinkPreview", "allow-link-preview"}, false, [](W& o) { o.allow_link_preview = false; }},
      {{"disableInputAccessoryView", "disable-input-accessory-view", "disable_input_accessory_view"}, true,
       [](W& o) { o.disable_input_accessory_view = true; }},
  };
}

// Reads text that should be accepted. A refusal is recorded as a failure and the defaults are
// returned, so the caller can go on; error() is consulted only when there is an error.
WindowOptions read_ok(const std::string& text) {
  auto r = read_window_options_text(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? r.value() : WindowOptions{};
}

// Reads text that should be refused and returns the message. If the text is accepted after all,
// the result is empty, and a caller looking for a message part fails as well.
std::string read_error(const std::string& text) {
  auto r = read_window_options_text(text);
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? std::string() : r.error().message;
}

TEST(WindowOptionsReader, KnowsTheFiftyFourOptionsInTheirWrittenForms) {
  const auto cases = option_cases();
  const auto keys = window_option_keys();
  // Both sizes are fatal checks, since the loop indexes the two lists in parallel.
  ASSERT_EQ(keys.size(), 54u);
  ASSERT_EQ(cases.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Builds the spellings in the order camelCase, kebab, snake and leaves out the empty ones.
    // "label" ends up with one form, "minWidth" with two and "disableInputAccessoryView" with
    // three.
    std::vector<std::string> forms{std::string(keys[i].name)};
    if (!keys[i].kebab.empty()) forms.emplace_back(keys[i].kebab);
    if (!keys[i].snake.empty()) forms.emplace_back(keys[i].snake);
    EXPECT_EQ(forms, cases[i].forms) << "option " << i;
  }
}

// Sends one option at a time and compares the whole struct, so a key wired to the wrong field, or
// to an additional one, fails.
TEST(WindowOptionsReader, EachOptionInEachFormSetsItsFieldOnly) {
  for (const auto& c : option_cases()) {
    WindowOptions expected;
    c.expect(expected);
    // With a value equal to the default, a reader that ignored the option would pass unnoticed.
    ASSERT_FALSE(expected == WindowOptions{}) << c.forms[0] << ": the test value must differ from the default";
    for (const auto& form : c.forms) {
      SCOPED_TRACE(form);
      // nlohmann reads a braced list of pairs that start with a string as an object, so this is
      // {"form": value} and not an array.
      const json options = {{form, c.value}};
      auto r = read_window_options(options);
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_TRUE(r.value() == expected);
      // The text reader agrees.
      EXPECT_TRUE(read_ok(options.dump()) == expected);
    }
  }
}

TEST(WindowOptionsReader, EmptyObjectGivesTheDefaults) {
  const WindowOptions o = read_ok("{}");
  EXPECT_TRUE(o == WindowOptions{});
  EXPECT_EQ(o.label, "main");
  EXPECT_TRUE(o.create);
  // The default address is a page of the application, not an external URL.
  EXPECT_EQ(o.url, (host::WindowUrl{false, "index.html"}));
  EXPECT_EQ(o.width, 800);
  EXPECT_EQ(o.height, 600);
  EXPECT_FALSE(o.center);
  EXPECT_FALSE(o.theme.has_value());
  EXPECT_EQ(o.title_bar_style, host::TitleBarStyle::Visible);
}

TEST(WindowOptionsReader, APageWindowWithLabelAndUrlOnlyKeepsTheDefaults) {
  const WindowOptions o = read_ok(R"({"label":"newwindow","url":"https://www.quibex.com/login.php?a=1"})");
  WindowOptions expected;
  expected.label = "newwindow";
  expected.url = {true, "https://www.quibex.com/login.php?a=1"};
  // Equality of the whole struct shows that no option is filled in or required beyond the two that
  // were given.
  EXPECT_TRUE(o == expected);
  EXPECT_EQ(o.title, WindowOptions{}.title);
}

// For the title, null means the same as leaving the key out. That is not general: a null label is
// refused in a later test.
TEST(WindowOptionsReader, ANullTitleKeepsTheDefaultTitle) {
  // Marked links without "data-title" send a null title.
  const WindowOptions o = read_ok(R"({"label":"x","title":null,"width":1250})");
  EXPECT_EQ(o.title, WindowOptions{}.title);
  EXPECT_EQ(o.width, 1250);
}

// Text that parses as an absolute URL is stored in normalised form: scheme and host in lower case,
// "/" for an empty path, a space as %20. Everything else counts as a page path and is kept exactly
// as given, even when empty.
TEST(WindowOptionsReader, UrlIsExternalWhenItParsesAsAnAbsoluteUrl) {
  const struct {
    const char* given;
    bool external;
    const char* value;
  } cases[] = {
      {"https://www.quibex.com/pc.php", true, "https://www.quibex.com/pc.php"},
      {"HTTPS://WWW.Quibex.COM", true, "https://www.quibex.com/"},
      {"http://127.0.0.1:8001/a b", true, "http://127.0.0.1:8001/a%20b"},
      {"index.html", false, "index.html"},
      {"/dialog.html", false, "/dialog.html"},
      {"assets/host.svg", false, "assets/host.svg"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const WindowOptions o = read_ok(json{{"url", c.given}}.dump());
    EXPECT_EQ(o.url.external, c.external);
    EXPECT_EQ(o.url.value, c.value);
  }
}

// Only the whole word "dark" selects the dark theme, whatever its case. Extra letters or a leading
// space make it light instead of an error, so unknown theme names are accepted. Null leaves the
// theme unset, and a value that is not text is refused.
TEST(WindowOptionsReader, ThemeDarkInAnyCaseIsDarkOtherTextLightNullAbsent) {
  const struct {
    json value;
    std::optional<host::Theme> theme;
  } cases[] = {
      {"dark", host::Theme::Dark},   {"DARK", host::Theme::Dark},      {"Dark", host::Theme::Dark},
      {"dArK", host::Theme::Dark},   {"light", host::Theme::Light},    {"Light", host::Theme::Light},
      {"", host::Theme::Light},      {"darker", host::Theme::Light},   {" dark", host::Theme::Light},
      {"auto", host::Theme::Light},  {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    // The nullptr in the table becomes JSON null here.
    const WindowOptions o = read_ok(json{{"theme", c.value}}.dump());
    EXPECT_EQ(o.theme, c.theme);
  }
  EXPECT_THAT(read_error(R"({"theme":1})"), HasSubstr("window option \"theme\": expected"));
}

// The largest unsigned 64-bit integer has no exact double. The text and the literal both round to
// 2 to the power of 64, which is why they compare equal.
TEST(WindowOptionsReader, AnyJsonNumberIsTakenAsADouble) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"800", 800.0},      {"1250.5", 1250.5}, {"-3", -3.0},  {"1e3", 1000.0},
      {"0", 0.0},          {"18446744073709551615", 18446744073709551615.0},
      {"-0.25", -0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each number goes into a plain field and an optional one, so both kinds of reading are
    // covered.
    const WindowOptions o = read_ok(std::string(R"({"width":)") + c.text + R"(,"x":)" + c.text + "}");
    EXPECT_EQ(o.width, c.value);
    // An unset optional never equals a number, so this also proves that x was set.
    EXPECT_EQ(o.x, c.value);
  }
}

// These options have "unset" as a state or, like preventOverflow, take null as one. The mix of
// camelCase and kebab keys shows that null is accepted under either spelling.
TEST(WindowOptionsReader, OptionalValuesAcceptNull) {
  const WindowOptions o = read_ok(
      R"({"userAgent":null,"x":null,"min-width":null,"preventOverflow":null,"windowClassname":null,
          "trafficLightPosition":null,"windowEffects":null,"parent":null,"proxyUrl":null,"devtools":null,
          "backgroundColor":null,"backgroundThrottling":null,"theme":null})");
  EXPECT_TRUE(o == WindowOptions{});
}

// Covers the alternative ways to write one value. Colours come as a list, an object or hex text,
// and a missing alpha becomes 255. Short hex doubles each digit, so "#fA0" is ff, aa, 00, or 255,
// 170, 0. The margin takes the full unsigned 32-bit range, up to 4294967295.
TEST(WindowOptionsReader, ValueFormsOfCompositeOptions) {
  const struct {
    const char* text;
    std::function<void(WindowOptions&)> expect;
  } cases[] = {
      {R"({"preventOverflow":true})", [](WindowOptions& o) { o.prevent_overflow = true; }},
      {R"({"preventOverflow":{"width":4294967295,"height":0}})",
       [](WindowOptions& o) { o.prevent_overflow = host::OverflowMargin{4294967295u, 0}; }},
      {R"({"backgroundColor":[1,2,3]})",
       [](WindowOptions& o) { o.background_color = std::array<std::uint8_t, 4>{1, 2, 3, 255}; }},
      {R"({"backgroundColor":[1,2,3,4]})",
       [](WindowOptions& o) { o.background_color = std::array<std::uint8_t, 4>{1, 2, 3, 4}; }},
      {R"({"backgroundColor":{"red":255,"green":0,"blue":16}})",
       [](WindowOptions& o) { o.background_color = std::array<std::uint8_t, 4>{255, 0, 16, 255}; }},
      {R"({"backgroundColor":"#fA0"})",
       [](WindowOptions& o) { o.background_color = std::array<std::uint8_t, 4>{255, 170, 0, 255}; }},
      {R"({"backgroundColor":"#1234"})",
       [](WindowOptions& o) { o.background_color = std::array<std::uint8_t, 4>{0x11, 0x22, 0x33, 0x44}; }},
      {R"({"backgroundColor":"#0a0b0c"})",
       [](WindowOptions& o) { o.background_color = std::array<std::uint8_t, 4>{10, 11, 12, 255}; }},
      {R"({"titleBarStyle":"transparent"})",
       [](WindowOptions& o) { o.title_bar_style = host::TitleBarStyle::Transparent; }},
      {R"({"backgroundThrottling":"disabled"})",
       [](WindowOptions& o) { o.background_throttling = host::BackgroundThrottling::Disabled; }},
      {R"({"background-throttling":"throttle"})",
       [](WindowOptions& o) { o.background_throttling = host::BackgroundThrottling::Throttle; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh default for each case, so that nothing carries over from the one before.
    WindowOptions expected;
    c.expect(expected);
    EXPECT_TRUE(read_ok(c.text) == expected);
  }
}

// The message is a part that has to occur in the error, not its full text.
struct ErrorCase {
  const char* text;
  const char* message;
};

// Runs a table of inputs that must all be refused. The trace adds the input to a failure, which
// would otherwise point only at this shared loop.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(read_error(c.text), HasSubstr(c.message));
  }
}

// One unknown key refuses the whole object, even beside valid ones. Keys must match a listed
// spelling exactly: another case, a snake form the option does not have, or a mixture of hyphens
// and underscores does not count.
TEST(WindowOptionsReader, RefusesUnknownKeysAsAWhole) {
  expect_errors({
      {R"({"label":"a","foo":1})", "unknown window option \"foo\""},
      {R"({"MinWidth":1})", "unknown window option \"MinWidth\""},
      {R"({"min_width":1})", "unknown window option \"min_width\""},
      {R"({"window-classname":"x"})", "unknown window option \"window-classname\""},
      {R"({"disable_input-accessory_view":true})", "unknown window option \"disable_input-accessory_view\""},
      {R"({"":true})", "unknown window option \"\""},
      {R"({"width":"wrong type","zzz":1})", "unknown window option \"zzz\""},  // keys are checked first
  });
}

// Two spellings of one option count as the same option, and equal values do not excuse the
// repetition. The message from the text reader uses the camelCase name, whichever spelling came
// first. Inside nested objects a plain repeated key is refused too. A parsed JSON object could no
// longer show such repeats, so they have to be noticed while the text is read.
TEST(WindowOptionsReader, RefusesAnOptionGivenTwice) {
  expect_errors({
      {R"({"width":1,"width":2})", "window option \"width\" is given twice"},
      {R"({"minWidth":1,"min-width":2})", "window option \"minWidth\" is given twice"},
      {R"({"min-width":1,"minWidth":1})", "window option \"minWidth\" is given twice"},
      {R"({"disableInputAccessoryView":true,"disable_input_accessory_view":true})",
       "window option \"disableInputAccessoryView\" is given twice"},
      {R"({"disable-input-accessory-view":true,"disable_input_accessory_view":false})",
       "window option \"disableInputAccessoryView\" is given twice"},
      {R"({"preventOverflow":{"width":1,"width":2,"height":3}})", "key \"width\" is given twice in one object"},
      {R"({"windowEffects":{"effects":[],"state":1,"state":2}})", "key \"state\" is given twice in one object"},
  });
  // The same pair is caught when the object was parsed elsewhere.
  auto r = read_window_options(json{{"skipTaskbar", true}, {"skip-taskbar", true}});
  ASSERT_FALSE(r.ok());
  // The two spellings are different keys to the JSON object, so both are still present. Its keys
  // are kept sorted, and '-' sorts before 'T', so "skip-taskbar" comes first although it was
  // written second.
  EXPECT_THAT(r.error().message, HasSubstr("\"skip-taskbar\" and as \"skipTaskbar\""));
  // A key may repeat across different objects.
  EXPECT_TRUE(read_window_options_text(R"({"windowEffects":{"a":{"x":1},"b":{"x":2}}})").ok());
}

// Values are not converted: "800" is no number and 1 is no boolean. The message repeats the key as
// the input spelled it, and "or null" appears for options that may be unset. Limits are tested
// just outside the range, such as 4294967296 for a margin and 256 for a colour channel. Nested
// objects must have exactly their own keys, apart from a colour's optional alpha.
TEST(WindowOptionsReader, RefusesValuesOfTheWrongType) {
  expect_errors({
      {R"({"width":"800"})", "window option \"width\": expected a number, got string"},
      {R"({"height":null})", "window option \"height\": expected a number, got null"},
      {R"({"center":1})", "window option \"center\": expected a boolean, got number"},
      {R"({"drag-drop-enabled":"yes"})", "window option \"drag-drop-enabled\": expected a boolean, got string"},
      {R"({"label":null})", "window option \"label\": expected a string, got null"},
      {R"({"title":["a"]})", "window option \"title\": expected a string or null, got array"},
      {R"({"url":5})", "window option \"url\": expected a string"},
      {R"({"x":"1"})", "window option \"x\": expected a number or null, got string"},
      {R"({"x":true})", "window option \"x\": expected a number or null, got boolean"},
      {R"({"userAgent":1})", "window option \"userAgent\": expected a string or null, got number"},
      {R"({"devtools":"on"})", "window option \"devtools\": expected a boolean or null, got string"},
      {R"({"preventOverflow":1})", "window option \"preventOverflow\": expected a boolean, a margin object"},
      {R"({"preventOverflow":{"width":-1,"height":2}})", "margin width: expected an unsigned 32-bit integer, got -1"},
      {R"({"preventOverflow":{"width":4294967296,"height":2}})", "margin width: expected an unsigned 32-bit integer"},
      {R"({"preventOverflow":{"width":1.5,"height":2}})", "margin width: expected an unsigned 32-bit integer, got number"},
      {R"({"preventOverflow":{"width":1}})", "missing key \"height\""},
      {R"({"preventOverflow":{"width":1,"height":2,"depth":3}})", "unknown key \"depth\""},
      {R"({"trafficLightPosition":{"x":1}})", "missing key \"y\""},
      {R"({"trafficLightPosition":[1,2]})", "expected a position object"},
      {R"({"titleBarStyle":"Hidden"})", "expected \"Visible\", \"Transparent\" or \"Overlay\", got \"Hidden\""},
      {R"({"titleBarStyle":null})", "window option \"titleBarStyle\": expected"},
      {R"({"windowEffects":[]})", "expected an effects object or null, got array"},
      {R"({"proxyUrl":"not a url"})", "window option \"proxyUrl\": expected an absolute URL"},
      {R"({"backgroundColor":[1,2]})", "expected a colour list of 3 or 4 channels, got 2"},
      {R"({"backgroundColor":[1,2,256]})", "colour channel out of range 0..255: 256"},
      {R"({"backgroundColor":"#12345"})", "expected a colour"},
      {R"({"backgroundColor":"red"})", "expected a colour"},
      {R"({"backgroundColor":{"red":1,"green":2}})", "missing key \"blue\""},
      {R"({"backgroundColor":true})", "expected a colour"},
      {R"({"backgroundThrottling":"fast"})", "expected \"disabled\", \"suspend\" or \"throttle\", got \"fast\""},
      {R"({"backgroundThrottling":"Suspend"})", "expected \"disabled\", \"suspend\" or \"throttle\""},
  });
}

TEST(WindowOptionsReader, RefusesTextThatIsNotAJsonObject) {
  expect_errors({
      {"", "window options are not valid JSON"},
      {"{", "window options are not valid JSON"},
      {R"({"width":1} x)", "window options are not valid JSON"},
      {R"({"title":"\u00"})", "window options are not valid JSON"},
      {"{\"title\":\"\xff\"}", "window options are not valid JSON"},
      {"[]", "window options must be a JSON object, got array"},
      {"null", "window options must be a JSON object, got null"},
      {"\"main\"", "window options must be a JSON object, got string"},
  });
}

TEST(WindowOptionsReader, NonFiniteNumbersAreRefused) {
  // JSON text cannot hold them, a JSON value built in code can.
  auto r = read_window_options(json{{"width", std::numeric_limits<double>::infinity()}});
  ASSERT_FALSE(r.ok());
  // Going through text would not reach this check, since nlohmann writes infinity as null, which
  // gives a different error for the width.
  EXPECT_THAT(r.error().message, HasSubstr("expected a finite number"));
}

// An empty array inside `levels` more arrays (levels + 1 in all), built by moves only.
json nested_arrays(std::size_t levels) {
  // Starts with the innermost array and wraps it from the inside out, so no recursion is needed at
  // any depth.
  json value = json::array();
  for (std::size_t i = 0; i < levels; ++i) {
    json outer = json::array();
    // Moving hands over the nested value as it is. A copy would walk the whole nest again at every
    // step.
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

TEST(WindowOptionsReader, NestingIsLimitedTo64Levels) {
  // The options object is level 1, the effects object level 2.
  auto text_at = [](std::size_t levels) {
    // Two levels are the objects, the rest are brackets: 64 gives 62 nested arrays. The argument
    // must be at least 2, or the unsigned subtraction wraps.
    return R"({"windowEffects":{"a":)" + std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}}";
  };
  // Exactly 64 levels is still accepted, and 65 below is the first depth refused.
  auto ok = read_window_options_text(text_at(64));
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_TRUE(ok->window_effects.has_value());
  // The large depths matter because a reader that recursed once per level without a limit could
  // run out of stack before it reported anything.
  for (std::size_t levels : {65u, 1000u, 200000u}) {
    SCOPED_TRACE(levels);
    EXPECT_THAT(read_error(text_at(levels)), HasSubstr("window options are nested more than 64 levels deep"));
  }
  // The top level is an array here, yet the error is about nesting: the depth is refused before
  // the type of the value.
  EXPECT_THAT(read_error(std::string(100000, '[') + std::string(100000, ']')),
              HasSubstr("nested more than 64 levels deep"));

  // A value parsed elsewhere is checked before it is kept.
  for (std::size_t levels : {62u, 63u, 200000u}) {
    SCOPED_TRACE(levels);
    json effects = json::object();
    // nested_arrays(n) makes n + 1 arrays. For 63 levels that is nested_arrays(61), so 62 arrays,
    // plus the effects object.
    effects["a"] = nested_arrays(levels - 2);  // with the effects object: `levels` levels
    json options = json::object();
    // Moved for the same reason as in nested_arrays: copying 200000 levels would descend through
    // all of them.
    options["windowEffects"] = std::move(effects);
    auto r = read_window_options(options);
    // Both 62 and 63 must pass, the second being the exact limit.
    if (levels <= 63) {
      EXPECT_TRUE(r.ok()) << r.error().message;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_THAT(r.error().message, HasSubstr("the effects object is nested more than 63 levels deep"));
    }
  }
}

}  // namespace
