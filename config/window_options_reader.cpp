/*
 * Turns window options written as JSON into host::WindowOptions, or into an error that names the
 * offending option. The text entry point first parses with a watcher that catches deep nesting and
 * repeated keys, which the parsed value could no longer show, and then joins the entry point for
 * parsed values. There every key is matched to a row of one table before the rows' readers run in
 * table order. A reader writes its field and returns nullopt, or returns a description of the
 * problem. Options not given keep the defaults of WindowOptions, and an error never comes with
 * partial options.
 */
#include "config/window_options_reader.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/url/url.h"

namespace gamebox::config {
namespace {

using nlohmann::json;
using host::WindowOptions;

// Nesting limits: the options object with its values, and the one option that
// keeps a JSON value as it is.
constexpr std::size_t kMaxTextDepth = 64;
// One level less, because the effects object already sits inside the options object: 1 + 63 = 64.
constexpr std::size_t kMaxEffectsDepth = kMaxTextDepth - 1;

// What is wrong with a value; nullopt when it was read.
using Problem = std::optional<std::string>;
using Reader = Problem (*)(const json& value, WindowOptions& out);

// Ends a message with the JSON type, not the value, for instance ", got string". Integers and
// floats are both called "number", so range errors print the value instead.
std::string got(const json& v) { return std::string(", got ") + v.type_name(); }

Problem expected(const char* what, const json& v) { return std::string("expected ") + what + got(v); }

// JSON text cannot spell infinity or NaN, but a json value built in code can hold them.
bool is_finite_number(const json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

// `out` is written only on success, so callers may pass a field of the options directly.
Problem read_number(const json& v, double& out) {
  if (!v.is_number()) return expected("a number", v);
  if (!is_finite_number(v)) return std::string("expected a finite number");
  out = v.get<double>();
  return std::nullopt;
}

Problem read_u32(const json& v, std::uint32_t& out) {
  // nlohmann stores integers as signed or unsigned, and is_number_integer() is true for both.
  // Signed values are tested as signed first, since -1 read as unsigned would wrap to a huge
  // number. 4294967295 is accepted and 4294967296 is not. A float such as 800.0 is refused even
  // though it is whole.
  const bool fits = (v.is_number_unsigned() && v.get<std::uint64_t>() <= UINT32_MAX) ||
                    (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() >= 0 &&
                     v.get<std::int64_t>() <= static_cast<std::int64_t>(UINT32_MAX));
  if (!fits) {
    // Here the type is right and the range is wrong, so the value itself is more useful than the
    // word "number".
    if (v.is_number_integer()) return std::string("expected an unsigned 32-bit integer, got ") + v.dump();
    return expected("an unsigned 32-bit integer", v);
  }
  // Exact for both kinds, as negative values were ruled out above.
  out = static_cast<std::uint32_t>(v.get<std::uint64_t>());
  return std::nullopt;
}

// ---- Readers by value kind ----

// A null title (a marked link without "data-title") keeps the host's default.
Problem title(const json& v, WindowOptions& o) {
  // The field is a plain string that cannot be empty of a value, so null leaves it alone instead
  // of clearing it as optional_text does.
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) return expected("a string or null", v);
  o.title = v.get<std::string>();
  return std::nullopt;
}

// The field is a template argument, so each use compiles to a plain function whose address fits
// Reader and can stand in the constant table.
template <std::string WindowOptions::*M>
Problem text(const json& v, WindowOptions& o) {
  if (!v.is_string()) return expected("a string", v);
  o.*M = v.get<std::string>();
  return std::nullopt;
}

template <std::optional<std::string> WindowOptions::*M>
Problem optional_text(const json& v, WindowOptions& o) {
  // Null is a valid way to say "not set" and clears the field, whereas text() refuses it.
  if (v.is_null()) {
    o.*M = std::nullopt;
    return std::nullopt;
  }
  if (!v.is_string()) return expected("a string or null", v);
  o.*M = v.get<std::string>();
  return std::nullopt;
}

template <bool WindowOptions::*M>
Problem boolean(const json& v, WindowOptions& o) {
  // No conversion takes place: 0, 1, "true" and null are all refused.
  if (!v.is_boolean()) return expected("a boolean", v);
  o.*M = v.get<bool>();
  return std::nullopt;
}

template <std::optional<bool> WindowOptions::*M>
Problem optional_boolean(const json& v, WindowOptions& o) {
  if (v.is_null()) {
    o.*M = std::nullopt;
    return std::nullopt;
  }
  if (!v.is_boolean()) return expected("a boolean or null", v);
  o.*M = v.get<bool>();
  return std::nullopt;
}

template <double WindowOptions::*M>
Problem number(const json& v, WindowOptions& o) {
  return read_number(v, o.*M);
}

template <std::optional<double> WindowOptions::*M>
Problem optional_number(const json& v, WindowOptions& o) {
  if (v.is_null()) {
    o.*M = std::nullopt;
    return std::nullopt;
  }
  // Tested here as well as in read_number so that the message mentions null as an accepted value.
  if (!v.is_number()) return expected("a number or null", v);
  // Read into a local first, so the optional is filled only by a finite number.
  double d = 0;
  if (auto p = read_number(v, d)) return p;
  o.*M = d;
  return std::nullopt;
}

// ---- Readers of single options ----

Problem url(const json& v, WindowOptions& o) {
  if (!v.is_string()) return expected("a string (a URL or the path of an embedded page)", v);
  const auto& s = v.get_ref<const std::string&>();
  // Failing to parse is not an error here. Such text is kept unchanged with the flag false and
  // stands for the path of an embedded page, while a parsed URL is stored in its written-out form
  // with the flag true.
  auto parsed = host::url::Url::parse(s);
  if (parsed.ok()) {
    o.url = host::WindowUrl{true, parsed->href()};
  } else {
    o.url = host::WindowUrl{false, s};
  }
  return std::nullopt;
}

// Reads an object that must hold exactly the given keys.
Problem exact_object(const json& v, std::initializer_list<std::string_view> keys, const char* what) {
  // After success both keys are known to be present, so the callers' at() calls cannot throw.
  // Unknown keys are reported before missing ones, which makes a misspelled key show up under the
  // name that was written.
  if (!v.is_object()) return expected(what, v);
  for (const auto& [key, value] : v.items()) {
    (void)value;
    bool known = false;
    for (auto k : keys) known = known || key == k;
    if (!known) return "unknown key \"" + key + "\" in " + what;
  }
  for (auto k : keys)
    if (!v.contains(k)) return "missing key \"" + std::string(k) + "\" in " + what;
  return std::nullopt;
}

Problem prevent_overflow(const json& v, WindowOptions& o) {
  if (v.is_null()) {
    o.prevent_overflow = std::nullopt;
    return std::nullopt;
  }
  if (v.is_boolean()) {
    o.prevent_overflow = v.get<bool>();
    return std::nullopt;
  }
  // Checked before exact_object so that the message lists all the accepted forms, not just the
  // margin object.
  if (!v.is_object()) return expected("a boolean, a margin object {\"width\", \"height\"} or null", v);
  if (auto p = exact_object(v, {"width", "height"}, "a margin object")) return p;
  // Filled locally, so a bad height after a good width leaves the option untouched.
  host::OverflowMargin margin;
  if (auto p = read_u32(v.at("width"), margin.width)) return "margin width: " + *p;
  if (auto p = read_u32(v.at("height"), margin.height)) return "margin height: " + *p;
  o.prevent_overflow = margin;
  return std::nullopt;
}

// Folds only the ASCII letters, independent of the locale. Other bytes must match exactly.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Problem theme(const json& v, WindowOptions& o) {
  if (v.is_null()) {
    o.theme = std::nullopt;
    return std::nullopt;
  }
  if (!v.is_string()) return expected("\"light\", \"dark\" or null", v);
  // Only "dark", in any letter case, selects Dark. Every other string selects Light without an
  // error, unlike title_bar_style, which refuses unknown names.
  o.theme = equals_ignoring_case(v.get_ref<const std::string&>(), "dark") ? host::Theme::Dark : host::Theme::Light;
  return std::nullopt;
}

Problem title_bar_style(const json& v, WindowOptions& o) {
  static constexpr std::pair<std::string_view, host::TitleBarStyle> styles[] = {
      {"Visible", host::TitleBarStyle::Visible},
      {"Transparent", host::TitleBarStyle::Transparent},
      {"Overlay", host::TitleBarStyle::Overlay},
  };
  // The option has no unset state, so null is refused together with the other types at the end.
  if (v.is_string()) {
    for (const auto& [name, style] : styles) {
      if (equals_ignoring_case(v.get_ref<const std::string&>(), name)) {
        o.title_bar_style = style;
        return std::nullopt;
      }
    }
    return "expected \"Visible\", \"Transparent\" or \"Overlay\", got " + v.dump();
  }
  return expected("\"Visible\", \"Transparent\" or \"Overlay\"", v);
}

Problem traffic_light_position(const json& v, WindowOptions& o) {
  if (v.is_null()) {
    o.traffic_light_position = std::nullopt;
    return std::nullopt;
  }
  // Also refuses values that are not objects, so no separate type check is needed. Coordinates may
  // be negative or fractional, since read_number asks only for a finite number.
  if (auto p = exact_object(v, {"x", "y"}, "a position object {\"x\", \"y\"}")) return p;
  std::pair<double, double> position;
  if (auto p = read_number(v.at("x"), position.first)) return "position x: " + *p;
  if (auto p = read_number(v.at("y"), position.second)) return "position y: " + *p;
  o.traffic_light_position = position;
  return std::nullopt;
}

// Whether `v` nests arrays and objects more than `limit` levels deep. Walks
// with a stack of its own: copying or comparing JSON values recurses, so
// deeper values must be refused before they are kept.
bool nested_deeper_than(const json& v, std::size_t limit) {
  // The value itself counts as level 1. With limit 1, {} passes, while {"a": []} does not, because
  // its array is at level 2. The list holds pointers into `v`, which must stay unchanged during
  // the walk.
  std::vector<std::pair<const json*, std::size_t>> pending{{&v, 1}};
  while (!pending.empty()) {
    // The pair is copied, because pop_back() destroys the element it came from.
    const auto [value, depth] = pending.back();
    pending.pop_back();
    // Plain values add no level, so a number inside the deepest permitted array is still accepted.
    if (!value->is_structured()) continue;
    if (depth > limit) return true;
    for (const auto& child : *value) pending.emplace_back(&child, depth + 1);
  }
  return false;
}

Problem window_effects(const json& v, WindowOptions& o) {
  if (v.is_null()) {
    o.window_effects = std::nullopt;
    return std::nullopt;
  }
  if (!v.is_object()) return expected("an effects object or null", v);
  // Has to come before the assignment below, which copies the value recursively. The check is
  // needed even though the text reader limits nesting, because read_window_options can receive a
  // value that was never parsed from text.
  if (nested_deeper_than(v, kMaxEffectsDepth))
    return "the effects object is nested more than " + std::to_string(kMaxEffectsDepth) + " levels deep";
  // The keys inside are not examined here; only the type and the depth are.
  o.window_effects = v;
  return std::nullopt;
}

Problem proxy_url(const json& v, WindowOptions& o) {
  if (v.is_null()) {
    o.proxy_url = std::nullopt;
    return std::nullopt;
  }
  if (!v.is_string()) return expected("a URL string or null", v);
  auto parsed = host::url::Url::parse(v.get_ref<const std::string&>());
  // Unlike the url option, text that does not parse is an error, as there is no second meaning for
  // it.
  if (!parsed.ok()) return "expected an absolute URL: " + parsed.error().message;
  o.proxy_url = parsed->href();
  return std::nullopt;
}

// Returns -1 for a character that is no hexadecimal digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A colour as "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa"; alpha defaults to opaque.
std::optional<std::array<std::uint8_t, 4>> hex_colour(std::string_view s) {
  if (s.empty() || s[0] != '#') return std::nullopt;
  s.remove_prefix(1);
  // All digits are checked up front, so the arithmetic below never sees the -1 of hex_value.
  for (char c : s)
    if (hex_value(c) < 0) return std::nullopt;
  std::array<std::uint8_t, 4> rgba{0, 0, 0, 255};
  if (s.size() == 3 || s.size() == 4) {
    // A short digit stands for itself doubled, and d * 16 + d is d * 17: "8" gives 136, which is
    // 0x88, and "f" gives 255.
    for (std::size_t i = 0; i < s.size(); ++i) rgba[i] = static_cast<std::uint8_t>(hex_value(s[i]) * 17);
  } else if (s.size() == 6 || s.size() == 8) {
    // Two digits make one channel: "1a2b3c" gives 26, 43 and 60. With six digits the loop stops
    // after three channels and alpha stays 255.
    for (std::size_t i = 0; i < s.size() / 2; ++i)
      rgba[i] = static_cast<std::uint8_t>(hex_value(s[2 * i]) * 16 + hex_value(s[2 * i + 1]));
  } else {
    return std::nullopt;
  }
  return rgba;
}

Problem read_channel(const json& v, std::uint8_t& out) {
  // Only integers count as channels, so 1.0 is refused. 255 is the last value accepted; 256 and -1
  // get the range message.
  if (v.is_number_integer()) {
    const bool in_range = v.is_number_unsigned() ? v.get<std::uint64_t>() <= 255
                                                 : (v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 255);
    if (in_range) {
      out = static_cast<std::uint8_t>(v.get<std::uint64_t>());
      return std::nullopt;
    }
    return "colour channel out of range 0..255: " + v.dump();
  }
  return expected("a colour channel 0..255", v);
}

Problem background_color(const json& v, WindowOptions& o) {
  static constexpr const char* forms = "a colour (\"#rrggbb[aa]\", [r, g, b(, a)] or {\"red\", \"green\", \"blue\"(, \"alpha\")}) or null";
  if (v.is_null()) {
    o.background_color = std::nullopt;
    return std::nullopt;
  }
  // All three forms fill this local array, and the option is set only once every channel was read.
  // A missing alpha keeps the 255.
  std::array<std::uint8_t, 4> rgba{0, 0, 0, 255};
  if (v.is_string()) {
    auto c = hex_colour(v.get_ref<const std::string&>());
    if (!c) return "expected a colour \"#rgb\", \"#rgba\", \"#rrggbb\" or \"#rrggbbaa\", got " + v.dump();
    rgba = *c;
  } else if (v.is_array()) {
    if (v.size() != 3 && v.size() != 4) return "expected a colour list of 3 or 4 channels, got " + std::to_string(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto p = read_channel(v[i], rgba[i])) return p;
  } else if (v.is_object()) {
    // The order matters: the index is also the channel's place in `rgba`, and the one optional key
    // must be last.
    static constexpr std::string_view names[] = {"red", "green", "blue", "alpha"};
    // exact_object cannot serve here, because it would demand "alpha" as well.
    for (const auto& [key, value] : v.items()) {
      (void)value;
      bool known = false;
      for (auto n : names) known = known || key == n;
      if (!known) return "unknown key \"" + key + "\" in a colour object";
    }
    for (std::size_t i = 0; i < 4; ++i) {
      const std::string name(names[i]);
      if (!v.contains(name)) {
        // Index 3 is "alpha". Its absence ends the loop normally, while any other missing key is
        // an error.
        if (i == 3) break;
        return "missing key \"" + name + "\" in a colour object";
      }
      if (auto p = read_channel(v.at(name), rgba[i])) return p;
    }
  } else {
    return expected(forms, v);
  }
  o.background_color = rgba;
  return std::nullopt;
}

Problem background_throttling(const json& v, WindowOptions& o) {
  if (v.is_null()) {
    o.background_throttling = std::nullopt;
    return std::nullopt;
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // Compared exactly, so "Suspend" is refused, although the theme and title bar readers ignore
    // letter case.
    if (s == "disabled") o.background_throttling = host::BackgroundThrottling::Disabled;
    else if (s == "suspend") o.background_throttling = host::BackgroundThrottling::Suspend;
    else if (s == "throttle") o.background_throttling = host::BackgroundThrottling::Throttle;
    else return "expected \"disabled\", \"suspend\" or \"throttle\", got " + v.dump();
    return std::nullopt;
  }
  return expected("\"disabled\", \"suspend\", \"throttle\" or null", v);
}

// ---- The table ----

struct Option {
  // The accepted spellings of the option. An empty string means that the spelling does not exist.
  WindowOptionKey key;
  Reader read;
};

using W = WindowOptions;

// A row's position is the option's index in kKeys and in the `given` array of read_checked, and it
// also sets the order in which values are read. To add an option, add a row and raise the 54 here,
// in make_keys, in kKeys and in `given`. A row must have a reader, since read_checked calls it
// without a test.
constexpr std::array<Option, 54> kOptions = {{
    {{"label", "", ""}, text<&W::label>},
    {{"create", "", ""}, boolean<&W::create>},
    {{"url", "", ""}, url},
    {{"userAgent", "user-agent", ""}, optional_text<&W::user_agent>},
    {{"dragDropEnabled", "drag-drop-enabled", ""}, boolean<&W::drag_drop_enabled>},
    {{"center", "", ""}, boolean<&W::center>},
    {{"x", "", ""}, optional_number<&W::x>},
    {{"y", "", ""}, optional_number<&W::y>},
    {{"width", "", ""}, number<&W::width>},
    {{"height", "", ""}, number<&W::height>},
    {{"minWidth", "min-width", ""}, optional_number<&W::min_width>},
    {{"minHeight", "min-height", ""}, optional_number<&W::min_height>},
    {{"maxWidth", "max-width", ""}, optional_number<&W::max_width>},
    {{"maxHeight", "max-height", ""}, optional_number<&W::max_height>},
    {{"preventOverflow", "prevent-overflow", ""}, prevent_overflow},
    {{"resizable", "", ""}, boolean<&W::resizable>},
    {{"maximizable", "", ""}, boolean<&W::maximizable>},
    {{"minimizable", "", ""}, boolean<&W::minimizable>},
    {{"closable", "", ""}, boolean<&W::closable>},
    {{"title", "", ""}, title},
    {{"fullscreen", "", ""}, boolean<&W::fullscreen>},
    {{"focus", "", ""}, boolean<&W::focus>},
    {{"focusable", "", ""}, boolean<&W::focusable>},
    {{"transparent", "", ""}, boolean<&W::transparent>},
    {{"maximized", "", ""}, boolean<&W::maximized>},
    {{"visible", "", ""}, boolean<&W::visible>},
    {{"decorations", "", ""}, boolean<&W::decorations>},
    {{"alwaysOnBottom", "always-on-bottom", ""}, boolean<&W::always_on_bottom>},
    {{"alwaysOnTop", "always-on-top", ""}, boolean<&W::always_on_top>},
    {{"visibleOnAllWorkspaces", "visible-on-all-workspaces", ""}, boolean<&W::visible_on_all_workspaces>},
    {{"contentProtected", "content-protected", ""}, boolean<&W::content_protected>},
    {{"skipTaskbar", "skip-taskbar", ""}, boolean<&W::skip_taskbar>},
    {{"windowClassname", "", ""}, optional_text<&W::window_classname>},
    {{"theme", "", ""}, theme},
    {{"titleBarStyle", "title-bar-style", ""}, title_bar_style},
    {{"trafficLightPosition", "traffic-light-position", ""}, traffic_light_position},
    {{"hiddenTitle", "hidden-title", ""}, boolean<&W::hidden_title>},
    {{"acceptFirstMouse", "accept-first-mouse", ""}, boolean<&W::accept_first_mouse>},
    {{"tabbingIdentifier", "tabbing-identifier", ""}, optional_text<&W::tabbing_identifier>},
    {{"additionalBrowserArgs", "additional-browser-args", ""}, optional_text<&W::additional_browser_args>},
    {{"shadow", "", ""}, boolean<&W::shadow>},
    {{"windowEffects", "window-effects", ""}, window_effects},
    {{"incognito", "", ""}, boolean<&W::incognito>},
    {{"parent", "", ""}, optional_text<&W::parent>},
    {{"proxyUrl", "proxy-url", ""}, proxy_url},
    {{"zoomHotkeysEnabled", "zoom-hotkeys-enabled", ""}, boolean<&W::zoom_hotkeys_enabled>},
    {{"browserExtensionsEnabled", "browser-extensions-enabled", ""}, boolean<&W::browser_extensions_enabled>},
    {{"useHttpsScheme", "use-https-scheme", ""}, boolean<&W::use_https_scheme>},
    {{"devtools", "", ""}, optional_boolean<&W::devtools>},
    {{"backgroundColor", "background-color", ""}, background_color},
    {{"backgroundThrottling", "background-throttling", ""}, background_throttling},
    {{"javascriptDisabled", "javascript-disabled", ""}, boolean<&W::javascript_disabled>},
    {{"allowLinkPreview", "allow-link-preview", ""}, boolean<&W::allow_link_preview>},
    {{"disableInputAccessoryView", "disable-input-accessory-view", "disable_input_accessory_view"},
     boolean<&W::disable_input_accessory_view>},
}};

// Copies the key column at compile time, so the published list cannot drift from the table.
constexpr std::array<WindowOptionKey, 54> make_keys() {
  std::array<WindowOptionKey, 54> keys{};
  for (std::size_t i = 0; i < kOptions.size(); ++i) keys[i] = kOptions[i].key;
  return keys;
}
constexpr std::array<WindowOptionKey, 54> kKeys = make_keys();

std::optional<std::size_t> find_option(std::string_view written) {
  // Without this test an empty key would match the first row, "label", whose unused spellings are
  // empty strings.
  if (written.empty()) return std::nullopt;
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const auto& k = kKeys[i];
    // Matching is exact and case-sensitive: "userAgent" and "user-agent" find the same row,
    // "useragent" finds none.
    if (written == k.name || written == k.kebab || written == k.snake) return i;
  }
  return std::nullopt;
}

