// Event targets and the listeners of pages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/core/events.h"

namespace {

using host::EventRegistry;
using host::EventTarget;
using K = EventTarget::Kind;

// Checks the rules that decide which listeners hear an emission, the parsing of targets and event
// names, and the registry that keeps listeners by page. target_accepts weighs a listener's target
// and page against the target sent; the registry's receivers picks its listeners with the same
// outcome. The registry tests depend on the order of their calls: unlisten needs the id that
// listen returned, and forget_webview drops whatever a page still holds.
TEST(EventTargets, WhichListenersAnEmissionReaches) {
  struct Case {
    EventTarget listener;
    const char* page;  // the webview that registered the listener
    EventTarget sent;
    bool reached;
  };
  const EventTarget any{K::Any, {}}, app{K::App, {}};
  // Labels must be equal in full, so a listener on "a" does not hear "ab". Window and Webview of
  // one label do not match each other, while WebviewWindow and AnyLabel bridge the two. Where the
  // listener names a label, the page that registered it does not matter: page "x" listening on
  // window "a" hears window "a".
  const std::vector<Case> cases = {
      {any, "main", any, true},
      {{K::Window, "a"}, "a", any, true},
      {app, "main", any, true},
      // A listener on Any hears its own page's label, App and Any, nothing else.
      {any, "main", {K::AnyLabel, "main"}, true},
      {any, "main", {K::Window, "main"}, true},
      {any, "main", {K::Webview, "main"}, true},
      {any, "main", {K::Window, "pop"}, false},
      {any, "main", {K::AnyLabel, "pop"}, false},
      {any, "main", app, true},
      {app, "main", app, true},
      {app, "main", {K::AnyLabel, "main"}, false},
      {{K::Window, "a"}, "a", app, false},
      {{K::Window, "a"}, "x", {K::Window, "a"}, true},
      {{K::Window, "a"}, "a", {K::Window, "b"}, false},
      {{K::Window, "a"}, "a", {K::Webview, "a"}, false},
      {{K::Webview, "a"}, "a", {K::Webview, "a"}, true},
      {{K::WebviewWindow, "a"}, "a", {K::Window, "a"}, true},
      {{K::Webview, "a"}, "a", {K::WebviewWindow, "a"}, true},
      {{K::WebviewWindow, "a"}, "a", {K::WebviewWindow, "b"}, false},
      {{K::AnyLabel, "a"}, "x", {K::Webview, "a"}, true},
      {{K::Window, "a"}, "a", {K::AnyLabel, "a"}, true},
      {{K::Window, "a"}, "a", {K::AnyLabel, "ab"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host::target_accepts(c.listener, c.page, c.sent), c.reached)
        << static_cast<int>(c.listener.kind) << c.listener.label << "@" << c.page << " <- "
        << static_cast<int>(c.sent.kind) << c.sent.label;
}

TEST(EventTargets, ParsedFromTheBridgeForms) {
  EXPECT_EQ(*host::parse_event_target(nullptr), (EventTarget{K::Any, {}}));
  EXPECT_EQ(*host::parse_event_target("main"), (EventTarget{K::AnyLabel, "main"}));
  EXPECT_EQ(*host::parse_event_target({{"kind", "WebviewWindow"}, {"label", "x"}}), (EventTarget{K::WebviewWindow, "x"}));
  EXPECT_EQ(*host::parse_event_target({{"kind", "App"}}), (EventTarget{K::App, {}}));
  // A kind that names a window needs a label, an unknown kind is refused even with one, and
  // numbers and arrays are no target at all.
  for (const nlohmann::json& bad : {nlohmann::json(3), nlohmann::json{{"kind", "Window"}},
                                    nlohmann::json{{"kind", "Nope"}, {"label", "x"}}, nlohmann::json::array()})
    EXPECT_FALSE(host::parse_event_target(bad).ok()) << bad.dump();
}

TEST(EventNames, Checked) {
  EXPECT_TRUE(host::valid_event_name("login-done"));
  EXPECT_TRUE(host::valid_event_name("game:score/2_x"));
  EXPECT_FALSE(host::valid_event_name(""));
  EXPECT_FALSE(host::valid_event_name("a b"));
  EXPECT_FALSE(host::valid_event_name("登录"));
  EXPECT_FALSE(host::valid_event_name(std::string(host::kMaxEventNameBytes + 1, 'a')));
}

TEST(EventRegistry, ListenersBelongToTheirPage) {
  EventRegistry r;
  auto a = r.listen("main", "e", {K::Any, {}}, 7);
  auto b = r.listen("pop", "e", {K::Window, "pop"}, 3);
  auto c = r.listen("main", "other", {K::Any, {}}, 8);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_NE(*a, *b);

  // The expectations rely on main coming before pop, which is the order of both registration and
  // label.
  auto to_all = r.receivers("e", {K::Any, {}});
  ASSERT_EQ(to_all.size(), 2u);
  EXPECT_EQ(to_all[0].webview, "main");
  EXPECT_EQ(to_all[0].handler, 7u);
  EXPECT_EQ(to_all[0].id, *a);
  EXPECT_EQ(to_all[1].webview, "pop");

  auto to_main = r.receivers("e", {K::Window, "main"});
  ASSERT_EQ(to_main.size(), 1u);  // main's listener on Any; not pop's listener on its own window
  EXPECT_EQ(to_main[0].webview, "main");
  auto to_pop = r.receivers("e", {K::AnyLabel, "pop"});
  ASSERT_EQ(to_pop.size(), 1u);  // pop's own listener; not main's listener on Any
  EXPECT_EQ(to_pop[0].webview, "pop");

  // A page cannot remove another page's listener.
  EXPECT_FALSE(r.unlisten("main", "e", *b));
  // Page, event and id have to agree: pop owns this id, but under "e" and not under "other".
  EXPECT_FALSE(r.unlisten("pop", "other", *b));
  EXPECT_TRUE(r.unlisten("pop", "e", *b));
  EXPECT_FALSE(r.unlisten("pop", "e", *b));

  r.forget_webview("main");
  // The listener of pop was removed above, so only those of main were left; forgetting main clears
  // them under both event names.
  EXPECT_TRUE(r.receivers("e", {K::Any, {}}).empty());
  EXPECT_TRUE(r.receivers("other", {K::Any, {}}).empty());
}

TEST(EventRegistry, APageHoldsABoundedNumberOfListeners) {
  EventRegistry r;
  // Listeners on the same event and target are kept side by side and count one by one towards the
  // bound.
  for (std::size_t i = 0; i < EventRegistry::kMaxListenersPerWebview; ++i)
    ASSERT_TRUE(r.listen("main", "e", {}, i + 1).ok());
  EXPECT_FALSE(r.listen("main", "e", {}, 1).ok());
  EXPECT_TRUE(r.listen("pop", "e", {}, 1).ok());  // other pages are not affected
  r.forget_webview("main");
  // Forgetting the page gave its places back.
  EXPECT_TRUE(r.listen("main", "e", {}, 1).ok());
}

}  // namespace
