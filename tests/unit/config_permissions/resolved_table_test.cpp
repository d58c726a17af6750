// The resolved permission table that the two grants of the game box give.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/permissions/permissions.h"

namespace {

using host::acl::PermissionEntry;
using host::acl::ResolvedTable;
using Strings = std::vector<std::string>;

// Checks the permission table that the game box build produces, key by key and entry by entry,
// against lists written out by hand. The tests read one shared table through table(), built once
// for the dev host and website below, except for two that call build_resolved_table themselves
// with other arguments. Small helpers flatten entries into plain strings, so that a whole context
// list or glob list is compared in one step with its order and its duplicates. Three shapes of
// entry list are expected: the standard five contexts, the same five twice over, and a single
// local entry for the updater keys.
constexpr const char* kDevHost = "localhost";
constexpr const char* kWebsite = "https://www.quibex.com";

// The table is built on the first call and then shared by reference, so tests must treat it as
// read-only. If the build fails, the exception leaves the static uninitialised, and the next test
// that calls this tries the build again and fails with the same kind of message.
const ResolvedTable& table() {
  static const ResolvedTable t = [] {
    auto r = gamebox::config::build_resolved_table(kDevHost, kWebsite);
    if (!r) throw std::runtime_error(r.error().message);
    return std::move(r).value();
  }();
  return t;
}

// The 104 command keys, in ascending byte order, as the table must hold them.
const Strings& all_keys() {
  // Byte order matters where one name extends another: "set_as_window_menu" comes before
  // "set_as_windows_menu_for_nsapp" because '_' (0x5F) is less than 's' (0x73). A new key has to
  // be inserted at its sorted place, since the list is compared position by position.
  static const Strings keys = {
      // app (5)
      "plugin:app|bundle_type", "plugin:app|host_version", "plugin:app|identifier", "plugin:app|name",
      "plugin:app|version",
      // dialog (5)
      "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message", "plugin:dialog|open",
      "plugin:dialog|save",
      // event (4)
      "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
      // image (5)
      "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
      "plugin:image|size",
      // menu (22)
      "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
      "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
      "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
      "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
      "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
      "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
      // opener (2)
      "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
      // path (8)
      "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
      "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
      // resources (1)
      "plugin:resources|close",
      // shell (2)
      "plugin:shell|kill", "plugin:shell|open",
      // tray (11)
      "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template", "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
      "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip", "plugin:tray|set_visible",
      // updater (4)
      "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
      "plugin:updater|install",
      // webview (5)
      "plugin:webview|create_webview_window", "plugin:webview|get_all_webviews",
      "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position", "plugin:webview|webview_size",
      // window (30)
      "plugin:window|available_monitors", "plugin:window|current_monitor", "plugin:window|cursor_position",
      "plugin:window|get_all_windows", "plugin:window|inner_position", "plugin:window|inner_size",
      "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top", "plugin:window|is_closable",
      "plugin:window|is_decorated", "plugin:window|is_enabled", "plugin:window|is_focused",
      "plugin:window|is_fullscreen", "plugin:window|is_maximizable", "plugin:window|is_maximized",
      "plugin:window|is_minimizable", "plugin:window|is_minimized", "plugin:window|is_resizable",
      "plugin:window|is_visible", "plugin:window|monitor_from_point", "plugin:window|outer_position",
      "plugin:window|outer_size", "plugin:window|primary_monitor", "plugin:window|scale_factor",
      "plugin:window|set_focus", "plugin:window|set_theme", "plugin:window|set_title", "plugin:window|theme",
      "plugin:window|title", "plugin:window|unminimize",
  };
  return keys;
}

// These keys are expected to hold one local entry bound to window "main", with no webview glob and
// no remote pattern.
const std::set<std::string> kUpdaterKeys = {"plugin:updater|check", "plugin:updater|download",
                                            "plugin:updater|download_and_install", "plugin:updater|install"};
// For these keys the five standard contexts appear twice in a row, because repeated grants of a
// command are appended and not merged.
const std::set<std::string> kDoubledKeys = {"plugin:webview|get_all_webviews",
                                            "plugin:webview|internal_toggle_devtools",
                                            "plugin:webview|webview_position", "plugin:webview|webview_size"};

// A local entry is reported by its flag alone, and its pattern text is not looked at.
std::string context_text(const PermissionEntry& e) { return e.context.local ? "local" : e.context.pattern_text; }

Strings glob_texts(const std::vector<host::acl::CompiledGlob>& globs) {
  Strings out;
  for (const auto& g : globs) out.push_back(g.text);
  return out;
}

// The context list, as texts, of one key.
Strings contexts(const std::vector<PermissionEntry>& list) {
  Strings out;
  for (const auto& e : list) out.push_back(context_text(e));
  return out;
}

const Strings kStandard = {"local", "https://*", "http://*", "http://localhost:8001", "https://www.quibex.com"};

TEST(ResolvedTable, HoldsExactlyTheKeysInOrder) {
  // Guards the handwritten list itself, so that a key dropped from it is reported as a wrong count
  // before the long comparison below.
  ASSERT_EQ(all_keys().size(), 104u);
  Strings keys;
  for (const auto& [key, list] : table().allowed_commands) keys.push_back(key);
  // Equality of the two vectors covers missing keys, extra keys and order at once.
  EXPECT_EQ(keys, all_keys());
}

TEST(ResolvedTable, CountsEntriesPatternsAndGlobs) {
  std::size_t entries = 0, remote = 0, globs = 0, standard = 0;
  for (const auto& [key, list] : table().allowed_commands) {
    // An empty list would add nothing to the sums below, so it has to be caught here.
    EXPECT_FALSE(list.empty()) << key;
    entries += list.size();
    for (const auto& e : list) {
      if (!e.context.local) ++remote;
      globs += e.window_globs.size() + e.webview_globs.size();
    }
    // Vector equality includes the length, so a doubled key with ten contexts is not counted as
    // standard, nor is an updater key with one.
    if (contexts(list) == kStandard) ++standard;
  }
  // 96 keys of five entries, four of ten and four of one.
  EXPECT_EQ(entries, 96u * 5 + 4u * 10 + 4u * 1);
  // Each standard key has four remote entries and each doubled key eight: 96 * 4 + 4 * 8 = 416.
  // The updater keys add none.
  EXPECT_EQ(remote, 416u);
  // Standard and doubled entries carry one window glob and one webview glob, updater entries a
  // window glob only: 480 * 2 + 40 * 2 + 4 * 1 = 1044.
  EXPECT_EQ(globs, 1044u);
  EXPECT_EQ(standard, 96u);
}

TEST(ResolvedTable, EveryKeyHasItsEntryList) {
  const Strings doubled = {"local", "https://*", "http://*", "http://localhost:8001", "https://www.quibex.com",
                           "local", "https://*", "http://*", "http://localhost:8001", "https://www.quibex.com"};
  // Walking the expected keys makes an absent key fail by name. A surplus key would go unnoticed
  // here and is left to HoldsExactlyTheKeysInOrder.
  for (const std::string& key : all_keys()) {
    SCOPED_TRACE(key);
    const auto it = table().allowed_commands.find(key);
    // Has to be an ASSERT, because the iterator is dereferenced right after it.
    ASSERT_NE(it, table().allowed_commands.end());
    const auto& list = it->second;
    const bool updater = kUpdaterKeys.count(key) > 0;
    if (updater) {
      EXPECT_EQ(contexts(list), Strings{"local"});
    } else if (kDoubledKeys.count(key)) {
      EXPECT_EQ(contexts(list), doubled);
    } else {
      EXPECT_EQ(contexts(list), kStandard);
    }
    for (const auto& e : list) {
      EXPECT_FALSE(e.scope_id.has_value());
      // A compiled pattern is present exactly when the entry is remote, so code that matches URLs
      // can tell the two kinds apart by either field.
      EXPECT_EQ(e.context.pattern.has_value(), !e.context.local);
      if (updater) {
        EXPECT_EQ(glob_texts(e.window_globs), Strings{"main"});
        // With no webview glob, the window label "main" is the one way for a page to match an
        // updater entry.
        EXPECT_TRUE(e.webview_globs.empty());
      } else {
        EXPECT_EQ(glob_texts(e.window_globs), Strings{"*"});
        EXPECT_EQ(glob_texts(e.webview_globs), Strings{"*"});
      }
    }
  }
}

TEST(ResolvedTable, ScopesAndFlags) {
  const ResolvedTable& t = table();
  EXPECT_TRUE(t.denied_commands.empty());
  EXPECT_TRUE(t.command_scopes.empty());
  // This differs from the tables in the ResolveGrants tests, where resolve_grants leaves the flag
  // true, so neither value can be assumed for both.
  EXPECT_FALSE(t.guard_app_commands);
  // The size check shows that "opener" is the one service with a scope of its own, which the
  // lookup below would not reveal.
  ASSERT_EQ(t.global_scope.size(), 1u);
  const auto it = t.global_scope.find("opener");
  ASSERT_NE(it, t.global_scope.end());
  EXPECT_TRUE(it->second.deny.empty());
  const Strings expected = {"mailto:*", "tel:*", "http://*", "https://*"};
  // Stops the test before the loop can index past the end of a shorter list.
  ASSERT_EQ(it->second.allow.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& v = it->second.allow[i];
    // The order of the conditions matters: operator[] on a const JSON object needs the key to
    // exist, so contains() is tested first. The size of 1 rules out further fields beside "url".
    ASSERT_TRUE(v.is_object() && v.size() == 1 && v.contains("url") && v["url"].is_string()) << v.dump();
    EXPECT_EQ(v["url"].get<std::string>(), expected[i]);
  }
}

TEST(ResolvedTable, SettingsGiveTheLastTwoPatterns) {
  auto r = gamebox::config::build_resolved_table("127.0.0.1", "https://game.example.net");
  ASSERT_TRUE(r.ok()) << r.error().message;
  const auto& list = r->allowed_commands.at("plugin:window|set_title");
  EXPECT_EQ(contexts(list),
            (Strings{"local", "https://*", "http://*", "http://127.0.0.1:8001", "https://game.example.net"}));
}

TEST(ResolvedTable, AWebsiteThatIsNoPatternFailsTheBuild) {
  // Without a scheme the text does not compile as a URL pattern, and the whole build has to fail
  // instead of leaving out that one entry.
  auto r = gamebox::config::build_resolved_table("localhost", "www.quibex.com");
  ASSERT_FALSE(r.ok());
  // The message has to quote the offending text, so that a bad setting can be found from the error
  // alone.
  EXPECT_NE(r.error().message.find("www.quibex.com"), std::string::npos) << r.error().message;
}

TEST(ResolvedTable, PageGrantCoversWhatThePagesCall) {
  // Comparing with kStandard asks for more than presence: each of these commands must be open to
  // local pages and to all four remote patterns, once each.
  for (const char* key : {"plugin:window|set_title", "plugin:window|get_all_windows", "plugin:window|unminimize",
                          "plugin:window|set_focus", "plugin:webview|create_webview_window", "plugin:dialog|message",
                          "plugin:dialog|confirm", "plugin:shell|open", "plugin:opener|open_url"}) {
    const auto it = table().allowed_commands.find(key);
    ASSERT_NE(it, table().allowed_commands.end()) << key;
    EXPECT_EQ(contexts(it->second), kStandard) << key;
  }
  // Several of these sit next to granted commands, such as "plugin:shell|execute" beside
  // "plugin:shell|open", so a grant widened to a whole service would show up here. "greet" stands
  // for a key without a plugin prefix.
  for (const char* key : {"plugin:window|close", "plugin:window|set_size", "plugin:shell|execute",
                          "plugin:opener|open_path", "plugin:global-shortcut|register", "greet"}) {
    EXPECT_EQ(table().allowed_commands.count(key), 0u) << key;
  }
}

}  // namespace
