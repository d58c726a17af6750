/*
 * Checks the tray: how its menu and icon are built, what the menu items and icon clicks do, and
 * how the mute flag behaves under threads. The build tests read the fake backend's log for the
 * order of creation and its recorded tray options for the content. The action tests call
 * handle_tray_menu() and handle_tray_icon() directly, and one build test ties these to the icon by
 * comparing the stored handlers. Help and version run as tasks, so their tests drain the tasks
 * before looking at the result.
 */
#include "src/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/build_settings.h"
#include "unit/app/desktop_test_support.h"

namespace {

using host::ButtonState;
using host::MouseButton;
using host::TrayIconEvent;

TEST(BuildTray, CreatesTheItemsThenTheMenuThenTheIcon) {
  desktop_test::App app;
  ASSERT_TRUE(gamebox::build_tray(app.handle()).ok());
  // This is the order of creation; the next test checks the different order in which the menu
  // lists the same items.
  EXPECT_EQ(app.backend.log(),
            (std::vector<std::string>{"menu_item full_screen", "menu_item mute", "menu_item refresh",
                                      "menu_item official_website", "menu_item contact_us", "menu_item help",
                                      "menu_item version", "menu_item quit", "menu 8", "tray tray"}));
}

TEST(BuildTray, TheMenuListsTheEightItemsInMenuOrder) {
  desktop_test::App app;
  ASSERT_TRUE(gamebox::build_tray(app.handle()).ok());
  ASSERT_EQ(app.backend.trays.size(), 1u);
  const host::TrayIconOptions& tray = app.backend.trays[0];
  struct Expected {
    const char* id;
    std::string label;
    // True for an item that carries a tick mark, which here is mute alone.
    bool check;
  };
  const Expected expected[] = {
      {"official_website", "岚岫官网", false},
      {"contact_us", "客服中心", false},
      {"full_screen", "全屏模式", false},
      {"mute", "静音模式", true},
      {"refresh", "刷新", false},
      {"help", "使用帮助", false},
      {"version", "版本 " + std::string(gamebox::settings::app_version) + "(检查更新)", false},
      {"quit", "退出", false},
  };
  // Stops the test on a wrong count, so the loop below does not index past the end of the items.
  ASSERT_EQ(tray.menu.items.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const host::MenuItem& item = tray.menu.items[i];
    EXPECT_EQ(item.id, expected[i].id) << i;
    EXPECT_EQ(item.label, expected[i].label) << i;
    EXPECT_EQ(item.check, expected[i].check) << i;
    // The mute item also starts without its tick.
    EXPECT_FALSE(item.checked) << i;
  }
}

TEST(BuildTray, TheIconHasItsIdTooltipImageAndHandlers) {
  desktop_test::App app;
  ASSERT_TRUE(gamebox::build_tray(app.handle()).ok());
  ASSERT_EQ(app.backend.trays.size(), 1u);
  const host::TrayIconOptions& tray = app.backend.trays[0];
  EXPECT_EQ(tray.id, "tray");
  EXPECT_EQ(tray.tooltip, "岚岫游戏");
  // The value is dereferenced below, so an absent icon must end the test here.
  ASSERT_TRUE(tray.icon.has_value());
  // The tray reuses the window icon of the application context, which is why a context without one
  // cannot build a tray.
  const host::Image& icon = *app.handle().context().default_window_icon;
  EXPECT_EQ(tray.icon->rgba, icon.rgba);
  EXPECT_EQ(tray.icon->width, 32u);
  EXPECT_EQ(tray.icon->height, 32u);
  EXPECT_TRUE(tray.menu_on_left_click);
  // The handlers are compared by address. This is the link that lets the later tests call the two
  // functions directly and still speak for the real icon.
  EXPECT_EQ(tray.on_menu, &gamebox::handle_tray_menu);
  EXPECT_EQ(tray.on_icon, &gamebox::handle_tray_icon);
}

struct VersionCase {
  const char* version;
  std::string expected_bytes;
};

class VersionLabelTest : public ::testing::TestWithParam<VersionCase> {};

// Only the package information of the context is used, so no application is started.
TEST_P(VersionLabelTest, IsFormattedFromThePackageVersion) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(gamebox::version_label(desktop_test::context(true, c.version).package_info), c.expected_bytes);
}

