/*
 * Checks the application's set-up hook and its close confirmation against a fake desktop whose
 * backend writes operations to a text log, so order is proved by comparing whole logs. run_setup()
 * calls the hook, waits for the tasks it spawned and sums up the outcome in a SetupRun for the
 * tests to read. Work queued on the event loop lands when a test calls run_pending() or
 * run_until(), so the test thread plays the loop. The close tests let the dialog code run on a
 * second thread while the loop turns here.
 */
#include "src/setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "src/first_load.h"
#include "src/shortcut.h"
#include "unit/app/desktop_test_support.h"

namespace {

// The ids stand in registration order: F11, Escape, then ALT+ArrowRight, as the id test in
// shortcut_test.cpp pins them.
const std::vector<std::string> kHotkeys = {"hotkey 170", "hotkey 114", "hotkey 65617"};
// Items are logged in the order they are created, which is not the order the menu shows them in.
// The 8 is the number of items handed to the menu.
const std::vector<std::string> kTray = {"menu_item full_screen",
                                        "menu_item mute",
                                        "menu_item refresh",
                                        "menu_item official_website",
                                        "menu_item contact_us",
                                        "menu_item help",
                                        "menu_item version",
                                        "menu_item quit",
                                        "menu 8",
                                        "tray tray"};

// Joins the phases of an expected log in the order given. An empty part adds nothing, which the
// F11 row of the taken-shortcut table relies on.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Runs the set-up hook and reports whether the start-up update task ran: in
// these tests the check has no updater settings, so a task that runs it ends
// with a failed assertion on standard error.
struct SetupRun {
  bool threw = false;
  std::string panic_message;
  // Assigned only when the hook returns. After a panic it still holds its default value, so threw
  // is what tells the two outcomes apart.
  host::Status status;
  bool update_task_ran = false;
};

// Turns a panic of the hook into data and leaves work queued on the loop alone: a caller that
// wants the listener registered must run the loop itself.
SetupRun run_setup(desktop_test::App& app) {
  SetupRun run;
  // The main window's first page has loaded: the start-up task checks at once
  // (first_load_test.cpp has the wait).
  gamebox::main_first_load().mark();
  ::testing::internal::CaptureStderr();
  // Only host::Panic is caught, so an exception of another type still fails the test.
  try {
    run.status = gamebox::setup_app(app.handle());
  } catch (const host::Panic& p) {
    run.threw = true;
    run.panic_message = p.message;
  }
  // The update task writes its failure from a worker thread, so the tasks must be finished before
  // the captured text is read; otherwise a late message would be missed and the task reported as
  // not run.
  EXPECT_TRUE(app.drain_tasks());
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The worker's thread name is part of the text looked for, so other output on standard error
  // does not count as a run of the task.
  run.update_task_ran = err.find("thread 'async-runtime-worker' panicked at") != std::string::npos;
  return run;
}

TEST(SetupApp, WiresListenerShortcutsTrayThenTheUpdateTask) {
  desktop_test::App app;
  SetupRun run = run_setup(app);
  ASSERT_FALSE(run.threw) << run.panic_message;
  ASSERT_TRUE(run.status.ok()) << run.status.error().message;
  EXPECT_TRUE(run.update_task_ran);
  // The listener is registered through the loop: it lands after the hook.
  app.backend.run_pending();
  // The whole log is compared, so an extra, missing or reordered operation fails here as well.
  EXPECT_EQ(app.backend.log(), concat({kHotkeys, kTray, {"listen main"}}));
  ASSERT_EQ(app.backend.listeners["main"].size(), 1u);
  EXPECT_EQ(app.backend.trays.size(), 1u);
}

TEST(SetupApp, TheRegisteredShortcutsReachTheHandler) {
  desktop_test::App app;
  // Starting outside full screen makes the first F11 press ask for true.
  app.backend.fullscreen["main"] = false;
  ASSERT_TRUE(run_setup(app).status.ok());
  // Drops the lines of the set-up itself. The listener registration is still queued and the loop
  // is not run in this test, so no listen line turns up below.
  app.backend.clear_log();

  // The second argument says whether the key is down. The two releases add no lines, so the
  // expected eleven are four for F11, four for Escape and three for ALT+ArrowRight.
  app.backend.hotkeys.at(170)(170, true);
  app.backend.hotkeys.at(170)(170, false);
  app.backend.hotkeys.at(114)(114, true);
  app.backend.hotkeys.at(65617)(65617, true);
  app.backend.hotkeys.at(65617)(65617, false);
  EXPECT_EQ(app.backend.log(),
            (std::vector<std::string>{"is_maximizable main", "is_fullscreen main", "set_focus main",
                                      "set_fullscreen main true", "is_maximizable main", "is_fullscreen main",
                                      "set_focus main", "set_fullscreen main false", "is_maximizable main",
                                      "is_fullscreen main", "eval main window.history.back();\r\n"}));
}

TEST(SetupApp, WithoutMainIsAFailedAssertion) {
  desktop_test::App app;
  app.backend.windows = {"newwindow"};
  SetupRun run = run_setup(app);
  EXPECT_TRUE(run.threw);
  EXPECT_EQ(run.panic_message, "main window must exist");
  // Running the loop shows that no listener was queued either: the hook gives up before it has
  // touched the desktop.
  app.backend.run_pending();
  EXPECT_TRUE(app.backend.log().empty());
  EXPECT_FALSE(run.update_task_ran);
}

struct TakenCase {
  // Names the key that the fake reports as taken, and must also turn up in the panic message.
  const char* key;
  // What the hook did before the refusal, followed by its undoing, released in the order of
  // registration.
  std::vector<std::string> registered_then_released;
};

class SetupTakenShortcutTest : public ::testing::TestWithParam<TakenCase> {};

TEST_P(SetupTakenShortcutTest, IsAFailedAssertionBeforeTheTray) {
  const TakenCase& c = GetParam();
  desktop_test::App app;
  // The refused key makes the hook panic rather than return an error status, unlike the menu
  // failures further down.
  app.backend.taken_hotkeys = {c.key};
  SetupRun run = run_setup(app);
  ASSERT_TRUE(run.threw) << c.key;
  EXPECT_NE(run.panic_message.find(c.key), std::string::npos) << run.panic_message;
  EXPECT_NE(run.panic_message.find("held by another client"), std::string::npos) << run.panic_message;
  EXPECT_TRUE(app.backend.trays.empty());
  EXPECT_FALSE(run.update_task_ran);
  // The listener was queued before the shortcuts were tried, so it still lands although the hook
  // panicked.
  app.backend.run_pending();
  EXPECT_EQ(app.backend.log(), concat({c.registered_then_released, {"listen main"}})) << c.key;
}

// F11 is registered first, so nothing has to be released when it is taken. With ArrowRight taken,
// 170 and 114 are already held and both are given back.
INSTANTIATE_TEST_SUITE_P(Table, SetupTakenShortcutTest,
                         ::testing::Values(TakenCase{"F11", {}},
                                           TakenCase{"Escape", {"hotkey 170", "unhotkey 170"}},
                                           TakenCase{"ArrowRight",
                                                     {"hotkey 170", "hotkey 114", "unhotkey 170", "unhotkey 114"}}));

struct TrayFailureCase {
  // The backend operation that is made to fail; it is also the start of the error message
  // expected.
  const char* failing;
  bool ok;
  bool update_task;
};

class SetupTrayFailureTest : public ::testing::TestWithParam<TrayFailureCase> {};

TEST_P(SetupTrayFailureTest, AMenuFailureIsReturnedAndStopsTheUpdateTask) {
  const TrayFailureCase& c = GetParam();
  desktop_test::App app;
  app.backend.failing = {c.failing};
  SetupRun run = run_setup(app);
  ASSERT_FALSE(run.threw) << run.panic_message;
  EXPECT_EQ(run.status.ok(), c.ok) << c.failing;
  if (!run.status.ok()) {
    EXPECT_EQ(run.status.error().message, std::string(c.failing) + " failed");
  }
  EXPECT_EQ(run.update_task_ran, c.update_task) << c.failing;
}

// A failed item or menu ends the hook with an error and the update task is not started. A failed
// tray icon is tolerated: the hook returns ok and the task still runs.
INSTANTIATE_TEST_SUITE_P(Table, SetupTrayFailureTest,
                         ::testing::Values(TrayFailureCase{"menu_item", false, false},
                                           TrayFailureCase{"menu", false, false},
                                           TrayFailureCase{"tray", true, true}));

// ---- close confirmation ----

TEST(MainWindowEvent, OnlyACloseRequestIsActedOn) {
  using K = host::WindowEventKind;
  // A new application for each kind keeps one event's effects out of the next check.
  for (K kind : {K::Destroyed, K::Focused, K::Unfocused, K::Resized, K::Moved}) {
    desktop_test::App app;
    host::WindowEvent event(kind);
    gamebox::on_main_window_event(app.handle(), event);
    EXPECT_FALSE(event.close_cancelled()) << static_cast<int>(kind);
    // An absent dialog cannot be waited for, so a thread started by mistake gets a short time to
    // reach the backend before the checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    app.backend.run_pending();
    EXPECT_TRUE(app.backend.dialogs().empty()) << static_cast<int>(kind);
    EXPECT_TRUE(app.backend.log().empty()) << static_cast<int>(kind);
  }
}

TEST(MainWindowEvent, ACloseRequestIsCancelledAndAsksOnAThreadOfItsOwn) {
  desktop_test::App app;
  // Answer 0 is the first button, which minimises to the tray.
  app.backend.dialog_answers = {0};
  host::WindowEvent event(host::WindowEventKind::CloseRequested);
  gamebox::on_main_window_event(app.handle(), event);
  EXPECT_TRUE(event.close_cancelled());
  // The dialog is shown off the loop (the fake refuses nothing, but the host
  // panics when a dialog is asked for on the loop thread).
  ASSERT_TRUE(app.backend.run_until([&] { return !app.backend.log().empty(); }));
  // The dialog line comes first. Hiding is asked for by the thread after the answer and needs the
  // loop, hence a second wait.
  ASSERT_TRUE(app.backend.run_until([&] { return app.backend.log().size() == 2; }));
  EXPECT_EQ(app.backend.log(), (std::vector<std::string>{"dialog 确认要关闭该应用吗?", "hide main"}));
}

TEST(MainWindowEvent, TheListenerRegisteredBySetupAsks) {
  desktop_test::App app;
  ASSERT_TRUE(run_setup(app).status.ok());
  // Without this the registration would still be queued and the lookup of the main listener below
  // would throw.
  app.backend.run_pending();
  app.backend.clear_log();
  app.backend.dialog_answers = {1};
  host::WindowEvent event(host::WindowEventKind::CloseRequested);
  app.backend.listeners.at("main").at(0)(event);
  EXPECT_TRUE(event.close_cancelled());
  // The exit is the last step of closing, so waiting for the code covers the whole sequence.
  ASSERT_TRUE(app.backend.run_until([&] { return app.backend.exit_code.has_value(); }));
  EXPECT_EQ(app.backend.exit_code, 0);
}

struct CloseCase {
  const char* what;
  // Index of the chosen button: 0 minimises, 1 closes, and -1 stands for a dialog dismissed
  // without a choice.
  int answer;
  std::vector<std::string> expected;
  // Empty when the application is expected to keep running.
  std::optional<int> exit_code;
  bool tray_shown = true;  // whether a tray host shows the tray icon
};

class ConfirmCloseTest : public ::testing::TestWithParam<CloseCase> {};

TEST_P(ConfirmCloseTest, CarriesOutTheAnswer) {
  const CloseCase& c = GetParam();
  desktop_test::App app;
  // The labels mainx and Main differ from main by one letter or by case, so a prefix or case-blind
  // comparison would show up in the close rows.
  app.backend.windows = {"newwindow", "main", "mainx", "Main"};
  app.backend.dialog_answers = {c.answer};
  app.backend.tray_shown = c.tray_shown;
  std::thread close_thread([h = app.handle()] { gamebox::close_dialog_thread(h); });
  // The thread's window operations go through the loop, which runs here.
  const std::size_t expected_size = c.expected.size();
  // The wait ends as soon as enough lines are there. Surplus lines are caught by the comparison
  // after the join and the last run of the loop.
  ASSERT_TRUE(app.backend.run_until([&] { return app.backend.log().size() >= expected_size; })) << c.what;
  close_thread.join();
  app.backend.run_pending();
  EXPECT_EQ(app.backend.log(), c.expected) << c.what;
  EXPECT_EQ(app.backend.exit_code, c.exit_code) << c.what;

  auto dialogs = app.backend.dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  const host::MessageDialog& d = dialogs[0];
  EXPECT_EQ(d.text, "\xE7\xA1\xAE\xE8\xAE\xA4\xE8\xA6\x81\xE5\x85\xB3\xE9\x97\xAD\xE8\xAF\xA5\xE5\xBA\x94\xE7\x94\xA8"
                    "\xE5\x90\x97?");
  EXPECT_EQ(d.title, std::optional<std::string>("岚岫游戏盒子"));  // the package's app_name, by default
  EXPECT_EQ(d.kind, host::DialogKind::Info);
  EXPECT_EQ(d.buttons.kind, host::DialogButtons::Kind::OkCancelCustom);
  // The order of the labels gives the answers their meaning: swapping them would make answer 0
  // close the application.
  EXPECT_EQ(d.buttons.labels, (std::vector<std::string>{"最小化到系统托盘", "关闭应用"}));
}

const std::vector<std::string> kDialog = {"dialog 确认要关闭该应用吗?"};

// Closing skips main and finishes with exit 0, so the log has no line that closes main. A
// dismissed dialog is handled like the second button. Without a tray host hidden windows could not
// be brought back, so answer 0 minimises them instead.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfirmCloseTest,
    ::testing::Values(CloseCase{"minimise to the tray hides every window", 0,
                                concat({kDialog, {"hide newwindow", "hide main", "hide mainx", "hide Main"}}),
                                std::nullopt},
                      CloseCase{"with no tray host to bring them back the windows are minimised", 0,
                                concat({kDialog,
                                        {"minimize newwindow", "minimize main", "minimize mainx", "minimize Main"}}),
                                std::nullopt, false},
                      CloseCase{"with no tray host the second answer still ends the application", 1,
                                concat({kDialog, {"close newwindow", "close mainx", "close Main", "exit 0"}}), 0,
                                false},
                      CloseCase{"close the application", 1,
                                concat({kDialog, {"close newwindow", "close mainx", "close Main", "exit 0"}}), 0},
                      CloseCase{"dismissed", -1,
                                concat({kDialog, {"close newwindow", "close mainx", "close Main", "exit 0"}}), 0}));

