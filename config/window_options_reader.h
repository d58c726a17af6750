// The window options reader: turns the JSON settings of one window (the ones
// pages send when they create windows) into host::WindowOptions.
//
// Rules:
// - every key is optional; a key left out keeps the default of WindowOptions;
// - a key of several words is accepted in camelCase and in kebab-case
//   ("minWidth" and "min-width"; "disableInputAccessoryView" also as
//   "disable_input_accessory_view"); "windowClassname" has no other form;
// - a key that is not one of the 54 options, or one option given twice (in
//   the same or in different forms), makes the whole object invalid;
// - "theme": "dark" in any letter case gives the dark theme, any other text the
//   light one, null no theme;
// - numbers may be any JSON number and are kept as doubles;
// - "url": a text that parses as an absolute URL is an external address (kept
//   in its serialised form), any other text the path of an embedded page.
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/base/result.h"
#include "host/core/window_options.h"

namespace gamebox::config {

// The written forms of one window option.
struct WindowOptionKey {
  std::string_view name;       // camelCase
  std::string_view kebab;      // kebab-case form, empty when there is none
  std::string_view snake;      // a third form, empty when there is none
};

// The 54 window options in the host's order.
std::span<const WindowOptionKey> window_option_keys();

// Reads an options object. JSON objects hold each key once, so a repeat can
// only show here as two forms of one option; use read_window_options_text to
// also refuse a key written twice in the text.
host::Result<host::WindowOptions> read_window_options(const nlohmann::json& options);

// Parses JSON text and reads it as above. Refuses invalid JSON and any object
// (at any depth) that holds one key twice.
host::Result<host::WindowOptions> read_window_options_text(std::string_view json_text);

}  // namespace gamebox::config
