// Admission by the permission authority, over tables resolved from small test
// manifests and grants.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/acl/acl.h"

namespace {

using host::acl::Authority;
using host::acl::Grant;
using host::acl::Manifest;
using host::acl::ManifestTable;
using host::acl::PageOrigin;
using host::acl::PermissionRecord;
using Strings = std::vector<std::string>;

// One service "svc" with commands "a", "b", "c" and "d" and a default set of
// "allow-a" and "allow-b"; "deny-d" refuses "d".
ManifestTable manifests() {
  // Each command gets an allow record and a deny record, though the default set names just two of
  // the allow records. The table key is "core:svc" while command keys come out as "plugin:svc|a",
  // which is why the case with "plugin:core:svc|a" admits nothing.
  Manifest m;
  for (const char* c : {"a", "b", "c", "d"}) {
    PermissionRecord allow;
    allow.permission_id = std::string("allow-") + c;
    allow.allow_commands = {c};
    m.permissions.emplace(allow.permission_id, allow);
    PermissionRecord deny;
    deny.permission_id = std::string("deny-") + c;
    deny.deny_commands = {c};
    m.permissions.emplace(deny.permission_id, deny);
  }
  m.default_set = host::acl::PermissionSet{"default", "", {"allow-a", "allow-b"}};
  ManifestTable t;
  t.emplace("core:svc", std::move(m));
  return t;
}

// "a" and "b": local pages and two remote patterns, in every window and
// webview, granted twice over for "b". "c": local pages in window "main" only,
// or in any window from webview "panel". "d": allowed and denied. "e": ten
// remote patterns, of which only the last matches https://last.example.
std::unique_ptr<Authority> make_authority() {
  // The order of the grants fixes the positions that the cases expect. For "a" the first grant
  // gives 0 (local), 1 (https) and 2 (dev origin). For "b" the second grant repeats that group as
  // 3, 4 and 5.
  std::vector<Grant> grants = {
      Grant{true, {"https://*", "http://dev.example:8001"}, {"*"}, {"*"}, {"core:svc:default"}},
      Grant{true, {"https://*", "http://dev.example:8001"}, {"*"}, {"*"}, {"core:svc:allow-b"}},
      Grant{true, {}, {"main"}, {"panel"}, {"core:svc:allow-c"}},
      Grant{true, {"https://*"}, {"*"}, {"*"}, {"core:svc:allow-d", "core:svc:deny-d"}},
  };
  // This grant also targets "a", so its ten patterns land at positions 3 to 12 of that key's list:
  // host0 at 3 and last.example at 12. It covers no local page, so a local page still gets
  // position 0 alone.
  Grant many{false, {}, {"*"}, {}, {"core:svc:allow-a"}};
  for (int i = 0; i < 9; ++i) many.remote_patterns.push_back("https://host" + std::to_string(i) + ".example");
  many.remote_patterns.push_back("https://last.example");
  grants.push_back(many);
  auto table = host::acl::resolve_grants(manifests(), grants);
  if (!table) throw std::runtime_error(table.error().message);
  // The authority takes the table over and receives a manifest table built afresh, equal to the
  // one used for resolving.
  return std::make_unique<Authority>(manifests(), std::move(table).value());
}

// One authority serves all tests, which keeps the entry addresses used by admitted() stable
// between calls.
const Authority& authority() {
  static const std::unique_ptr<Authority> a = make_authority();
  return *a;
}

PageOrigin page(const char* url) {
  // A null URL stands for a local page, which carries no URL at all.
  if (url == nullptr) return PageOrigin{true, std::nullopt};
  auto parsed = host::url::Url::parse(url);
  // A typo in a test URL raises an error here, where it might otherwise pass for a page that is
  // rightly refused.
  if (!parsed) throw std::runtime_error(std::string("test URL does not parse: ") + url);
  return PageOrigin{false, std::move(parsed).value()};
}

// Admitted entries as their positions in the key's list.
std::vector<std::size_t> admitted(const char* key, const char* window, const char* webview, const PageOrigin& o) {
  std::vector<std::size_t> out;
  const auto result = authority().admit_command(key, window, webview, o);
  // Must come before the lookup: at() throws for a key that the table lacks, such as
  // "plugin:svc|z".
  if (result.empty()) return out;
  const auto& list = authority().table().allowed_commands.at(key);
  // The result points into the table's own vector, so subtracting its start gives the index. This
  // holds only while both come from the same authority.
  for (const auto* e : result) out.push_back(static_cast<std::size_t>(e - list.data()));
  return out;
}

TEST(Authority, AdmitsByContextAndLabels) {
  using Positions = std::vector<std::size_t>;
  // A glob on either the window or the webview is enough, as the two rows for "c" with {0} show. A
  // URL must match on port too: 8001 gives entry 2, 8002 nothing. An https page on "a" gets entry
  // 1, plus 12 when its host is last.example.
  const struct {
    const char* name;
    const char* key;
    const char* window;
    const char* webview;
    const char* url;  // nullptr: a local page
    Positions expected;
  } cases[] = {
      {"local page", "plugin:svc|a", "w", "v", nullptr, {0}},
      {"https page", "plugin:svc|a", "w", "v", "https://x.example/p", {1}},
      {"dev origin page", "plugin:svc|a", "w", "v", "http://dev.example:8001/x?y#z", {2}},
      {"other http page", "plugin:svc|a", "w", "v", "http://dev.example:8002/", {}},
      {"doubled key, local page", "plugin:svc|b", "w", "v", nullptr, {0, 3}},
      {"doubled key, https page", "plugin:svc|b", "w", "v", "https://x.example/", {1, 4}},
      {"window glob main", "plugin:svc|c", "main", "anything", nullptr, {0}},
      {"webview glob panel", "plugin:svc|c", "other", "panel", nullptr, {0}},
      {"neither glob", "plugin:svc|c", "other", "main", nullptr, {}},
      {"globs are whole-label", "plugin:svc|c", "main2", "panel-1", nullptr, {}},
      {"glob labels compare exactly", "plugin:svc|c", "Main", "Panel", nullptr, {}},
      {"local-only entry from a remote page", "plugin:svc|c", "main", "panel", "https://x.example/", {}},
      {"denied key", "plugin:svc|d", "w", "v", nullptr, {}},
      {"denied key, remote", "plugin:svc|d", "w", "v", "https://x.example/", {}},
      {"unknown key", "plugin:svc|z", "w", "v", nullptr, {}},
      {"manifest key", "plugin:core:svc|a", "w", "v", nullptr, {}},
      {"last of many patterns", "plugin:svc|a", "w", "v", "https://last.example/", {1, 12}},
      {"first of many patterns", "plugin:svc|a", "w", "v", "https://host0.example/", {1, 3}},
      {"file page", "plugin:svc|a", "w", "v", "file:///tmp/x.html", {}},
      {"data page", "plugin:svc|a", "w", "v", "data:text/plain,x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(admitted(c.key, c.window, c.webview, page(c.url)), c.expected);
  }
}

TEST(Authority, RemotePageWithoutUrlMatchesNoRemoteEntry) {
  EXPECT_TRUE(authority().admit_command("plugin:svc|a", "w", "v", PageOrigin{false, std::nullopt}).empty());
}

TEST(Authority, LocalFlagWinsOverTheUrl) {
  PageOrigin o = page("https://x.example/");
  // By its URL alone this page would get entry 1. With the flag set it gets the local entry and no
  // remote one.
  o.local = true;
  EXPECT_EQ(admitted("plugin:svc|a", "w", "v", o), (std::vector<std::size_t>{0}));
}

TEST(Authority, KeepsWhatItWasGiven) {
  EXPECT_EQ(authority().manifests().size(), 1u);
  // The denied key stays visible in the table, so a refusal by denial can be told from an unknown
  // command.
  EXPECT_EQ(authority().table().denied_commands.count("plugin:svc|d"), 1u);
  // A service without scope values yields a null pointer and not an empty scope, so callers have
  // to check before use.
  EXPECT_EQ(authority().global_scope("svc"), nullptr);
}

}  // namespace
