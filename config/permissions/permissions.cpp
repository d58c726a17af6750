// The permission manifests of the services that pages may call, and the two
// grants that make the resolved permission table.
#include "config/permissions/permissions.h"

#include <initializer_list>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace gamebox::config {
namespace {

using host::acl::Manifest;
using host::acl::ManifestTable;
using host::acl::PermissionRecord;
using host::acl::PermissionSet;

using Names = std::initializer_list<std::string_view>;

// "set_title" -> "set-title".
std::string kebab(std::string_view command) {
  // Changes a copy, because the caller still needs the underscore spelling for the command lists.
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// A service manifest: an allow- and a deny- record for every command, and the
// default set with its members in the given order.
Manifest service_manifest(Names commands, Names default_members) {
  // Commands and default members are independent lists. A member is stored as written and not
  // compared with the commands, so for a command it must be spelled "allow-" plus the hyphenated
  // name: "emit_to" gives "allow-emit-to".
  Manifest m;
  PermissionSet set;
  set.set_id = "default";
  set.members.reserve(default_members.size());
  for (std::string_view member : default_members) set.members.emplace_back(member);
  m.default_set = std::move(set);
  for (std::string_view command : commands) {
    // The suffix serves only the permission ids. The records list the command in its original
    // spelling, so "open_url" yields "allow-open-url" and "deny-open-url", both naming "open_url".
    const std::string suffix = kebab(command);
    PermissionRecord allow;
    allow.permission_id = "allow-" + suffix;
    allow.allow_commands.emplace_back(command);
    PermissionRecord deny;
    deny.permission_id = "deny-" + suffix;
    deny.deny_commands.emplace_back(command);
    // In a standard map entry the key is constructed before the value, so the id is copied out
    // before the record that holds it is moved. An id that already exists keeps its first record,
    // because emplace does not overwrite.
    m.permissions.emplace(allow.permission_id, std::move(allow));
    m.permissions.emplace(deny.permission_id, std::move(deny));
  }
  return m;
}

// Starts from the ordinary service manifest and adds one record that no command generates. The
// default set already names "allow-default-urls", so the two spellings must stay the same.
// "open_path" has its records but is not in the default set.
Manifest opener_manifest() {
  Manifest m = service_manifest({"open_path", "open_url", "reveal_item_in_dir"},
                                {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
  // This record lists no commands. It carries only a scope, while the permission to call
  // "open_url" comes from "allow-open-url".
  PermissionRecord urls;
  urls.permission_id = "allow-default-urls";
  // Each entry is an object with the single key "url", such as {"url": "tel:*"}.
  urls.scope_allow = std::vector<nlohmann::json>{
      {{"url", "mailto:*"}},
      {{"url", "tel:*"}},
      {{"url", "http://*"}},
      {{"url", "https://*"}},
  };
  m.permissions.emplace(urls.permission_id, std::move(urls));
  return m;
}

}  // namespace

// Each key is the prefix by which grants and sets refer to a manifest:
// "core:window:allow-set-title" is the record "allow-set-title" under "core:window". Renaming a
// key therefore means changing the references in the "core" set and in the grants below.
ManifestTable build_manifest_table() {
  ManifestTable t;
  // "core" has no commands of its own. Its default set gathers the default sets of the nine
  // "core:" manifests below, which lets a grant name just "core:default". A new "core:" manifest
  // is not part of that until it is listed here.
  t.emplace("core", service_manifest({}, {"core:path:default", "core:event:default", "core:window:default",
                                          "core:webview:default", "core:app:default", "core:image:default",
                                          "core:resources:default", "core:menu:default", "core:tray:default"}));
  // The default set holds five of the twelve commands, those that report on the application. The
  // others, such as "app_hide" and "remove_data_store", have records, but a grant would have to
  // name them one by one.
  t.emplace("core:app",
            service_manifest({"app_hide", "app_show", "bundle_type", "default_window_icon",
                              "fetch_data_store_identifiers", "host_version", "identifier", "name",
                              "remove_data_store", "set_app_theme", "set_dock_visibility", "version"},
                             {"allow-version", "allow-name", "allow-host-version", "allow-identifier",
                              "allow-bundle-type"}));
  t.emplace("core:event", service_manifest({"emit", "emit_to", "listen", "unlisten"},
                                           {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  t.emplace("core:image",
            service_manifest({"from_bytes", "from_path", "new", "rgba", "size"},
                             {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}));
  t.emplace("core:menu",
            service_manifest(
                {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                 "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                 "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                 "set_text", "text"},
                {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
                 "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
                 "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
                 "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
                 "allow-is-checked", "allow-set-checked", "allow-set-icon"}));
  t.emplace("core:path",
            service_manifest({"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                              "resolve_directory"},
                             {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
                              "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}));
  t.emplace("core:resources", service_manifest({"close"}, {"allow-close"}));
  t.emplace("core:tray",
            service_manifest({"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                              "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                              "set_visible"},
                             {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
                              "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
                              "allow-set-icon-as-template", "allow-set-show-menu-on-left-click"}));
  // "create_webview_window" is left out of the default set, so page_grant names its allow- record
  // separately. The members are the list, position and size queries and the devtools toggle.
  t.emplace("core:webview",
            service_manifest({"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
                              "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
                              "set_webview_background_color", "set_webview_focus", "set_webview_position",
                              "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
                              "webview_position", "webview_show", "webview_size"},
                             {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                              "allow-internal-toggle-devtools"}));
  // The default set consists of queries plus "internal_toggle_maximize". Commands that change a
  // window in other ways, such as "set_title", "set_focus" and "unminimize", are absent, which is
  // why page_grant adds the ones it wants singly.
  t.emplace(
      "core:window",
      service_manifest(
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
           "theme", "title", "toggle_maximize", "unmaximize", "unminimize"},
          {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
           "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized", "allow-is-maximized",
           "allow-is-focused", "allow-is-decorated", "allow-is-resizable", "allow-is-maximizable",
           "allow-is-minimizable", "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
           "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point", "allow-available-monitors",
           "allow-cursor-position", "allow-theme", "allow-is-always-on-top", "allow-internal-toggle-maximize"}));
  t.emplace("dialog", service_manifest({"ask", "confirm", "message", "open", "save"},
                                       {"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}));
  // The default set is empty and neither grant below names this manifest, so it contributes
  // definitions only.
  t.emplace("global-shortcut",
            service_manifest({"is_registered", "register", "register_all", "unregister", "unregister_all"}, {}));
  t.emplace("opener", opener_manifest());
  // The default set would bring in only "open". page_grant does not use it but names "allow-open"
  // and "allow-kill" directly, and "execute", "spawn" and "stdin_write" appear in neither grant.
  t.emplace("shell", service_manifest({"execute", "kill", "open", "spawn", "stdin_write"}, {"allow-open"}));
  // The default set covers all four commands, so "updater:default" in updater_grant is enough for
  // the whole update sequence.
  t.emplace("updater", service_manifest({"check", "download", "download_and_install", "install"},
                                        {"allow-check", "allow-download", "allow-install",
                                         "allow-download-and-install"}));
  return t;
}

host::acl::Grant page_grant(std::string_view dev_origin_host, std::string_view website) {
  host::acl::Grant g;
  g.local = true;
  g.remote_patterns = {"https://*", "http://*", "http://" + std::string(dev_origin_host) + ":8001",
                       std::string(website)};
  g.windows = {"*"};
  g.webviews = {"*"};
  // Entries ending in "default" name a set and the others a single record. A misspelled name would
  // not be noticed here, because names meet the manifests only in resolve_grants.
  g.permissions = {"core:default",
                   "core:webview:default",
                   "core:webview:allow-create-webview-window",
                   "core:window:allow-set-focus",
                   "core:window:allow-set-theme",
                   "core:window:allow-set-title",
                   "core:window:allow-unminimize",
                   "dialog:default",
                   "opener:default",
                   "shell:allow-open",
                   "shell:allow-kill"};
  return g;
}

// Sets no remote patterns and no webviews, so those members keep the defaults of host::acl::Grant.
host::acl::Grant updater_grant() {
  host::acl::Grant g;
  g.local = true;
  // Must equal the label that main_window_options gives the portal window, or the updater
  // permissions would be tied to a window of another name.
  g.windows = {"main"};
  g.permissions = {"updater:default"};
  return g;
}

host::Result<host::acl::ResolvedTable> build_resolved_table(const host::acl::ManifestTable& manifests,
                                                            std::string_view dev_origin_host,
                                                            std::string_view website) {
  // Both grants are resolved in one call, so the result is a single table or a single error.
  auto table = host::acl::resolve_grants(manifests, {page_grant(dev_origin_host, website), updater_grant()});
  // The table may be touched only when resolving succeeded. An error is returned unchanged for the
  // caller to handle.
  if (table) table->guard_app_commands = false;
  return table;
}

// For callers that need only the resolved table. build_app_context uses the other overload,
// because it also passes the manifests on to the authority.
host::Result<host::acl::ResolvedTable> build_resolved_table(std::string_view dev_origin_host,
                                                            std::string_view website) {
  return build_resolved_table(build_manifest_table(), dev_origin_host, website);
}

}  // namespace gamebox::config
