#include "src/first_load.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "src/page_load.h"
#include "unit/support/fake_backend.h"

namespace {

using namespace std::chrono_literals;

TEST(FirstLoad, AWaiterGoesOnWhenTheLoadIsMarked) {
  gamebox::FirstLoad gate;
  std::promise<void> waiting;
  auto waiter = std::async(std::launch::async, [&] {
    waiting.set_value();
    return gate.wait_for(std::chrono::minutes(5));  // the bound only matters when marking is broken
  });
  waiting.get_future().wait();
  gate.mark();
  EXPECT_TRUE(waiter.get());
}

TEST(FirstLoad, WithoutTheLoadTheWaitEndsAtItsBound) {
  gamebox::FirstLoad gate;
  EXPECT_FALSE(gate.wait_for(0ms));
  EXPECT_FALSE(gate.wait_for(1ms));
}

TEST(FirstLoad, OnceMarkedEveryWaitReturnsAtOnce) {
  gamebox::FirstLoad gate;
  gate.mark();
  gate.mark();
  EXPECT_TRUE(gate.wait_for(0ms));
  EXPECT_TRUE(gate.wait_for(0ms));
}

// Only the end of a load in the main window marks the first load: a start,
// and the loads of other windows, leave the start-up work waiting.
TEST(FirstLoad, ThePageLoadHookMarksItOnTheMainWindowsFinishedLoadOnly) {
  if (gamebox::main_first_load().wait_for(0ms)) GTEST_SKIP() << "marked by an earlier test in this process";
  testing_support::FakeApp app;
  app.backend.windows = {"main", "newwindow", "AbCdEf0123456789"};
  const struct {
    const char* label;
    host::PageLoadKind kind;
    bool marked;
  } steps[] = {
      {"main", host::PageLoadKind::Started, false},
      {"newwindow", host::PageLoadKind::Finished, false},
      {"AbCdEf0123456789", host::PageLoadKind::Finished, false},
      {"main", host::PageLoadKind::Finished, true},
      {"main", host::PageLoadKind::Started, true},
  };
  for (const auto& s : steps) {
    host::Webview webview(app.core, s.label);
    gamebox::handle_page_load(webview, host::PageLoadEvent{s.kind, "http://localhost:8001/pc.php"});
    EXPECT_EQ(gamebox::main_first_load().wait_for(0ms), s.marked) << s.label;
  }
}

}  // namespace
