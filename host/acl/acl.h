// Permission manifests, the resolved permission table and the permission
// authority that admits or refuses the commands that pages send.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "host/base/json_value.h"
#include "host/base/result.h"
#include "host/urlpattern/glob.h"
#include "host/urlpattern/urlpattern.h"

namespace host::acl {

// ---- Manifests ----
// Scope values are JSON. std::vector may hold the forward-declared
// nlohmann::json; code that builds, copies or reads these records includes
// <nlohmann/json.hpp>. A single value is held in a JsonValue.
struct PermissionRecord {
  std::string permission_id;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::optional<std::vector<nlohmann::json>> scope_allow;
  std::optional<std::vector<nlohmann::json>> scope_deny;
};

struct PermissionSet {
  std::string set_id;
  std::string description;
  std::vector<std::string> members;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, PermissionRecord, std::less<>> permissions;  // ascending byte order
  std::map<std::string, PermissionSet, std::less<>> named_sets;
  std::optional<JsonValue> scope_schema;
};

using ManifestTable = std::map<std::string, Manifest, std::less<>>;  // ascending byte order

// ---- Resolved table ----
struct ExecutionContext {
  bool local = true;
  std::string pattern_text;                              // remote only
  std::optional<urlpattern::UrlPattern> pattern;         // remote only; shared compiled form
};

struct CompiledGlob {
  std::string text;
  urlpattern::Glob glob;
};

struct PermissionEntry {
  ExecutionContext context;
  std::vector<CompiledGlob> window_globs;
  std::vector<CompiledGlob> webview_globs;
  std::optional<std::uint64_t> scope_id;
};

struct ScopeRecord {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

using CommandMap = std::map<std::string, std::vector<PermissionEntry>, std::less<>>;  // ascending byte order

struct ResolvedTable {
  CommandMap allowed_commands;
  CommandMap denied_commands;
  std::map<std::uint64_t, ScopeRecord> command_scopes;
  std::map<std::string, ScopeRecord, std::less<>> global_scope;
  bool guard_app_commands = true;
};

// ---- Grants ----
// What an application grants: a list of permission references for a set of
// pages (local pages and/or remote URL patterns) in a set of windows and
// webviews. A reference is "<manifest key>:<id>", where <id> names a permission
// record, a named set or "default" (the manifest's default set), for example
// "core:window:allow-set-title", "core:default" or "dialog:default".
struct Grant {
  bool local = false;                            // covers the local pages
  std::vector<std::string> remote_patterns;      // URL pattern texts, in order
  std::vector<std::string> windows;              // window label globs
  std::vector<std::string> webviews;             // webview label globs
  std::vector<std::string> permissions;          // permission references, in order
};

// The command key of command `command` of the service whose manifest key is
// `manifest_key`: "plugin:" + manifest key without a leading "core:" + "|" + command.
std::string command_key(std::string_view manifest_key, std::string_view command);

// Resolves grants against the manifests into a permission table. Set
// references expand into their members, in member order; every command that a
// reached permission allows gets one entry per context of its grant (local
// first, then the remote patterns in order) with the grant's globs; denied
// commands go to `denied_commands` the same way. A permission that names no
// command adds its scope values to its service's `global_scope` entry; one that
// names commands and carries a scope gets a `command_scopes` record whose id
// its entries carry. Every pattern and glob is compiled here; an unknown
// reference or a text that does not compile is an error. The result has
// `guard_app_commands` set.
Result<ResolvedTable> resolve_grants(const ManifestTable& manifests, const std::vector<Grant>& grants);

// Where a page command comes from, as the host sees it.
struct PageOrigin {
  bool local = false;                // the page lies on the host's local-pages origin
  std::optional<url::Url> url;       // the page URL (remote pages)
};

class Authority {
 public:
  Authority(ManifestTable manifests, ResolvedTable table);

  // The admitting entries in table order; empty when the command is refused.
  std::vector<const PermissionEntry*> admit_command(std::string_view key, std::string_view window_label,
                                                    std::string_view webview_label, const PageOrigin& origin) const;

  const ManifestTable& manifests() const { return manifests_; }
  const ResolvedTable& table() const { return table_; }
  // The scope that every command of `service` reads; nullptr when it has none.
  const ScopeRecord* global_scope(std::string_view service) const;
  // The scope record named by an entry's scope id; nullptr when absent.
  const ScopeRecord* command_scope(std::uint64_t scope_id) const;

 private:
  ManifestTable manifests_;
  ResolvedTable table_;
};

}  // namespace host::acl