// The second row has a pre-release and a build part, which must be kept whole and not cut down to
// the three numbers.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionLabelTest,
    ::testing::Values(
        // 版本 = E7 89 88 E6 9C AC, 检查更新 = E6 A3 80 E6 9F A5 E6 9B B4 E6 96 B0
        VersionCase{"1.0.6", "\xE7\x89\x88\xE6\x9C\xAC 1.0.6(\xE6\xA3\x80\xE6\x9F\xA5\xE6\x9B\xB4\xE6\x96\xB0)"},
        VersionCase{"12.0.345-beta.2+b7",
                    "\xE7\x89\x88\xE6\x9C\xAC 12.0.345-beta.2+b7(\xE6\xA3\x80\xE6\x9F\xA5\xE6\x9B\xB4\xE6\x96\xB0)"}));

TEST(BuildTray, TheVersionItemFollowsThePackageVersion) {
  desktop_test::App app(desktop_test::context(true, "3.2.1"));
  ASSERT_TRUE(gamebox::build_tray(app.handle()).ok());
  ASSERT_EQ(app.backend.trays.size(), 1u);
  // Index 6 is the version item's place in the menu, not its place in the order of creation.
  EXPECT_EQ(app.backend.trays[0].menu.items.at(6).label, "版本 3.2.1(检查更新)");
}

struct BuildFailure {
  const char* failing;
  bool ok;
  // The last lines the log must have. An empty tail compares nothing, so for a failed item the
  // test after this table checks that the log is empty.
  std::vector<std::string> expected_log_tail;
};

class BuildTrayFailureTest : public ::testing::TestWithParam<BuildFailure> {};

TEST_P(BuildTrayFailureTest, ItemAndMenuFailuresAreReturnedIconFailuresAreNot) {
  const BuildFailure& c = GetParam();
  desktop_test::App app;
  app.backend.failing = {c.failing};
  host::Status status = gamebox::build_tray(app.handle());
  EXPECT_EQ(status.ok(), c.ok) << c.failing;
  if (!status.ok()) {
    EXPECT_NE(status.error().message.find(c.failing), std::string::npos) << status.error().message;
  }
  auto log = app.backend.log();
  // Without this a log shorter than the tail would put the start of the range before the beginning
  // of the vector.
  ASSERT_GE(log.size(), c.expected_log_tail.size());
  EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<long>(c.expected_log_tail.size()), log.end()),
            c.expected_log_tail);
  // An ok status does not mean that there is an icon: when the icon fails the build still
  // succeeds, but no tray is recorded.
  if (c.ok) {
    EXPECT_TRUE(app.backend.trays.empty());
  }
}

// Names are matched whole: making menu fail leaves the menu_item operations working, so the log
// still reaches quit.
INSTANTIATE_TEST_SUITE_P(Table, BuildTrayFailureTest,
                         ::testing::Values(BuildFailure{"menu_item", false, {}},
                                           BuildFailure{"menu", false, {"menu_item quit"}},
                                           BuildFailure{"tray", true, {"menu 8"}}));

TEST(BuildTray, AFailedItemStopsTheBuild) {
  desktop_test::App app;
  app.backend.failing = {"menu_item"};
  ASSERT_FALSE(gamebox::build_tray(app.handle()).ok());
  // The first item is already refused, and no later item, menu or icon is attempted.
  EXPECT_TRUE(app.backend.log().empty());
  EXPECT_TRUE(app.backend.trays.empty());
}

TEST(BuildTray, WithoutADefaultWindowIconIsAFailedAssertion) {
  // The first argument of context() decides whether there is a default window icon.
  desktop_test::App app(desktop_test::context(false));
  EXPECT_THROW((void)gamebox::build_tray(app.handle()), host::Panic);
  EXPECT_TRUE(app.backend.trays.empty());
}

// ---- menu actions ----

struct MenuCase {
  const char* id;
  bool maximizable;
  bool fullscreen;
  std::set<std::string> failing;
  std::vector<std::string> expected;
  // Set in the quit row alone; the other items must leave the application running.
  std::optional<int> exit_code;
};

class TrayMenuTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(TrayMenuTest, DoesWhatTheItemSays) {
  const MenuCase& c = GetParam();
  desktop_test::App app;
  app.backend.windows = {"main", "newwindow"};
  app.backend.maximizable["main"] = c.maximizable;
  app.backend.fullscreen["main"] = c.fullscreen;
  app.backend.failing = c.failing;
  gamebox::handle_tray_menu(app.handle(), host::TrayMenuEvent{c.id});
  EXPECT_EQ(app.backend.log(), c.expected) << c.id;
  EXPECT_EQ(app.backend.exit_code, c.exit_code) << c.id;
}

// The rows append a slash or the service path, so the expected addresses follow the build setting.
const std::string kWebsite(gamebox::settings::website);

// The full_screen item asks for true even when the window is already in full screen, without
// querying that state, so unlike F11 it does not toggle. A failed is_maximizable or
// with_native_webview is passed over in silence. Ids are compared exactly: Quit, an empty id and
// the icon's own id do nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, TrayMenuTest,
    ::testing::Values(
        MenuCase{"official_website", true, false, {}, {"open_uri " + kWebsite + "/"}, std::nullopt},
        MenuCase{"contact_us", true, false, {}, {"open_uri " + kWebsite + "/service/"}, std::nullopt},
        MenuCase{"full_screen", true, false, {}, {"is_maximizable main", "set_fullscreen main true"}, std::nullopt},
        MenuCase{"full_screen", true, true, {}, {"is_maximizable main", "set_fullscreen main true"}, std::nullopt},
        MenuCase{"full_screen", false, false, {}, {"is_maximizable main"}, std::nullopt},
        MenuCase{"full_screen", true, false, {"is_maximizable"}, {}, std::nullopt},
        MenuCase{"mute", true, false, {}, {"with_native_webview main"}, std::nullopt},
        MenuCase{"mute", true, false, {"with_native_webview"}, {}, std::nullopt},
        MenuCase{"refresh", true, false, {}, {"eval main window.location.reload();\r\n"}, std::nullopt},
        MenuCase{"quit", true, false, {}, {"exit 0"}, 0},
        MenuCase{"Quit", true, false, {}, {}, std::nullopt},
        MenuCase{"", true, false, {}, {}, std::nullopt},
        MenuCase{"tray", true, false, {}, {}, std::nullopt}));

struct MenuFailure {
  const char* id;
  std::vector<std::string> windows;
  std::set<std::string> failing;
};

class TrayMenuFailureTest : public ::testing::TestWithParam<MenuFailure> {};

TEST_P(TrayMenuFailureTest, IsAFailedAssertion) {
  const MenuFailure& c = GetParam();
  desktop_test::App app;
  app.backend.windows = c.windows;
  app.backend.failing = c.failing;
  EXPECT_THROW(gamebox::handle_tray_menu(app.handle(), host::TrayMenuEvent{c.id}), host::Panic) << c.id;
}

// A missing main window is a panic for full_screen, mute and refresh. For mute this differs from a
// failing webview call, which the table above shows to be tolerated.
INSTANTIATE_TEST_SUITE_P(Table, TrayMenuFailureTest,
                         ::testing::Values(MenuFailure{"full_screen", {"newwindow"}, {}},
                                           MenuFailure{"full_screen", {"main"}, {"set_fullscreen"}},
                                           MenuFailure{"mute", {}, {}},
                                           MenuFailure{"refresh", {"newwindow"}, {}},
                                           MenuFailure{"refresh", {"main"}, {"eval"}}));

TEST(TrayMenu, AMakerPageThatCannotBeOpenedIsReportedOnceAndTheProgramRunsOn) {
  for (const char* id : {"official_website", "contact_us"}) {
    desktop_test::App app;
    app.backend.failing = {"open_uri"};
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(gamebox::handle_tray_menu(app.handle(), host::TrayMenuEvent{id})) << id;
    // Comparing the whole captured text, rather than searching in it, is what proves that the
    // failure is reported once and with nothing added.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "open_uri failed\n") << id;
    EXPECT_FALSE(app.backend.exit_code) << id;
  }
}

