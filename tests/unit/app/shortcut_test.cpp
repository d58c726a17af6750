/*
 * Checks how a global shortcut acts on the main window, using a fake backend that logs operations
 * and can be told which ones to fail. A table feeds handle_shortcut() a fired shortcut, a key
 * state and the window's answers, then compares the complete log. A second table covers the
 * operations whose failure is a panic, in contrast to the two queries, whose failure is tolerated.
 * The last test calls the handler away from the loop thread, where its operations need the loop to
 * be run.
 */
#include "src/shortcut.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <string>
#include <vector>

#include "unit/support/fake_backend.h"

namespace {

using host::services::Code;
using host::services::Modifiers;
using host::services::Shortcut;
using host::services::ShortcutEvent;
using host::services::ShortcutState;

struct Case {
  const char* what;
  Shortcut fired;
  ShortcutState state;
  // The answers the fake window gives to the two queries, unless failing names the query.
  bool maximizable;
  bool fullscreen;
  std::set<std::string> failing;
  std::vector<std::string> expected;
};

const std::string kBack = "eval main window.history.back();\r\n";

class HandleShortcutTest : public ::testing::TestWithParam<Case> {};

TEST_P(HandleShortcutTest, ActsOnMainAsTheKeyAndTheWindowSay) {
  const Case& c = GetParam();
  testing_support::FakeApp app;
  // The other window comes first, so a handler that took the first window instead of looking for
  // main would be noticed.
  app.backend.windows = {"newwindow", "main"};
  app.backend.maximizable["main"] = c.maximizable;
  app.backend.fullscreen["main"] = c.fullscreen;
  app.backend.failing = c.failing;
  // The first argument is the stored back shortcut, against which the fired one is compared.
  gamebox::handle_shortcut(gamebox::back_shortcut(), app.handle(), c.fired, ShortcutEvent{c.fired.id, c.state});
  EXPECT_EQ(app.backend.log(), c.expected) << c.what;
}

// Both queries are made on each press, even for keys whose action does not depend on them.
const std::vector<std::string> kQueries = {"is_maximizable main", "is_fullscreen main"};
std::vector<std::string> queries_then(std::vector<std::string> rest) {
  std::vector<std::string> out = kQueries;
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// A failed query leaves no line and counts as false. So F11 does nothing when is_maximizable
// fails, and asks for true when is_fullscreen fails even though the window already fills the
// screen. F11 is matched by key alone, as the CONTROL row shows, while going back needs both ALT
// and ArrowRight. Escape sends false without looking at the current state, and a release ends
// before the queries.
INSTANTIATE_TEST_SUITE_P(
    Table, HandleShortcutTest,
    ::testing::Values(
        Case{"F11 enters full screen", Shortcut(0, Code::F11), ShortcutState::Pressed, true, false, {},
             queries_then({"set_focus main", "set_fullscreen main true"})},
        Case{"F11 leaves full screen", Shortcut(0, Code::F11), ShortcutState::Pressed, true, true, {},
             queries_then({"set_focus main", "set_fullscreen main false"})},
        Case{"F11 on a window that may not be maximised", Shortcut(0, Code::F11), ShortcutState::Pressed, false,
             false, {}, kQueries},
        Case{"F11 when the maximizable query fails", Shortcut(0, Code::F11), ShortcutState::Pressed, true, false,
             {"is_maximizable"}, {"is_fullscreen main"}},
        Case{"F11 when the full-screen query fails asks for full screen", Shortcut(0, Code::F11),
             ShortcutState::Pressed, true, true, {"is_fullscreen"},
             {"is_maximizable main", "set_focus main", "set_fullscreen main true"}},
        Case{"F11 is recognised by its key alone", Shortcut(Modifiers::CONTROL, Code::F11), ShortcutState::Pressed,
             true, false, {}, queries_then({"set_focus main", "set_fullscreen main true"})},
        Case{"Escape leaves full screen", Shortcut(0, Code::Escape), ShortcutState::Pressed, true, true, {},
             queries_then({"set_focus main", "set_fullscreen main false"})},
        Case{"Escape outside full screen still focuses and asks", Shortcut(0, Code::Escape), ShortcutState::Pressed,
             true, false, {}, queries_then({"set_focus main", "set_fullscreen main false"})},
        Case{"Escape on a window that may not be maximised", Shortcut(0, Code::Escape), ShortcutState::Pressed,
             false, true, {}, kQueries},
        Case{"ALT+ArrowRight goes back", Shortcut(Modifiers::ALT, Code::ArrowRight), ShortcutState::Pressed, true,
             false, {}, queries_then({kBack})},
        Case{"ALT+ArrowRight goes back in full screen, not maximizable", Shortcut(Modifiers::ALT, Code::ArrowRight),
             ShortcutState::Pressed, false, true, {}, queries_then({kBack})},
        Case{"ALT+ArrowRight goes back when both queries fail", Shortcut(Modifiers::ALT, Code::ArrowRight),
             ShortcutState::Pressed, true, false, {"is_maximizable", "is_fullscreen"}, {kBack}},
        Case{"ALT+ArrowLeft is not the stored shortcut", Shortcut(Modifiers::ALT, Code::ArrowLeft),
             ShortcutState::Pressed, true, false, {}, kQueries},
        Case{"SHIFT+ArrowRight is not the stored shortcut", Shortcut(Modifiers::SHIFT, Code::ArrowRight),
             ShortcutState::Pressed, true, false, {}, kQueries},
        Case{"ArrowRight alone is not the stored shortcut", Shortcut(0, Code::ArrowRight), ShortcutState::Pressed,
             true, false, {}, kQueries},
        Case{"a released F11 does nothing", Shortcut(0, Code::F11), ShortcutState::Released, true, false, {}, {}},
        Case{"a released ALT+ArrowRight does nothing", Shortcut(Modifiers::ALT, Code::ArrowRight),
             ShortcutState::Released, true, false, {}, {}}));

TEST(HandleShortcut, TheThreeShortcutsAndTheirIds) {
  // The set-up tests look up the registered handlers under these same numbers, so a changed id has
  // to be changed there too.
  EXPECT_EQ(gamebox::f11_shortcut().id, 170u);
  EXPECT_EQ(gamebox::escape_shortcut().id, 114u);
  EXPECT_EQ(gamebox::back_shortcut().id, 65617u);
  EXPECT_EQ(gamebox::back_shortcut().mods, Modifiers::ALT);
  EXPECT_EQ(gamebox::back_shortcut().key, Code::ArrowRight);
}

struct FailureCase {
  const char* what;
  std::vector<std::string> windows;
  std::set<std::string> failing;
  Shortcut fired;
};

class HandleShortcutFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The event is a press in each row, since a release returns before it could reach the failing
// operation.
TEST_P(HandleShortcutFailureTest, IsAFailedAssertion) {
  const FailureCase& c = GetParam();
  testing_support::FakeApp app;
  app.backend.windows = c.windows;
  app.backend.failing = c.failing;
  EXPECT_THROW(gamebox::handle_shortcut(gamebox::back_shortcut(), app.handle(), c.fired,
                                        ShortcutEvent{c.fired.id, ShortcutState::Pressed}),
               host::Panic)
      << c.what;
}

// The focus and full-screen rows do not set maximizable and rely on the fake's default being true;
// otherwise the handler would stop after the queries and nothing would be thrown.
INSTANTIATE_TEST_SUITE_P(
    Table, HandleShortcutFailureTest,
    ::testing::Values(FailureCase{"no main window", {"newwindow"}, {}, Shortcut(0, Code::F11)},
                      FailureCase{"focus fails", {"main"}, {"set_focus"}, Shortcut(0, Code::F11)},
                      FailureCase{"full screen fails", {"main"}, {"set_fullscreen"}, Shortcut(0, Code::Escape)},
                      FailureCase{"the script cannot be handed over", {"main"}, {"eval"},
                                  Shortcut(Modifiers::ALT, Code::ArrowRight)}));

TEST(HandleShortcut, FromAnotherThreadTheOperationsGoThroughTheLoop) {
  testing_support::FakeApp app;
  // Fixes the starting state, so that F11 must ask for true.
  app.backend.fullscreen["main"] = false;
  std::thread t([&] {
    gamebox::handle_shortcut(gamebox::back_shortcut(), app.handle(), gamebox::f11_shortcut(),
                             ShortcutEvent{170, ShortcutState::Pressed});
  });
  // Four lines are expected: two queries, the focus and the change to full screen. The loop has to
  // turn here before the join, because the thread's operations are carried out by it.
  ASSERT_TRUE(app.backend.run_until([&] { return app.backend.log().size() == 4; }));
  t.join();
  // Runs whatever is still queued, so that a surplus operation would show in the comparison.
  app.backend.run_pending();
  EXPECT_EQ(app.backend.log(), queries_then({"set_focus main", "set_fullscreen main true"}));
}

}  // namespace