// dump() adds the quotes and escapes special characters, so an odd key cannot garble the message.
// It throws on invalid UTF-8, which read_window_options turns into an error.
std::string quote_key(std::string_view s) { return json(std::string(s)).dump(); }

host::Result<WindowOptions> read_checked(const json& options) {
  if (!options.is_object()) return host::Error("window options must be a JSON object" + got(options));

  // First the keys, so that an unknown or repeated key is named before any value.
  std::array<const std::pair<const std::string, json>*, 54> given{};
  // Iterates the underlying map to get at its entries. The stored pointers refer into `options`
  // and are used only while this call runs.
  for (const auto& entry : options.get_ref<const json::object_t&>()) {
    auto index = find_option(entry.first);
    if (!index) return host::Error("unknown window option " + quote_key(entry.first));
    // A JSON object holds each key once, so a slot already filled means two spellings of one
    // option, such as "user-agent" and "userAgent".
    if (given[*index] != nullptr) {
      return host::Error("window option " + quote_key(kKeys[*index].name) + " is given twice (as " +
                         quote_key(given[*index]->first) + " and as " + quote_key(entry.first) + ")");
    }
    given[*index] = &entry;
  }

  WindowOptions out;
  // With several bad values, the first in table order is reported, whatever their order in the
  // input.
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (given[i] == nullptr) continue;
    // The message quotes the key as the caller wrote it, not its main spelling.
    if (auto problem = kOptions[i].read(given[i]->second, out))
      return host::Error("window option " + quote_key(given[i]->first) + ": " + *problem);
  }
  return out;
}

}  // namespace