// Only neighbouring states are compared, so the result does not depend on the value the flag had
// when the test began.
TEST(TrayMenu, MuteFlipsTheWebviewEachTime) {
  desktop_test::App app;
  std::vector<bool> states;
  for (int i = 0; i < 4; ++i) {
    gamebox::handle_tray_menu(app.handle(), host::TrayMenuEvent{"mute"});
    states.push_back(app.backend.muted);
  }
  EXPECT_NE(states[0], states[1]);
  EXPECT_NE(states[1], states[2]);
  EXPECT_NE(states[2], states[3]);
}

TEST(TrayMenu, HelpShowsTheUsageDialogFromATask) {
  desktop_test::App app;
  gamebox::handle_tray_menu(app.handle(), host::TrayMenuEvent{"help"});
  gamebox::handle_tray_menu(app.handle(), host::TrayMenuEvent{"help"});
  // The dialogs are shown by tasks, so both must have finished before the list is read.
  ASSERT_TRUE(app.drain_tasks());
  auto dialogs = app.backend.dialogs();
  // Two clicks give two dialogs: a second request is neither merged with the first nor dropped.
  ASSERT_EQ(dialogs.size(), 2u);
  for (const host::MessageDialog& d : dialogs) {
    EXPECT_EQ(d.title, std::optional<std::string>("使用帮助"));
    EXPECT_EQ(d.kind, host::DialogKind::Info);
    EXPECT_EQ(d.buttons.kind, host::DialogButtons::Kind::Ok);
    EXPECT_TRUE(d.buttons.labels.empty());
    // The size counts UTF-8 bytes, not characters: each Chinese character and the arrow take
    // three.
    EXPECT_EQ(d.text.size(), 101u);
    // The literal is split before Ctrl because a hex escape takes in as many hex digits as follow;
    // joined up, the C would be read as part of the escape.
    EXPECT_EQ(d.text,
              "1.F11\xE9\x94\xAE\xE8\xBF\x9B\xE5\x85\xA5\xE5\x85\xA8\xE5\xB1\x8F/Esc\xE9\x94\xAE\xE5\x8F\x96\xE6\xB6\x88"
              "\xE5\x85\xA8\xE5\xB1\x8F. \n 2.Alt + \xE2\x86\x90 \xE8\xBF\x94\xE5\x9B\x9E\xE4\xB8\x8A\xE4\xB8\x80\xE9\xA1"
              "\xB5. \n 3.\xE6\x8C\x89" "Ctrl+R\xE9\x94\xAE\xE5\x88\xB7\xE6\x96\xB0\xE6\xB8\xB8\xE6\x88\x8F.");
  }
}

TEST(TrayMenu, HelpWithoutTheDialogServiceEndsOnlyItsTask) {
  desktop_test::App app(desktop_test::context(), /*with_dialog=*/false);
  gamebox::handle_tray_menu(app.handle(), host::TrayMenuEvent{"help"});
  // Draining succeeds although the task failed, so the panic stayed within its task.
  ASSERT_TRUE(app.drain_tasks());
  EXPECT_TRUE(app.backend.dialogs().empty());
}

TEST(TrayMenu, VersionRunsTheUpdateCheckAsATaskThatMayFailAlone) {
  desktop_test::App app;
  ::testing::internal::CaptureStderr();
  gamebox::handle_tray_menu(app.handle(), host::TrayMenuEvent{"version"});
  ASSERT_TRUE(app.drain_tasks());
  const std::string err = ::testing::internal::GetCapturedStderr();
  // This test application has no updater settings: the check fails, and the
  // failure is reported by the task that ran it.
  EXPECT_NE(err.find("thread 'async-runtime-worker' panicked at"), std::string::npos) << err;
  // The failed check has touched no window and shown no message, and the application has not been
  // told to exit.
  EXPECT_TRUE(app.backend.log().empty());
  EXPECT_FALSE(app.backend.exit_code.has_value());
}

// ---- icon events ----

struct IconCase {
  const char* what;
  TrayIconEvent event;
  // Whether the event must bring the windows back; otherwise the log has to stay empty.
  bool acts;
};

class TrayIconTest : public ::testing::TestWithParam<IconCase> {};

