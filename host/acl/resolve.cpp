// Resolution of grants into the permission table.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/acl/acl.h"

namespace host::acl {
namespace {

constexpr std::string_view kCorePrefix = "core:";
// Ends the recursion when sets contain each other. A grant's own reference starts at depth 0 and
// each set member adds one, so depth 16 still resolves and depth 17 is an error.
constexpr int kMaxSetDepth = 16;

// A permission record reached by a grant, with the manifest it belongs to.
struct Reached {
  // Both members borrow from the ManifestTable, which must stay unchanged while the records are in
  // use.
  std::string_view manifest_key;
  const PermissionRecord* record;
};

// The service name a manifest key stands for in command keys and scopes.
std::string_view service_name(std::string_view manifest_key) {
  // "core:window" becomes "window", while "dialog" stays as it is. A key shorter than the prefix
  // is fine, since substr stops at the end of the text.
  if (manifest_key.substr(0, kCorePrefix.size()) == kCorePrefix) manifest_key.remove_prefix(kCorePrefix.size());
  return manifest_key;
}

Status expand(const ManifestTable& manifests, std::string_view manifest_key, std::string_view id, int depth,
              std::vector<Reached>& out);

// Expands a set's members. A member that holds a ":" is a reference into
// another manifest; any other member names an id in the set's own manifest.
Status expand_set(const ManifestTable& manifests, std::string_view manifest_key, const PermissionSet& set, int depth,
                  std::vector<Reached>& out);

// Expands a full reference "<manifest key>:<id>".
Status expand_reference(const ManifestTable& manifests, std::string_view reference, int depth,
                        std::vector<Reached>& out) {
  // Splits at the last colon because manifest keys can contain one: "core:window:allow-set-title"
  // gives "core:window" and "allow-set-title". A colon at either end would leave an empty key or
  // id and is refused.
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == reference.size()) {
    return make_error("invalid permission reference \"" + std::string(reference) + "\"");
  }
  return expand(manifests, reference.substr(0, colon), reference.substr(colon + 1), depth, out);
}

Status expand_set(const ManifestTable& manifests, std::string_view manifest_key, const PermissionSet& set, int depth,
                  std::vector<Reached>& out) {
  for (const std::string& member : set.members) {
    // Both branches go one level deeper, so a cycle that runs through several manifests also
    // reaches the depth limit.
    Status s = member.find(':') != std::string::npos ? expand_reference(manifests, member, depth + 1, out)
                                                     : expand(manifests, manifest_key, member, depth + 1, out);
    if (!s) return s;
  }
  return {};
}

Status expand(const ManifestTable& manifests, std::string_view manifest_key, std::string_view id, int depth,
              std::vector<Reached>& out) {
  if (depth > kMaxSetDepth) {
    return make_error("permission sets nested too deeply at \"" + std::string(manifest_key) + ":" + std::string(id) +
                      "\"");
  }
  const auto m = manifests.find(manifest_key);
  if (m == manifests.end()) return make_error("unknown permission manifest \"" + std::string(manifest_key) + "\"");
  const Manifest& manifest = m->second;
  // Keep the manifest's own key (owned by the table) for the reached records.
  const std::string_view key = m->first;
  // Sets are looked up before single permissions, so a set hides a permission with the same id.
  // Without a default set, "default" is treated as an ordinary id by the lookups below.
  if (id == "default" && manifest.default_set) return expand_set(manifests, key, *manifest.default_set, depth, out);
  if (const auto s = manifest.named_sets.find(id); s != manifest.named_sets.end()) {
    return expand_set(manifests, key, s->second, depth, out);
  }
  if (const auto p = manifest.permissions.find(id); p != manifest.permissions.end()) {
    // Repeats are kept: a permission reached both directly and through a set is listed twice and
    // later yields its entries twice.
    out.push_back({key, &p->second});
    return {};
  }
  return make_error("unknown permission \"" + std::string(manifest_key) + ":" + std::string(id) + "\"");
}

// A grant's contexts and globs, compiled once and shared by every entry.
struct CompiledGrant {
  std::vector<ExecutionContext> contexts;
  std::vector<CompiledGlob> windows;
  std::vector<CompiledGlob> webviews;
};

// Stops at the first text that does not compile; `what` only words the error message.
Result<std::vector<CompiledGlob>> compile_globs(const std::vector<std::string>& texts, std::string_view what) {
  std::vector<CompiledGlob> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    auto glob = urlpattern::Glob::compile(text);
    if (!glob) {
      return make_error("invalid " + std::string(what) + " glob \"" + text + "\": " + glob.error().message);
    }
    out.push_back(CompiledGlob{text, std::move(glob).value()});
  }
  return out;
}

