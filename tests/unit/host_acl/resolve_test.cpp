// Resolution of grants into a permission table, over small test manifests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/acl/acl.h"

namespace {

using host::acl::Grant;
using host::acl::Manifest;
using host::acl::ManifestTable;
using host::acl::PermissionEntry;
using host::acl::PermissionRecord;
using host::acl::PermissionSet;
using host::acl::ResolvedTable;
using Strings = std::vector<std::string>;

// Runs resolve_grants over a small handmade catalogue and checks the permission table or the error
// that comes back. The helpers build records, sets and grants in one line each, and
// test_manifests() assembles them into a fresh catalogue for each call. Tests of good input go
// through resolve_ok, which turns an error into an exception, while tests of bad input call
// resolve_grants directly and look at the message. Tables are compared as text, with keys() giving
// the order of the commands and describe() spelling out each entry.
PermissionRecord allow(const std::string& id, Strings commands) {
  PermissionRecord r;
  r.permission_id = id;
  r.allow_commands = std::move(commands);
  return r;
}

PermissionRecord deny(const std::string& id, Strings commands) {
  PermissionRecord r;
  r.permission_id = id;
  r.deny_commands = std::move(commands);
  return r;
}

PermissionSet set(const std::string& id, Strings members) { return PermissionSet{id, "", std::move(members)}; }

void add(Manifest& m, PermissionRecord r) {
  // The id is copied before the record is moved, so the map key does not depend on a moved-from
  // object.
  const std::string id = r.permission_id;
  m.permissions.emplace(id, std::move(r));
}

// A small catalogue: an umbrella "core" naming two host services' default
// sets, a service with a named set, and a service with a scope-only record and
// a record that has both a command and a scope.
ManifestTable test_manifests() {
  ManifestTable t;
  Manifest core;
  // Members that belong to other manifests are written as full references. The sets further down
  // use bare ids such as "allow-title", which are looked up in their own manifest.
  core.default_set = set("default", {"core:window:default", "core:event:default"});
  t.emplace("core", std::move(core));

  Manifest window;
  add(window, allow("allow-title", {"title"}));
  add(window, allow("allow-set-title", {"set_title"}));
  add(window, allow("allow-close", {"close"}));
  add(window, deny("deny-close", {"close"}));
  window.default_set = set("default", {"allow-title", "allow-close"});
  t.emplace("core:window", std::move(window));

  Manifest event;
  add(event, allow("allow-emit", {"emit"}));
  add(event, allow("allow-listen", {"listen"}));
  // The order here is listen, then emit, the reverse of the sorted order, so a table that kept
  // member order for its keys would fail the tests.
  event.default_set = set("default", {"allow-listen", "allow-emit"});
  event.named_sets.emplace("talk", set("talk", {"allow-emit"}));
  t.emplace("core:event", std::move(event));

  Manifest opener;
  add(opener, allow("allow-open-url", {"open_url"}));
  PermissionRecord urls;
  urls.permission_id = "allow-default-urls";
  // The inner braces are read as JSON objects with one key, so this makes two scope values,
  // {"url": "a:*"} and {"url": "b:*"}. The record has no commands, which is what sends its scope
  // to the whole service.
  urls.scope_allow = std::vector<nlohmann::json>{{{"url", "a:*"}}, {{"url", "b:*"}}};
  urls.scope_deny = std::vector<nlohmann::json>{{{"url", "c:*"}}};
  add(opener, std::move(urls));
  PermissionRecord more;
  more.permission_id = "allow-more-urls";
  more.scope_allow = std::vector<nlohmann::json>{{{"url", "d:*"}}};
  add(opener, std::move(more));
  // With a command and a scope in one record, the scope belongs to that command's entries and not
  // to the service.
  PermissionRecord scoped = allow("allow-open-scoped", {"open_scoped"});
  scoped.scope_allow = std::vector<nlohmann::json>{{{"path", "/tmp/*"}}};
  add(opener, std::move(scoped));
  opener.default_set = set("default", {"allow-open-url", "allow-default-urls"});
  t.emplace("opener", std::move(opener));

  Manifest loop;
  // The two sets name each other, so expanding either never reaches a record. Resolution has to
  // notice the cycle and report it instead of recursing without end.
  loop.default_set = set("default", {"loop:again"});
  loop.named_sets.emplace("again", set("again", {"loop:default"}));
  t.emplace("loop", std::move(loop));
  return t;
}

Grant grant(bool local, Strings remotes, Strings windows, Strings webviews, Strings permissions) {
  return Grant{local, std::move(remotes), std::move(windows), std::move(webviews), std::move(permissions)};
}

std::string describe(const PermissionEntry& e) {
  std::string s = e.context.local ? "local" : e.context.pattern_text;
  s += " w[";
  // Each glob is followed by a comma, even the last, so one glob "*" prints as "w[*,]" and an
  // empty list as "w[]".
  for (const auto& g : e.window_globs) s += g.text + ",";
  s += "] v[";
  for (const auto& g : e.webview_globs) s += g.text + ",";
  s += "]";
  // Shown only when present, so an expected text without "scope" also proves that the entry has no
  // scope id.
  if (e.scope_id) s += " scope " + std::to_string(*e.scope_id);
  return s;
}

Strings describe(const std::vector<PermissionEntry>& list) {
  Strings out;
  for (const auto& e : list) out.push_back(describe(e));
  return out;
}

Strings keys(const host::acl::CommandMap& map) {
  Strings out;
  // Keys are taken in the map's own iteration order, which is what the sorting tests rely on.
  for (const auto& [key, list] : map) out.push_back(key);
  return out;
}

ResolvedTable resolve_ok(const std::vector<Grant>& grants) {
  auto r = host::acl::resolve_grants(test_manifests(), grants);
  if (!r) throw std::runtime_error(r.error().message);
  return std::move(r).value();
}

// "core:" is dropped only at the very start and with its colon. "core" alone stays whole, and
// "score:y", which contains "core:" from its second character, is left as it is.
TEST(CommandKey, DropsTheCorePrefixOnly) {
  const struct {
    const char* manifest;
    const char* command;
    const char* key;
  } rows[] = {{"core:window", "set_title", "plugin:window|set_title"},
              {"dialog", "message", "plugin:dialog|message"},
              {"global-shortcut", "register", "plugin:global-shortcut|register"},
              {"core", "x", "plugin:core|x"},
              {"score:y", "z", "plugin:score:y|z"}};
  for (const auto& r : rows) EXPECT_EQ(host::acl::command_key(r.manifest, r.command), r.key);
}

TEST(ResolveGrants, ExpandsSetsInMemberOrderAndContextsInGrantOrder) {
  const ResolvedTable t =
      resolve_ok({grant(true, {"https://*", "http://example.com"}, {"*"}, {"wv"}, {"core:default"})});
  EXPECT_EQ(keys(t.allowed_commands),
            (Strings{"plugin:event|emit", "plugin:event|listen", "plugin:window|close", "plugin:window|title"}));
  const Strings standard = {"local w[*,] v[wv,]", "https://* w[*,] v[wv,]", "http://example.com w[*,] v[wv,]"};
  for (const auto& [key, list] : t.allowed_commands) EXPECT_EQ(describe(list), standard) << key;
  EXPECT_TRUE(t.denied_commands.empty());
  EXPECT_TRUE(t.global_scope.empty());
  EXPECT_TRUE(t.command_scopes.empty());
  // resolve_grants sets this flag by itself, as no grant here mentions it.
  EXPECT_TRUE(t.guard_app_commands);
}

TEST(ResolveGrants, ACommandReachedTwiceGetsBothGroupsInOrder) {
  // "emit" is reached by the default set, again by "talk", and once more by the second grant,
  // which makes three entries. The equal ones are kept, so positions in the list reflect each path
  // to the command. "listen" is reached once.
  const ResolvedTable t = resolve_ok({
      grant(false, {"https://*"}, {"*"}, {}, {"core:event:default", "core:event:talk"}),
      grant(true, {}, {"main"}, {}, {"core:event:allow-emit"}),
  });
  EXPECT_EQ(describe(t.allowed_commands.at("plugin:event|emit")),
            (Strings{"https://* w[*,] v[]", "https://* w[*,] v[]", "local w[main,] v[]"}));
  EXPECT_EQ(describe(t.allowed_commands.at("plugin:event|listen")), Strings{"https://* w[*,] v[]"});
}

TEST(ResolveGrants, KeysEndSortedWhateverTheGrantOrder) {
  // The commands are reached in the order title, open_url, emit, close, and the keys must still
  // come out sorted.
  const ResolvedTable t = resolve_ok({
      grant(true, {}, {"*"}, {}, {"core:window:allow-title"}),
      grant(true, {}, {"*"}, {}, {"opener:allow-open-url", "core:event:allow-emit", "core:window:allow-close"}),
  });
  EXPECT_EQ(keys(t.allowed_commands), (Strings{"plugin:event|emit", "plugin:opener|open_url", "plugin:window|close",
                                               "plugin:window|title"}));
}

TEST(ResolveGrants, DenyRecordsFillDeniedCommands) {
  // A deny record expands over the contexts as an allow record does, one entry for local and one
  // per pattern, but into its own map. It leaves no trace among the allowed commands.
  const ResolvedTable t = resolve_ok({grant(true, {"https://*"}, {"*"}, {"*"}, {"core:window:deny-close"})});
  EXPECT_TRUE(t.allowed_commands.empty());
  EXPECT_EQ(keys(t.denied_commands), Strings{"plugin:window|close"});
  EXPECT_EQ(describe(t.denied_commands.at("plugin:window|close")),
            (Strings{"local w[*,] v[*,]", "https://* w[*,] v[*,]"}));
}

TEST(ResolveGrants, ScopesGoToTheServiceOrToTheCommand) {
  const ResolvedTable t = resolve_ok({
      grant(true, {}, {"*"}, {}, {"opener:default", "opener:allow-more-urls"}),
      grant(true, {}, {"*"}, {}, {"opener:allow-open-scoped"}),
  });
  EXPECT_EQ(keys(t.allowed_commands), (Strings{"plugin:opener|open_scoped", "plugin:opener|open_url"}));
  ASSERT_EQ(t.global_scope.size(), 1u);
  const auto& scope = t.global_scope.at("opener");
  ASSERT_EQ(scope.allow.size(), 3u);
  EXPECT_EQ(scope.allow[0].at("url"), "a:*");
  EXPECT_EQ(scope.allow[1].at("url"), "b:*");
  EXPECT_EQ(scope.allow[2].at("url"), "d:*");
  ASSERT_EQ(scope.deny.size(), 1u);
  EXPECT_EQ(scope.deny[0].at("url"), "c:*");

  const auto& scoped = t.allowed_commands.at("plugin:opener|open_scoped");
  ASSERT_EQ(scoped.size(), 1u);
  ASSERT_TRUE(scoped[0].scope_id.has_value());
  // The entry holds an id and not the scope itself, so the id must lead to a record in
  // command_scopes.
  ASSERT_EQ(t.command_scopes.count(*scoped[0].scope_id), 1u);
  const auto& record = t.command_scopes.at(*scoped[0].scope_id);
  ASSERT_EQ(record.allow.size(), 1u);
  EXPECT_EQ(record.allow[0].at("path"), "/tmp/*");
  EXPECT_TRUE(record.deny.empty());
  // Being granted together with a scope-only record does not give the command a scope id.
  EXPECT_FALSE(t.allowed_commands.at("plugin:opener|open_url")[0].scope_id.has_value());
}

TEST(ResolveGrants, AGrantThatCoversNoPageAddsNoEntry) {
  // Neither local nor any pattern means zero contexts. The command keys must then be absent
  // altogether, not present with empty lists.
  const ResolvedTable t = resolve_ok({grant(false, {}, {"*"}, {"*"}, {"core:window:default"})});
  EXPECT_TRUE(t.allowed_commands.empty());
}

TEST(ResolveGrants, UnknownOrBadReferencesAreErrors) {
  // "window:allow-title" fails because the catalogue's key is "core:window". An empty manifest
  // part or an empty id is malformed. In the row with two references the first is good, yet the
  // second makes the whole call fail.
  const struct {
    Strings permissions;
    const char* mentions;
  } rows[] = {
      {{"window:allow-title"}, "window"},
      {{"core:window:allow-fly"}, "allow-fly"},
      {{"core:window"}, "core:window"},  // a manifest key alone names no permission
      {{"allow-title"}, "allow-title"},
      {{""}, "reference"},
      {{":default"}, "reference"},
      {{"core:window:"}, "reference"},
      {{"core:window:allow-title", "opener:deny-open-url"}, "deny-open-url"},
      {{"loop:default"}, "loop"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mentions);
    auto result = host::acl::resolve_grants(test_manifests(), {grant(true, {}, {"*"}, {}, r.permissions)});
    ASSERT_FALSE(result.ok());
    // The message has to name the part at fault, so that it can be found among many references.
    EXPECT_NE(result.error().message.find(r.mentions), std::string::npos) << result.error().message;
  }
}

TEST(ResolveGrants, TextsThatDoNotCompileAreErrors) {
  // The rows cover a URL pattern without a scheme, one with an unbalanced parenthesis, an unclosed
  // "[" in a window glob and the reversed range "z-a" in a webview glob. One bad text spoils the
  // grant even when a good one stands before it.
  const struct {
    Grant grant;
    const char* mentions;
  } rows[] = {
      {grant(true, {"https://*", "no-scheme.example.com"}, {"*"}, {}, {"core:window:allow-title"}),
       "no-scheme.example.com"},
      {grant(true, {"https://exa(mple.com"}, {"*"}, {}, {"core:window:allow-title"}), "exa(mple.com"},
      {grant(true, {}, {"main", "[ab"}, {}, {"core:window:allow-title"}), "[ab"},
      {grant(true, {}, {"*"}, {"wv-[z-a]"}, {"core:window:allow-title"}), "wv-[z-a]"},
      // Texts are compiled even when the grant reaches no command.
      {grant(true, {}, {"[x"}, {}, {}), "[x"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mentions);
    auto result = host::acl::resolve_grants(test_manifests(), {r.grant});
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find(r.mentions), std::string::npos) << result.error().message;
  }
}

}  // namespace