TEST_P(TrayIconTest, OnlyALeftReleaseShowsTheWindows) {
  const IconCase& c = GetParam();
  desktop_test::App app;
  app.backend.windows = {"newwindow", "main", "AbC123"};
  gamebox::handle_tray_icon(app.handle(), c.event);
  // Windows are handled in list order. Each is shown, and main is then also restored, shown a
  // second time and focused before the next window has its turn.
  const std::vector<std::string> shown = {"show newwindow", "show main",       "unminimize main",
                                          "show main",      "set_focus main", "show AbC123"};
  EXPECT_EQ(app.backend.log(), c.acts ? shown : std::vector<std::string>{}) << c.what;
}

using K = TrayIconEvent::Kind;
// Enter, move and leave carry the same button and state as the row that acts, so the handler has
// to look at the kind as well. The double click shows that its release is not taken for a single
// one.
INSTANTIATE_TEST_SUITE_P(
    Table, TrayIconTest,
    ::testing::Values(IconCase{"left up", {K::Click, MouseButton::Left, ButtonState::Up}, true},
                      IconCase{"left down", {K::Click, MouseButton::Left, ButtonState::Down}, false},
                      IconCase{"right up", {K::Click, MouseButton::Right, ButtonState::Up}, false},
                      IconCase{"right down", {K::Click, MouseButton::Right, ButtonState::Down}, false},
                      IconCase{"middle up", {K::Click, MouseButton::Middle, ButtonState::Up}, false},
                      IconCase{"double left up", {K::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
                      IconCase{"enter", {K::Enter, MouseButton::Left, ButtonState::Up}, false},
                      IconCase{"move", {K::Move, MouseButton::Left, ButtonState::Up}, false},
                      IconCase{"leave", {K::Leave, MouseButton::Left, ButtonState::Up}, false}));

TEST(TrayIcon, ErrorsAreIgnoredAndTheNextStepsRun) {
  desktop_test::App app;
  app.backend.windows = {"main", "newwindow"};
  app.backend.failing = {"show"};
  gamebox::handle_tray_icon(app.handle(), TrayIconEvent{K::Click, MouseButton::Left, ButtonState::Up});
  // A failed show is not logged, so both of main's show steps are missing while its other two
  // still run. The second window has no further step and leaves no line.
  EXPECT_EQ(app.backend.log(), (std::vector<std::string>{"unminimize main", "set_focus main"}));
}

// ---- mute flag ----

class CountingWebview : public host::NativeWebview {
 public:
  void* handle() override { return nullptr; }
  // Records the value before refusing, so the tests see what was asked for even though the caller
  // gets an error.
  host::Status set_muted(bool m) override {
    last.store(m);
    calls.fetch_add(1);
    return host::Error("refused");  // the answer is ignored
  }
  host::Result<bool> is_muted() override { return last.load(); }
  // Both members are atomic because eight threads call set_muted() at once in the test below.
  std::atomic<bool> last{false};
  std::atomic<int> calls{0};
};

TEST(ToggleMute, EachToggleFlipsTheFlagAlsoFromManyThreads) {
  CountingWebview webview;
  // The starting value of the flag is unknown, so the first flip only establishes a reference: if
  // it gives true, the second must give false.
  gamebox::toggle_mute(webview);
  const bool before = webview.last.load();
  gamebox::toggle_mute(webview);
  EXPECT_NE(webview.last.load(), before);

  // An even number of flips from racing threads leaves the flag where it was:
  // the next flip gives the opposite of `before` again.
  std::vector<std::thread> threads;
  // Eight threads make 2000 flips each, 16000 in total. A flip that read and wrote the flag in two
  // separate steps could lose updates and spoil the even count.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) gamebox::toggle_mute(webview);
    });
  // While the threads race, the stored value may come from any of them. After the join a single
  // further flip gives a value that can be relied on.
  for (auto& t : threads) t.join();
  gamebox::toggle_mute(webview);
  EXPECT_EQ(webview.last.load(), before);
  // Two flips before the threads, 16000 in them and one after make 16003 calls, so each toggle
  // reaches the webview once, even though it refuses.
  EXPECT_EQ(webview.calls.load(), 2 + 8 * 2000 + 1);
}

}  // namespace
