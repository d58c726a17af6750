// The manifest table: keys, records, default sets and the record invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/permissions/permissions.h"

namespace {

using host::acl::Manifest;
using host::acl::ManifestTable;
using host::acl::PermissionRecord;
using Strings = std::vector<std::string>;

// Built once and never changed afterwards, so the references and iterators that the helpers and
// tests take from it stay valid for the whole run.
const ManifestTable& table() {
  static const ManifestTable t = gamebox::config::build_manifest_table();
  return t;
}

// Returns a reference into the shared table. An unknown key throws with the key in the message, so
// a typo in a row fails its test and the end iterator is never dereferenced.
const Manifest& manifest(const std::string& key) {
  const auto it = table().find(key);
  if (it == table().end()) throw std::runtime_error("no manifest " + key);
  return it->second;
}

Strings record_ids(const Manifest& m) {
  Strings out;
  // Collects the ids in the map's own iteration order, which is what the test of the record lists
  // compares.
  for (const auto& [id, record] : m.permissions) out.push_back(id);
  return out;
}

// Commands named by the allow- records of a manifest, in map order.
Strings allowed_commands(const Manifest& m) {
  Strings out;
  for (const auto& [id, record] : m.permissions) {
    // Reads allow_commands from every record without looking at the id. The deny- records add
    // nothing because their command sits in deny_commands, and the scope-only record adds nothing
    // because both its lists are empty.
    out.insert(out.end(), record.allow_commands.begin(), record.allow_commands.end());
  }
  return out;
}

TEST(ManifestTable, HoldsTheFifteenKeysInOrder) {
  const Strings expected = {"core",      "core:app",    "core:event",  "core:image",      "core:menu",
                            "core:path", "core:resources", "core:tray", "core:webview",    "core:window",
                            "dialog",    "global-shortcut", "opener",   "shell",           "updater"};
  Strings keys;
  for (const auto& [key, m] : table()) keys.push_back(key);
  // Comparing the whole list catches an added, a lost and a renamed key alike. The order is plain
  // string order, so "core" comes before "core:app", and "core:window" before "dialog".
  EXPECT_EQ(keys, expected);
}

TEST(ManifestTable, RecordCommandAndMemberCounts) {
  // Here records counts allow- and deny- entries together, commands counts what the allow- records
  // name, and members is the length of the default set.
  struct Row {
    const char* key;
    std::size_t records, commands, members;
  };
  // Records are twice the commands, since each command has two twins: core:window has 76 commands
  // and 152 records. The opener has 3 commands and 7 records, 3 * 2 plus its scope-only record.
  // Members follow no such rule: shell has 5 commands but one member, and global-shortcut has
  // none. A new command therefore raises its row by two records and one command, and by one member
  // only if it joins the default set.
  const Row rows[] = {
      {"core", 0, 0, 9},          {"core:app", 24, 12, 5},     {"core:event", 8, 4, 4},
      {"core:image", 10, 5, 5},   {"core:menu", 44, 22, 22},   {"core:path", 16, 8, 8},
      {"core:resources", 2, 1, 1}, {"core:tray", 22, 11, 11}, {"core:webview", 36, 18, 4},
      {"core:window", 152, 76, 26}, {"dialog", 10, 5, 5},     {"global-shortcut", 10, 5, 0},
      {"opener", 7, 3, 3},        {"shell", 10, 5, 1},         {"updater", 8, 4, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    const Manifest& m = manifest(r.key);
    EXPECT_EQ(m.permissions.size(), r.records);
    EXPECT_EQ(allowed_commands(m).size(), r.commands);
    // Has to be an ASSERT, because the lines below dereference the optional. A failure ends the
    // whole test, so the rows after it are not checked.
    ASSERT_TRUE(m.default_set.has_value());
    EXPECT_EQ(m.default_set->members.size(), r.members);
    EXPECT_EQ(m.default_set->set_id, "default");
    EXPECT_EQ(m.default_set->description, "");
    EXPECT_TRUE(m.named_sets.empty());
    EXPECT_FALSE(m.scope_schema.has_value());
  }
}

TEST(ManifestTable, DefaultSetMembersKeepTheirOrder) {
  struct Row {
    const char* key;
    Strings members;
  };
  // Members form a list in a chosen order, unlike the records, which the map sorts. For dialog the
  // set ends with "allow-save", "allow-open", while the sorted records put "allow-open" before
  // "allow-save". An empty list, as for global-shortcut, means that the set exists and grants
  // nothing, which is not the same as having no set.
  const Row rows[] = {
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
        "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}},
      {"core:app", {"allow-version", "allow-name", "allow-host-version", "allow-identifier", "allow-bundle-type"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image", {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname", "allow-extname",
        "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"allow-close"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
      {"core:window",
       {"allow-get-all-windows",   "allow-scale-factor",     "allow-inner-position",     "allow-outer-position",
        "allow-inner-size",        "allow-outer-size",       "allow-is-fullscreen",      "allow-is-minimized",
        "allow-is-maximized",      "allow-is-focused",       "allow-is-decorated",       "allow-is-resizable",
        "allow-is-maximizable",    "allow-is-minimizable",   "allow-is-closable",        "allow-is-visible",
        "allow-is-enabled",        "allow-title",            "allow-current-monitor",    "allow-primary-monitor",
        "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
        "allow-is-always-on-top",  "allow-internal-toggle-maximize"}},
      {"dialog", {"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}},
      {"global-shortcut", {}},
      {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"shell", {"allow-open"}},
      {"updater", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    const Manifest& m = manifest(r.key);
    ASSERT_TRUE(m.default_set.has_value());
    EXPECT_EQ(m.default_set->members, r.members);
  }
}

TEST(ManifestTable, RecordListsInMapOrder) {
  struct Row {
    const char* key;
    Strings ids;
  };
  // The ids are sorted as text: all allow- ids come before the deny- ids, and a shorter id comes
  // before a longer one that starts with it, as "allow-emit" before "allow-emit-to". The opener's
  // "allow-default-urls" has no deny- twin, hence its seven ids.
  const Row rows[] = {
      {"core", {}},
      {"core:event",
       {"allow-emit", "allow-emit-to", "allow-listen", "allow-unlisten", "deny-emit", "deny-emit-to", "deny-listen",
        "deny-unlisten"}},
      {"dialog",
       {"allow-ask", "allow-confirm", "allow-message", "allow-open", "allow-save", "deny-ask", "deny-confirm",
        "deny-message", "deny-open", "deny-save"}},
      {"global-shortcut",
       {"allow-is-registered", "allow-register", "allow-register-all", "allow-unregister", "allow-unregister-all",
        "deny-is-registered", "deny-register", "deny-register-all", "deny-unregister", "deny-unregister-all"}},
      {"opener",
       {"allow-default-urls", "allow-open-path", "allow-open-url", "allow-reveal-item-in-dir", "deny-open-path",
        "deny-open-url", "deny-reveal-item-in-dir"}},
      {"shell",
       {"allow-execute", "allow-kill", "allow-open", "allow-spawn", "allow-stdin-write", "deny-execute", "deny-kill",
        "deny-open", "deny-spawn", "deny-stdin-write"}},
      {"updater",
       {"allow-check", "allow-download", "allow-download-and-install", "allow-install", "deny-check",
        "deny-download", "deny-download-and-install", "deny-install"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(record_ids(manifest(r.key)), r.ids);
  }
}

TEST(ManifestTable, CommandListsOfTheServices) {
  struct Row {
    const char* key;
    Strings commands;
  };
  // Commands are spelled with underscores, while the record ids use dashes. Names are unique only
  // within one manifest: "new" appears under core:image, core:menu and core:tray, and "set_icon"
  // under menu, tray and window.
  const Row rows[] = {
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers", "host_version",
        "identifier", "name", "remove_data_store", "set_app_theme", "set_dock_visibility", "version"}},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"core:resources", {"close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
        "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
        "webview_hide", "webview_position", "webview_show", "webview_size"}},
      {"core:window",
       {"available_monitors", "center", "close", "create", "current_monitor", "cursor_position", "destroy",
        "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
        "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
        "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
        "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
        "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
        "set_cursor_visible", "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable",
        "set_fullscreen", "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
        "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
        "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
        "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
        "theme", "title", "toggle_maximize", "unmaximize", "unminimize"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(allowed_commands(manifest(r.key)), r.commands);
  }
}

// Turns a command name into the tail of its record id, so "is_always_on_top" becomes
// "is-always-on-top". It works on its own copy and leaves the record's string as it was.
std::string dashed(std::string s) {
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

// Every command has exactly an allow- and a deny- record of one command each,
// with nothing else set; the only other record is the opener's scope-only one.
TEST(ManifestTable, EveryRecordObeysTheInvariants) {
  // Counts over all the manifests, so it is declared outside the loop and checked after it.
  std::size_t scope_only = 0;
  for (const auto& [key, m] : table()) {
    SCOPED_TRACE(key);
    // Fresh for each manifest, because the same command name may occur in several of them.
    std::set<std::string> allowed, denied;
    for (const auto& [id, r] : m.permissions) {
      SCOPED_TRACE(id);
      // The id is stored twice, as the map key and inside the record, and the two must agree.
      EXPECT_EQ(r.permission_id, id);
      EXPECT_FALSE(r.scope_deny.has_value());
      // A record with neither list filled can only be the scope-only one. It is checked here and
      // skipped, since the checks below expect exactly one command.
      if (r.allow_commands.empty() && r.deny_commands.empty()) {
        ++scope_only;
        EXPECT_EQ(key, "opener");
        EXPECT_EQ(id, "allow-default-urls");
        EXPECT_TRUE(r.scope_allow.has_value());
        continue;
      }
      EXPECT_FALSE(r.scope_allow.has_value());
      // With a start position of 0, rfind can match only at the beginning, so it returns 0 for the
      // prefix and npos otherwise.
      if (id.rfind("allow-", 0) == 0) {
        // Guards the reads of element 0 that follow.
        ASSERT_EQ(r.allow_commands.size(), 1u);
        EXPECT_TRUE(r.deny_commands.empty());
        EXPECT_EQ("allow-" + dashed(r.allow_commands[0]), id);
        // insert() reports false in second when the name is already there, so two allow- records
        // for one command in a manifest fail here.
        EXPECT_TRUE(allowed.insert(r.allow_commands[0]).second);
      } else {
        // The else branch takes every other id, so the prefix has to be asserted; an id that
        // starts with neither word fails.
        ASSERT_EQ(id.rfind("deny-", 0), 0u);
        ASSERT_EQ(r.deny_commands.size(), 1u);
        EXPECT_TRUE(r.allow_commands.empty());
        EXPECT_EQ("deny-" + dashed(r.deny_commands[0]), id);
        EXPECT_TRUE(denied.insert(r.deny_commands[0]).second);
      }
    }
    // Equal sets mean that no command can be allowed without a matching record that denies it, nor
    // the reverse.
    EXPECT_EQ(allowed, denied) << "every command has both twins";
    // Default set members name records of the same manifest, except in "core",
    // whose members name other manifests' default sets.
    for (const std::string& member : m.default_set->members) {
      if (key == "core") {
        // ":default" is 8 characters long. A longer member keeps the subtraction from wrapping
        // around and leaves a key in front: "core:path:default" has 17 characters, so the first 9
        // give "core:path".
        ASSERT_GT(member.size(), 8u);
        EXPECT_EQ(member.substr(member.size() - 8), ":default");
        const auto other = table().find(member.substr(0, member.size() - 8));
        ASSERT_NE(other, table().end()) << member;
        EXPECT_TRUE(other->second.default_set.has_value());
      } else {
        EXPECT_EQ(m.permissions.count(member), 1u) << member;
        // A default set only grants; a deny- record listed as a member would fail.
        EXPECT_EQ(member.rfind("allow-", 0), 0u) << member;
      }
    }
  }
  // Without this count the test would also pass if the scope-only record were gone, as its branch
  // would simply never run.
  EXPECT_EQ(scope_only, 1u);
}

TEST(ManifestTable, OpenerDefaultUrlsScope) {
  const Manifest& m = manifest("opener");
  // begin() of an empty map must not be dereferenced, so this check comes first.
  ASSERT_FALSE(m.permissions.empty());
  // The record comes first because "allow-default-urls" sorts before "allow-open-path" and the
  // rest of the opener's ids.
  const auto& [first_id, record] = *m.permissions.begin();
  EXPECT_EQ(first_id, "allow-default-urls");
  EXPECT_TRUE(record.allow_commands.empty());
  EXPECT_TRUE(record.deny_commands.empty());
  ASSERT_TRUE(record.scope_allow.has_value());
  const Strings expected = {"mailto:*", "tel:*", "http://*", "https://*"};
  // The sizes have to agree before the loop uses one index for both lists.
  ASSERT_EQ(record.scope_allow->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const nlohmann::json& v = (*record.scope_allow)[i];
    ASSERT_TRUE(v.is_object()) << v.dump();
    EXPECT_EQ(v.size(), 1u) << v.dump();
    // Must precede the read by key: on a const json value, operator[] with an absent key is
    // undefined behaviour and does not create the entry.
    ASSERT_TRUE(v.contains("url")) << v.dump();
    EXPECT_EQ(v["url"].get<std::string>(), expected[i]);
  }
  EXPECT_EQ(m.permissions.count("deny-default-urls"), 0u);
}

TEST(ManifestTable, WindowDefaultSetLeavesOutTheActingCommands) {
  const auto& members = manifest("core:window").default_set->members;
  auto has = [&](const char* id) { return std::find(members.begin(), members.end(), id) != members.end(); };
  // The query commands are in the set, and so is internal_toggle_maximize. That is a command of
  // its own with its own record, so toggle_maximize in the list below can stay out.
  for (const char* id : {"allow-title", "allow-theme", "allow-internal-toggle-maximize"}) EXPECT_TRUE(has(id)) << id;
  for (const char* id : {"allow-set-title", "allow-set-theme", "allow-set-focus", "allow-unminimize",
                         "allow-toggle-maximize", "allow-maximize", "allow-close", "deny-title"}) {
    EXPECT_FALSE(has(id)) << id;
  }
}

TEST(ManifestTable, LookupByManifestKey) {
  // Table keys are exact and case-sensitive. A page command says "plugin:window|...", but neither
  // "window" nor "plugin:window" finds the manifest here; its key is "core:window".
  const struct {
    const char* key;
    bool found;
  } rows[] = {{"core:window", true}, {"window", false},  {"plugin:window", false}, {"core:Window", false},
              {"core", true},        {"opener", true},   {"global-shortcut", true}, {"", false}};
  // A string_view does not convert to std::string implicitly, so this line compiles only while the
  // table's find() accepts a view. Replacing the map type with one that lacks such a lookup breaks
  // it.
  for (const auto& r : rows) EXPECT_EQ(table().find(std::string_view(r.key)) != table().end(), r.found) << r.key;
  // The record exists although the default set leaves it out: being in the manifest and being
  // granted by default are separate matters.
  EXPECT_EQ(table().at("core:window").permissions.count("allow-set-title"), 1u);
}

}  // namespace
