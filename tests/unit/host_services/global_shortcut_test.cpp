/*
 * Checks how key combinations become numeric ids and how the shortcut service registers them with
 * a backend. The fake backend stands in for the system: its log gives the order of registrations,
 * and the tests call the functions in its hotkeys map by hand in place of real key presses.
 * Registration is tried on the loop's own thread and from a second thread, where the request has
 * to travel through the loop first.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/services/services.h"
#include "unit/support/fake_backend.h"

namespace {

using host::services::Code;
using host::services::GlobalShortcut;
using host::services::Modifiers;
using host::services::Shortcut;
using host::services::ShortcutEvent;
using host::services::ShortcutState;

// One combination with the modifiers and the id it must end up with. expected_mods can differ from
// mods, because the constructor maps equivalent modifiers to one.
struct IdCase {
  std::uint32_t mods;
  Code key;
  std::uint32_t expected_mods;
  std::uint32_t expected_id;
};

class ShortcutIdTest : public ::testing::TestWithParam<IdCase> {};

// The id is the modifier bits shifted left by 16, with the key code in the low half. ALT is 1 and
// ArrowRight is 81, so ALT+ArrowRight is 65536 + 81 = 65617.
TEST_P(ShortcutIdTest, IsTheModifiersShiftedOverTheKeyCode) {
  const IdCase& c = GetParam();
  Shortcut s(c.mods, c.key);
  EXPECT_EQ(s.mods, c.expected_mods);
  EXPECT_EQ(s.key, c.key);
  EXPECT_EQ(s.id, c.expected_id);
}

// META and SUPER, alone or together, both end as 0x2000, so the three rows give one id. The last
// row joins 0x2000, 0x200, 0x08 and 0x01 to 0x2209, which leaves 0x22090050 after the shift.
INSTANTIATE_TEST_SUITE_P(
    Table, ShortcutIdTest,
    ::testing::Values(IdCase{0, Code::F11, 0, 170}, IdCase{0, Code::Escape, 0, 114},
                      IdCase{Modifiers::ALT, Code::ArrowRight, 0x01, 65617},
                      IdCase{Modifiers::ALT, Code::ArrowLeft, 0x01, 0x10050},
                      IdCase{Modifiers::CONTROL, Code::F11, 0x08, 0x800AA},
                      IdCase{Modifiers::SHIFT, Code::Escape, 0x200, 0x2000072},
                      IdCase{Modifiers::META, Code::F11, 0x2000, 0x200000AA},
                      IdCase{Modifiers::SUPER, Code::F11, 0x2000, 0x200000AA},
                      IdCase{Modifiers::META | Modifiers::SUPER, Code::F11, 0x2000, 0x200000AA},
                      IdCase{Modifiers::META | Modifiers::ALT | Modifiers::SHIFT, Code::ArrowRight, 0x2201,
                             0x22010051u},
                      IdCase{Modifiers::ALT | Modifiers::CONTROL | Modifiers::SHIFT | Modifiers::SUPER,
                             Code::ArrowLeft, 0x2209, 0x22090050u}));

TEST(Shortcut, EqualityComparesModifiersKeyAndId) {
  EXPECT_EQ(Shortcut(Modifiers::ALT, Code::ArrowRight), Shortcut(Modifiers::ALT, Code::ArrowRight));
  // Equal because both modifiers are stored as the same bits, not because the comparison knows
  // about them.
  EXPECT_EQ(Shortcut(Modifiers::META, Code::F11), Shortcut(Modifiers::SUPER, Code::F11));
  EXPECT_NE(Shortcut(Modifiers::ALT, Code::ArrowRight), Shortcut(Modifiers::ALT, Code::ArrowLeft));
  EXPECT_NE(Shortcut(Modifiers::ALT, Code::ArrowRight), Shortcut(0, Code::ArrowRight));
}

// These spellings matter outside this test: a taken key is marked below by the name "Escape", and
// the error message must contain it.
TEST(Shortcut, KeyNamesAreTheBackendsNames) {
  EXPECT_EQ(host::services::code_name(Code::F11), "F11");
  EXPECT_EQ(host::services::code_name(Code::Escape), "Escape");
  EXPECT_EQ(host::services::code_name(Code::ArrowRight), "ArrowRight");
  EXPECT_EQ(host::services::code_name(Code::ArrowLeft), "ArrowLeft");
}

// Copies of what the handler was given, so they can be checked after the call has returned.
struct Fired {
  Shortcut shortcut;
  ShortcutEvent event;
};

// All the combinations share one handler, which tells them apart by the shortcut it is passed.
// They are registered in the order of the list, as the log shows.
TEST(GlobalShortcut, RegistersEachAndDispatchesPressAndRelease) {
  testing_support::FakeApp app;
  GlobalShortcut service;
  std::vector<Fired> fired;
  const std::vector<Shortcut> shortcuts{Shortcut(0, Code::F11), Shortcut(0, Code::Escape),
                                        Shortcut(Modifiers::ALT, Code::ArrowRight)};
  ASSERT_TRUE(service
                  .register_shortcuts(app.handle(), shortcuts,
                                      [&](const host::AppHandle& a, const Shortcut& s, const ShortcutEvent& e) {
                                        EXPECT_EQ(a.core(), app.core);
                                        fired.push_back({s, e});
                                      })
                  .ok());
  EXPECT_EQ(app.backend.log(), (std::vector<std::string>{"hotkey 170", "hotkey 114", "hotkey 65617"}));

  // at() throws if the id was never registered, which fails the test. The handler runs inside
  // these calls, so the three events can be counted right afterwards without running the loop.
  app.backend.hotkeys.at(65617)(65617, true);
  app.backend.hotkeys.at(65617)(65617, false);
  app.backend.hotkeys.at(170)(170, true);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[0].shortcut, shortcuts[2]);
  EXPECT_EQ(fired[0].event.id, 65617u);
  EXPECT_EQ(fired[0].event.state, ShortcutState::Pressed);
  EXPECT_EQ(fired[1].shortcut, shortcuts[2]);
  EXPECT_EQ(fired[1].event.state, ShortcutState::Released);
  EXPECT_EQ(fired[2].shortcut, shortcuts[0]);
  EXPECT_EQ(fired[2].event.id, 170u);
  EXPECT_EQ(fired[2].event.state, ShortcutState::Pressed);
}

// Registration is all or nothing. F11 succeeds, Escape is refused, F11 is given back, and
// ALT+ArrowRight is not tried, so the log holds just "hotkey 170" and "unhotkey 170".
TEST(GlobalShortcut, ATakenCombinationFailsAndGivesBackTheOthers) {
  testing_support::FakeApp app;
  app.backend.taken_hotkeys = {"Escape"};
  GlobalShortcut service;
  host::Status st = service.register_shortcuts(
      app.handle(), {Shortcut(0, Code::F11), Shortcut(0, Code::Escape), Shortcut(Modifiers::ALT, Code::ArrowRight)},
      [](const host::AppHandle&, const Shortcut&, const ShortcutEvent&) {});
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find("Escape"), std::string::npos) << st.error().message;
  // The id of Escape without modifiers, 0x72.
  EXPECT_NE(st.error().message.find("114"), std::string::npos) << st.error().message;
  EXPECT_EQ(app.backend.log(), (std::vector<std::string>{"hotkey 170", "unhotkey 170"}));
  EXPECT_TRUE(app.backend.hotkeys.empty());
}

TEST(GlobalShortcut, FromAnotherThreadRegistersOnTheLoop) {
  testing_support::FakeApp app;
  GlobalShortcut service;
  // Starts as an error, so a call that never stored its result cannot pass for a success.
  host::Status st = host::Error("not run");
  bool done = false;
  std::thread t([&] {
    st = service.register_shortcuts(app.handle(), {Shortcut(Modifiers::META, Code::F11)},
                                     [](const host::AppHandle&, const Shortcut&, const ShortcutEvent&) {});
    done = true;
  });
  // Nothing is registered until the loop runs the request.
  ASSERT_TRUE(app.backend.run_until([&] { return !app.backend.log().empty(); }));
  // Only after the loop has run: the call in the thread waits for the loop, so joining first would
  // hang. The join also makes st and done readable here without a lock.
  t.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(st.ok());
  EXPECT_EQ(app.backend.log(), (std::vector<std::string>{"hotkey " + std::to_string(0x200000AAu)}));
}

// When the request cannot be posted, the call must return an error at once. The loop is never run
// in this test, so a call that waited for it would hang in the join.
TEST(GlobalShortcut, FromAnotherThreadFailsWhenTheLoopIsGone) {
  testing_support::FakeApp app;
  app.backend.failing = {"post"};
  GlobalShortcut service;
  host::Status st;
  std::thread t([&] {
    st = service.register_shortcuts(app.handle(), {Shortcut(0, Code::F11)},
                                     [](const host::AppHandle&, const Shortcut&, const ShortcutEvent&) {});
  });
  t.join();
  EXPECT_FALSE(st.ok());
  EXPECT_TRUE(app.backend.log().empty());
}

}  // namespace
