// The host's thread contract, on a recording backend: window operations run at
// once on the loop thread and are posted, in call order, from other threads;
// close is always posted; queries from other threads wait for the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "unit/support/fake_backend.h"

namespace {

using testing_support::FakeApp;

struct OpCase {
  const char* name;
  std::function<host::Status(const host::Window&)> op;
  const char* logged;
};

class WindowOps : public ::testing::TestWithParam<OpCase> {};

TEST_P(WindowOps, RunAtOnceOnTheLoopAndPostedElsewhere) {
  const OpCase& c = GetParam();
  FakeApp app;
  auto main = app.handle().find_window("main");
  ASSERT_TRUE(main);

  ASSERT_TRUE(c.op(*main).ok());
  EXPECT_EQ(app.backend.log(), std::vector<std::string>{c.logged});

  app.backend.clear_log();
  std::thread([&] { ASSERT_TRUE(c.op(*main).ok()); }).join();
  EXPECT_TRUE(app.backend.log().empty());  // queued, not run
  EXPECT_EQ(app.backend.run_pending(), 1);
  EXPECT_EQ(app.backend.log(), std::vector<std::string>{c.logged});
}

INSTANTIATE_TEST_SUITE_P(
    Ops, WindowOps,
    ::testing::Values(OpCase{"show", [](const host::Window& w) { return w.show(); }, "show main"},
                      OpCase{"hide", [](const host::Window& w) { return w.hide(); }, "hide main"},
                      OpCase{"unminimize", [](const host::Window& w) { return w.unminimize(); }, "unminimize main"},
                      OpCase{"set_focus", [](const host::Window& w) { return w.set_focus(); }, "set_focus main"},
                      OpCase{"maximize", [](const host::Window& w) { return w.maximize(); }, "maximize main"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadContract, PostedOperationsKeepTheirCallOrder) {
  FakeApp app;
  auto main = *app.handle().find_window("main");
  std::thread([&] {
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(main.set_title("t" + std::to_string(i)).ok());
  }).join();
  app.backend.run_pending();
  auto log = app.backend.log();
  ASSERT_EQ(log.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(log[i], "set_title main t" + std::to_string(i));
}

TEST(ThreadContract, CloseIsPostedEvenOnTheLoop) {
  FakeApp app;
  auto main = *app.handle().find_window("main");
  ASSERT_TRUE(main.close().ok());
  EXPECT_TRUE(app.backend.log().empty());
  app.backend.run_pending();
  EXPECT_EQ(app.backend.log(), std::vector<std::string>{"close main"});
}

TEST(ThreadContract, QueriesFromOtherThreadsWaitForTheLoop) {
  FakeApp app;
  app.backend.fullscreen["main"] = true;
  auto main = *app.handle().find_window("main");
  std::atomic<int> answer{-1};
  std::thread asker([&] {
    auto r = main.is_fullscreen();
    answer = r.ok() ? (*r ? 1 : 0) : 2;
  });
  // The asker blocks until the loop runs its query.
  ASSERT_TRUE(app.backend.run_until([&] { return answer.load() != -1; }));
  asker.join();
  EXPECT_EQ(answer.load(), 1);
}

TEST(ThreadContract, OperationsFailWhenTheLoopIsGone) {
  FakeApp app;
  auto main = *app.handle().find_window("main");
  app.backend.failing.insert("post");
  std::thread([&] {
    EXPECT_FALSE(main.show().ok());
    EXPECT_FALSE(main.close().ok());
    EXPECT_FALSE(main.is_maximizable().ok());
  }).join();
  EXPECT_TRUE(app.backend.log().empty());
}

TEST(ThreadContract, DialogsAreRefusedOnTheLoopAndTitledWithTheAppName) {
  host::AppContext context;
  context.package_info.app_name = "岚岫游戏盒子";
  FakeApp app(std::move(context));
  EXPECT_THROW(app.handle().show_dialog(host::MessageDialog{"text"}), host::Panic);

  app.backend.dialog_answers.push_back(0);
  bool first = false;
  std::thread([&] { first = app.handle().show_message_dialog(host::MessageDialog{"text"}); }).join();
  EXPECT_TRUE(first);
  auto shown = app.backend.dialogs();
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_TRUE(shown[0].title.has_value());
  EXPECT_EQ(*shown[0].title, "岚岫游戏盒子");
}

TEST(ThreadContract, OpeningAnAddressFailsWithTheBackendsOwnErrorOnly) {
  FakeApp app;
  app.backend.failing = {"open_uri"};
  auto on_loop = app.handle().open_uri("https://example.com/");
  ASSERT_FALSE(on_loop.ok());
  EXPECT_EQ(on_loop.error().message, "open_uri failed");
  std::optional<host::Status> elsewhere;
  std::atomic<bool> answered{false};
  std::thread caller([&] {
    elsewhere = app.handle().open_uri("https://example.com/");
    answered = true;
  });
  ASSERT_TRUE(app.backend.run_until([&] { return answered.load(); }));
  caller.join();
  ASSERT_FALSE(elsewhere->ok());
  EXPECT_EQ(elsewhere->error().message, "open_uri failed");
}

}  // namespace