// The span refers to a constant with static storage, so it stays valid for the whole run.
std::span<const WindowOptionKey> window_option_keys() { return kKeys; }

host::Result<WindowOptions> read_window_options(const json& options) {
  try {
    return read_checked(options);
  } catch (const json::exception& e) {
    // Not expected: every value is checked before it is taken.
    return host::Error(std::string("window options could not be read: ") + e.what());
  }
}

host::Result<WindowOptions> read_window_options_text(std::string_view json_text) {
  // Keys seen so far in each open object, innermost last.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> repeat;
  bool too_deep = false;
  // `depth` counts the arrays and objects around the event's value. Once the
  // text is known to be refused, nothing more is kept.
  auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
    // Returning false makes the parser discard the value, but it still reads to the end, so a
    // later syntax error is found.
    if (too_deep) return false;
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        // The outermost value has depth 0, so depths 0 to 63 are the 64 permitted levels and the
        // 65th is refused before it is stored.
        if (depth >= static_cast<int>(kMaxTextDepth)) {
          too_deep = true;
          return false;
        }
        // Arrays get no entry because they have no keys. The pop at object_end keeps the innermost
        // object last.
        if (event == json::parse_event_t::object_start) open_objects.emplace_back();
        return true;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        return true;
      case json::parse_event_t::key:
        // Repeats must be caught during parsing, since the finished object keeps only one value
        // per key. Only the first repeat is remembered. Two spellings of one option differ as
        // text, pass here and are caught by read_checked.
        if (!repeat && !open_objects.empty() && parsed.is_string()) {
          const auto& key = parsed.get_ref<const std::string&>();
          if (!open_objects.back().insert(key).second) {
            // A single open object means that the key is an option's own name. A repeat deeper
            // down, such as "red" twice in a colour object, gets the general wording.
            repeat = open_objects.size() == 1
                         ? "window option " + quote_key(key) + " is given twice"
                         : "key " + quote_key(key) + " is given twice in one object of the window options";
          }
        }
        return true;
      default:
        return true;
    }
  };

  json options;
  try {
    options = json::parse(json_text.begin(), json_text.end(), watch);
  } catch (const json::exception& e) {
    return host::Error(std::string("window options are not valid JSON: ") + e.what());
  }
  // Tested before `options` is used, because a text that was too deep leaves it incomplete. Syntax
  // errors were returned above, so the order of reports is syntax, depth, repeated key and then
  // the options themselves.
  if (too_deep)
    return host::Error("window options are nested more than " + std::to_string(kMaxTextDepth) + " levels deep");
  if (repeat) return host::Error(*repeat);
  return read_window_options(options);
}

}  // namespace gamebox::config