TEST(ConfirmClose, WindowErrorsAreIgnored) {
  for (const char* failing : {"hide", "close"}) {
    desktop_test::App app;
    app.backend.windows = {"main", "newwindow"};
    app.backend.failing = {failing};
    // The answer is picked so that the failing operation is actually reached.
    app.backend.dialog_answers = {std::string(failing) == "hide" ? 0 : 1};
    // After the answer the thread still asks the loop for the windows: the
    // loop runs here until the thread is done.
    std::atomic<bool> done{false};
    std::thread t([h = app.handle(), &done] {
      gamebox::confirm_close(h);
      done = true;
    });
    ASSERT_TRUE(app.backend.run_until([&] { return done.load(); }));
    t.join();
    EXPECT_EQ(app.backend.dialogs().size(), 1u);
    app.backend.run_pending();
    if (std::string(failing) == "hide") {
      EXPECT_EQ(app.backend.log(), kDialog);
      EXPECT_FALSE(app.backend.exit_code.has_value());
    } else {
      // The failed close does not hold up the exit, whereas after a failed hide the application
      // simply runs on.
      EXPECT_EQ(app.backend.log(), concat({kDialog, {"exit 0"}}));
      EXPECT_EQ(app.backend.exit_code, 0);
    }
  }
}

TEST(ConfirmClose, WithoutTheDialogServiceEndsOnlyTheThread) {
  desktop_test::App app(desktop_test::context(), /*with_dialog=*/false);
  bool finished = false;
  // The panic has to be caught inside the thread: an exception that leaves a thread function ends
  // the whole process. The flag stays false because confirm_close() did not return normally.
  std::thread t([&, h = app.handle()] { finished = host::catch_panic([&] { gamebox::confirm_close(h); }); });
  t.join();
  app.backend.run_pending();
  EXPECT_FALSE(finished);
  EXPECT_TRUE(app.backend.dialogs().empty());
  EXPECT_TRUE(app.backend.log().empty());
}

}  // namespace