Result<CompiledGrant> compile_grant(const Grant& grant) {
  CompiledGrant out;
  out.contexts.reserve((grant.local ? 1 : 0) + grant.remote_patterns.size());
  // The local context goes in first, because append_entries copies this order into the table and
  // admit_command reports entries in it.
  if (grant.local) out.contexts.push_back(ExecutionContext{true, {}, std::nullopt});
  for (const std::string& text : grant.remote_patterns) {
    auto pattern = urlpattern::compile_permission_pattern(text);
    if (!pattern) return make_error("invalid remote URL pattern \"" + text + "\": " + pattern.error().message);
    out.contexts.push_back(ExecutionContext{false, text, std::move(pattern).value()});
  }
  auto windows = compile_globs(grant.windows, "window");
  if (!windows) return windows.error();
  auto webviews = compile_globs(grant.webviews, "webview");
  if (!webviews) return webviews.error();
  out.windows = std::move(windows).value();
  out.webviews = std::move(webviews).value();
  return out;
}

void append_entries(CommandMap& map, std::string_view manifest_key, const std::vector<std::string>& commands,
                    const CompiledGrant& grant, std::optional<std::uint64_t> scope_id) {
  // Must come before map[] creates the key: admit_command refuses a command as soon as its key
  // exists in denied_commands, even with an empty list.
  if (grant.contexts.empty()) return;  // a grant that covers no page admits nothing
  for (const std::string& command : commands) {
    std::string key = command_key(manifest_key, command);
    // Creates the list on first use and otherwise extends it, so entries of later grants follow
    // those of earlier ones.
    std::vector<PermissionEntry>& list = map[std::move(key)];
    list.reserve(list.size() + grant.contexts.size());
    for (const ExecutionContext& context : grant.contexts) {
      // Each entry owns copies of the globs. A grant with local pages and two remote patterns adds
      // three entries per command, all with the same scope id.
      list.push_back(PermissionEntry{context, grant.windows, grant.webviews, scope_id});
    }
  }
}

void add_scope_values(std::vector<nlohmann::json>& to, const std::optional<std::vector<nlohmann::json>>& values) {
  if (values) to.insert(to.end(), values->begin(), values->end());
}

}  // namespace

std::string command_key(std::string_view manifest_key, std::string_view command) {
  const std::string_view service = service_name(manifest_key);
  std::string key;
  // Room for "plugin:" (7), the service, the bar (1) and the command: "core:window" with
  // "set-title" gives "plugin:window|set-title", 7 + 6 + 1 + 9 = 23 characters.
  key.reserve(7 + service.size() + 1 + command.size());
  key.append("plugin:").append(service).append("|").append(command);
  return key;
}

Result<ResolvedTable> resolve_grants(const ManifestTable& manifests, const std::vector<Grant>& grants) {
  ResolvedTable table;
  // Counts across all grants, so no two records in the table share an id.
  std::uint64_t next_scope_id = 1;
  std::vector<Reached> reached;
  for (const Grant& grant : grants) {
    auto compiled = compile_grant(grant);
    if (!compiled) return compiled.error();

    reached.clear();
    for (const std::string& reference : grant.permissions) {
      Status s = expand_reference(manifests, reference, 0, reached);
      // One bad reference abandons the whole table; no partial result is returned.
      if (!s) return s.error();
    }

    for (const Reached& r : reached) {
      const PermissionRecord& record = *r.record;
      const std::string_view service = service_name(r.manifest_key);
      // Tests presence, not content: a scope list that is present but empty still counts and
      // produces a scope record.
      const bool has_scope = record.scope_allow.has_value() || record.scope_deny.has_value();
      const bool has_commands = !record.allow_commands.empty() || !record.deny_commands.empty();
      std::optional<std::uint64_t> scope_id;
      if (has_scope && has_commands) {
        // A new id is taken for each reached record, so a permission granted twice gets two
        // separate scope records with equal values.
        scope_id = next_scope_id++;
        ScopeRecord& scope = table.command_scopes[*scope_id];
        add_scope_values(scope.allow, record.scope_allow);
        add_scope_values(scope.deny, record.scope_deny);
      } else if (has_scope) {
        auto it = table.global_scope.find(service);
        // The service name is copied into a string only when the entry is new. Later permissions
        // of the same service append their values to it.
        if (it == table.global_scope.end()) it = table.global_scope.emplace(std::string(service), ScopeRecord{}).first;
        add_scope_values(it->second.allow, record.scope_allow);
        add_scope_values(it->second.deny, record.scope_deny);
      }
      // For a permission without commands both calls do nothing. With commands but no scope, the
      // entries carry an empty scope id.
      append_entries(table.allowed_commands, r.manifest_key, record.allow_commands, *compiled, scope_id);
      append_entries(table.denied_commands, r.manifest_key, record.deny_commands, *compiled, scope_id);
    }
  }
  return table;
}

}  // namespace host::acl
