// Admission of page commands by the permission authority made from the
// game box's manifest table and resolved permission table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/permissions/permissions.h"

namespace {

using host::acl::Authority;
using host::acl::PageOrigin;
using Strings = std::vector<std::string>;

// Builds the authority on the first call and shares it with every test in the file, which is sound
// because the tests get it by const reference. If the build throws, the static stays unset and the
// next call tries again, so each test that needs it fails with the message.
const Authority& authority() {
  static const std::unique_ptr<Authority> a = [] {
    auto manifests = gamebox::config::build_manifest_table();
    auto table = gamebox::config::build_resolved_table(manifests, "localhost", "https://www.quibex.com");
    if (!table) throw std::runtime_error(table.error().message);
    // The manifests are moved last: build_resolved_table has to read them first, and after this
    // line the local is spent.
    return std::make_unique<Authority>(std::move(manifests), std::move(table).value());
  }();
  return *a;
}

PageOrigin local_page() { return PageOrigin{true, std::nullopt}; }

// Throws when the text does not parse, so a mistyped URL in a case shows up as an error and cannot
// pass as the refusal that the case may expect.
PageOrigin remote_page(const char* url) {
  auto parsed = host::url::Url::parse(url);
  if (!parsed) throw std::runtime_error(std::string("test URL does not parse: ") + url);
  return PageOrigin{false, std::move(parsed).value()};
}

// The admitted entries, by context: "local" or the remote pattern's text.
Strings admit(const char* key, const char* window, const char* webview, const PageOrigin& origin) {
  Strings out;
  // Keeps the order and the repeats of what admit_command returns, so a command granted twice
  // yields its context twice. An empty result means the command was refused.
  for (const auto* e : authority().admit_command(key, window, webview, origin)) {
    out.push_back(e->context.local ? "local" : e->context.pattern_text);
  }
  return out;
}

// One row of the table below, filled in the order of declaration. Window and webview are separate
// labels because a grant may depend on the one and ignore the other.
struct Case {
  const char* name;
  const char* key;
  const char* window;
  const char* webview;
  const char* page;  // nullptr: a local page
  Strings admitted;  // empty: refused
};

const char* const kPortal = "https://www.quibex.com/pc.php";

const Case kCases[] = {
    // The updater's commands: local pages in window "main" only.
    {"updater from the portal", "plugin:updater|check", "main", "main", kPortal, {}},
    {"updater from a local page in main", "plugin:updater|check", "main", "main", nullptr, {"local"}},
    {"updater install, local, main", "plugin:updater|install", "main", "other", nullptr, {"local"}},
    {"updater from a local page in newwindow", "plugin:updater|check", "newwindow", "newwindow", nullptr, {}},
    {"updater: a webview labelled main does not help", "plugin:updater|check", "newwindow", "main", nullptr, {}},
    // Real commands that no grant reaches.
    {"window close", "plugin:window|close", "main", "main", nullptr, {}},
    {"window set_size", "plugin:window|set_size", "main", "main", nullptr, {}},
    {"shell execute", "plugin:shell|execute", "main", "main", nullptr, {}},
    {"global-shortcut register", "plugin:global-shortcut|register", "main", "main", nullptr, {}},
    {"opener open_path", "plugin:opener|open_path", "main", "main", nullptr, {}},
    {"app hide", "plugin:app|app_hide", "main", "main", nullptr, {}},
    // Keys spelled otherwise than the table.
    {"manifest key as service", "plugin:core:window|set_title", "main", "main", nullptr, {}},
    {"upper-case service", "plugin:Window|set_title", "main", "main", nullptr, {}},
    {"upper-case command", "plugin:window|Set_title", "main", "main", nullptr, {}},
    {"dashed command", "plugin:window|set-title", "main", "main", nullptr, {}},
    {"no prefix", "window|set_title", "main", "main", nullptr, {}},
    {"trailing space", "plugin:window|set_title ", "main", "main", nullptr, {}},
    {"empty key", "", "main", "main", nullptr, {}},
    {"application command", "greet", "main", "main", nullptr, {}},
    // The doubled webview entries.
    {"webview_size from a local page", "plugin:webview|webview_size", "main", "main", nullptr, {"local", "local"}},
    {"webview_size from the maker website",
     "plugin:webview|webview_size",
     "main",
     "main",
     kPortal,
     {"https://*", "https://www.quibex.com", "https://*", "https://www.quibex.com"}},
    // Any https or http page, any window.
    {"set_title from an https page", "plugin:window|set_title", "some-window", "some-webview",
     "https://games.example.org/play?id=3#top", {"https://*"}},
    {"set_title from an http page", "plugin:window|set_title", "newwindow", "newwindow",
     "http://example.org/", {"http://*"}},
    {"create window from the portal", "plugin:webview|create_webview_window", "main", "main", kPortal,
     {"https://*", "https://www.quibex.com"}},
    {"set_title from a local page", "plugin:window|set_title", "newwindow", "newwindow", nullptr, {"local"}},
    {"open_url from a local page", "plugin:opener|open_url", "main", "main", nullptr, {"local"}},
    // Hosts that only look like the maker's.
    {"longer host ending with the website host", "plugin:window|set_title", "main", "main",
     "https://fakewww.quibex.com/pc.php", {"https://*"}},
    {"website host as a subdomain", "plugin:window|set_title", "main", "main",
     "https://www.quibex.com.example.net/", {"https://*"}},
    {"website host on another port", "plugin:window|set_title", "main", "main", "https://www.quibex.com:8443/", {}},
    {"website host over http", "plugin:window|set_title", "main", "main", "http://www.quibex.com/", {"http://*"}},
    {"explicit default port", "plugin:window|set_title", "main", "main", "https://www.quibex.com:443/x",
     {"https://*", "https://www.quibex.com"}},
    // The local dev origin. "http://*" and "https://*" leave the port out, which
    // means the scheme's default port, so only the dev origin's own entry
    // admits port 8001.
    {"dev origin", "plugin:dialog|message", "main", "main", "http://localhost:8001/index.html?a=1#b",
     {"http://localhost:8001"}},
    {"dev origin root", "plugin:dialog|confirm", "main", "main", "http://localhost:8001/", {"http://localhost:8001"}},
    {"dev host on the default port", "plugin:dialog|message", "main", "main", "http://localhost/", {"http://*"}},
    {"dev host on another port", "plugin:dialog|message", "main", "main", "http://localhost:8002/", {}},
    {"dev origin over https", "plugin:dialog|message", "main", "main", "https://localhost:8001/", {}},
    {"dev port on another host", "plugin:dialog|message", "main", "main", "http://127.0.0.1:8001/", {}},
    // Remote pages that no pattern matches.
    {"file page", "plugin:window|set_title", "main", "main", "file:///home/player/index.html", {}},
    {"data page", "plugin:window|set_title", "main", "main", "data:text/html,<p>hi</p>", {}},
    {"about:blank", "plugin:window|set_title", "main", "main", "about:blank", {}},
    {"ftp page", "plugin:window|set_title", "main", "main", "ftp://example.org/", {}},
};

TEST(Admission, CasesAgainstTheBuiltTable) {
  for (const Case& c : kCases) {
    // Puts the row's name into any failure below. The check is an EXPECT, so one bad row does not
    // hide the rows after it.
    SCOPED_TRACE(c.name);
    const PageOrigin origin = c.page ? remote_page(c.page) : local_page();
    // Compares whole vectors, so a missing, extra, repeated or reordered entry fails, and not just
    // a wrong yes or no.
    EXPECT_EQ(admit(c.key, c.window, c.webview, origin), c.admitted);
  }
}

TEST(Admission, EntriesAreThoseOfTheTable) {
  // Taken by reference, since the test compares addresses within this very list; a copy would have
  // other addresses. A key with no entry makes at() throw.
  const auto& list = authority().table().allowed_commands.at("plugin:webview|webview_size");
  const auto admitted = authority().admit_command("plugin:webview|webview_size", "main", "main", local_page());
  // Must stop the test on a wrong size, as both elements are read next.
  ASSERT_EQ(admitted.size(), 2u);
  EXPECT_EQ(admitted[0], &list[0]);
  // The second local entry of the doubled command sits at index 5. Those at 1 to 4 are passed over
  // for a local page, so the result is a filtered view of the list in its own order.
  EXPECT_EQ(admitted[1], &list[5]);
}

TEST(Admission, RemotePageWithoutUrlIsRefused) {
  EXPECT_TRUE(authority().admit_command("plugin:window|set_title", "main", "main", PageOrigin{false, std::nullopt})
                  .empty());
}

TEST(Admission, LocalPageMatchesOnlyLocalEntries) {
  // A local page is local whatever URL it also carries.
  PageOrigin origin = remote_page(kPortal);
  origin.local = true;
  EXPECT_EQ(admit("plugin:window|set_title", "main", "main", origin), Strings{"local"});
}

TEST(Admission, OpenerGlobalScope) {
  const auto* scope = authority().global_scope("opener");
  // Stops here on null, because the scope is dereferenced below.
  ASSERT_NE(scope, nullptr);
  Strings urls;
  // at() and get() throw on an entry without a "url" key or with a value that is not a string, so
  // the test fails on a change of shape too.
  for (const auto& v : scope->allow) urls.push_back(v.at("url").get<std::string>());
  EXPECT_EQ(urls, (Strings{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(scope->deny.empty());
  // The lookup takes the exact service name. Other services have no global scope, and the manifest
  // key, the prefixed form, the capitalised form and the empty string all give null, not the
  // opener's scope.
  for (const char* service : {"shell", "dialog", "core:opener", "plugin:opener", "Opener", ""}) {
    EXPECT_EQ(authority().global_scope(service), nullptr) << service;
  }
  EXPECT_EQ(authority().command_scope(0), nullptr);
  EXPECT_EQ(authority().command_scope(1), nullptr);
}

TEST(Admission, AuthorityKeepsTheManifests) {
  EXPECT_EQ(authority().manifests().size(), 15u);
  EXPECT_EQ(authority().manifests().count("core:window"), 1u);
  // Counts distinct command keys, not entries: webview_size adds one here although its list holds
  // several. Granting a command that had no entry before, or withdrawing a command's last grant,
  // changes this number.
  EXPECT_EQ(authority().table().allowed_commands.size(), 104u);
}

}  // namespace
