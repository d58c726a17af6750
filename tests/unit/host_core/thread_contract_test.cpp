// The host's thread contract, on a recording backend: window operations run at
// once on the loop thread and are posted, in call order, from other threads;
// close is always posted; queries from other threads wait for the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "unit/support/fake_backend.h"

namespace {

using testing_support::FakeApp;

// One window operation, with the exact line the recording backend logs once it has really run.
struct OpCase {
  const char* name;
  std::function<host::Status(const host::Window&)> op;
  const char* logged;
};

class WindowOps : public ::testing::TestWithParam<OpCase> {};

// The test's own thread plays the loop thread, and a short-lived std::thread plays any other. The
// same operation goes through both, so the only difference seen is when the log line appears.
TEST_P(WindowOps, RunAtOnceOnTheLoopAndPostedElsewhere) {
  const OpCase& c = GetParam();
  FakeApp app;
  auto main = app.handle().find_window("main");
  ASSERT_TRUE(main);

  ASSERT_TRUE(c.op(*main).ok());
  EXPECT_EQ(app.backend.log(), std::vector<std::string>{c.logged});

  // Without this the line from the direct call would still be there, and the emptiness check below
  // would fail.
  app.backend.clear_log();
  // Joining first means the operation has already been posted when the log is read. An ok status
  // here means only that it was queued.
  std::thread([&] { ASSERT_TRUE(c.op(*main).ok()); }).join();
  EXPECT_TRUE(app.backend.log().empty());  // queued, not run
  // run_pending returns how many queued items it ran, so 1 also shows that the operation was not
  // posted twice.
  EXPECT_EQ(app.backend.run_pending(), 1);
  EXPECT_EQ(app.backend.log(), std::vector<std::string>{c.logged});
}

// The case name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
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
    // Each title carries its number, so a lost, doubled or swapped call shows up as a wrong line
    // at a known index.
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
  // This runs on the loop thread, where the operations above act at once; close still reports ok
  // with nothing logged until run_pending.
  ASSERT_TRUE(main.close().ok());
  EXPECT_TRUE(app.backend.log().empty());
  app.backend.run_pending();
  EXPECT_EQ(app.backend.log(), std::vector<std::string>{"close main"});
}

TEST(ThreadContract, QueriesFromOtherThreadsWaitForTheLoop) {
  FakeApp app;
  app.backend.fullscreen["main"] = true;
  auto main = *app.handle().find_window("main");
  // Starts at -1 for no answer yet; the asker stores 0 or 1 for the query's result and 2 for an
  // error. The loop below can therefore stop on an error too, and the final check tells it from a
  // real answer.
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
  // Makes posting itself fail, which is how the backend looks to other threads once its loop is
  // gone.
  app.backend.failing.insert("post");
  std::thread([&] {
    EXPECT_FALSE(main.show().ok());
    EXPECT_FALSE(main.close().ok());
    // A query needs an answer from the loop, so it has to fail when it cannot be posted; waiting
    // would block this thread and the join below.
    EXPECT_FALSE(main.is_maximizable().ok());
  }).join();
  EXPECT_TRUE(app.backend.log().empty());
}

TEST(ThreadContract, DialogsAreRefusedOnTheLoopAndTitledWithTheAppName) {
  host::AppContext context;
  context.package_info.app_name = "岚岫游戏盒子";
  FakeApp app(std::move(context));
  // Waiting for an answer on the loop thread would stop the loop that has to deliver it, so the
  // call panics instead of returning an error.
  EXPECT_THROW(app.handle().show_dialog(host::MessageDialog{"text"}), host::Panic);

  // The scripted answer 0 is what show_message_dialog turns into true below.
  app.backend.dialog_answers.push_back(0);
  bool first = false;
  std::thread([&] { first = app.handle().show_message_dialog(host::MessageDialog{"text"}); }).join();
  EXPECT_TRUE(first);
  auto shown = app.backend.dialogs();
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_TRUE(shown[0].title.has_value());
  // The dialog was built with a text only, so this title can only have been filled in from the
  // package info.
  EXPECT_EQ(*shown[0].title, "岚岫游戏盒子");
}

TEST(ThreadContract, OpeningAnAddressFailsWithTheBackendsOwnErrorOnly) {
  FakeApp app;
  app.backend.failing = {"open_uri"};
  auto on_loop = app.handle().open_uri("https://example.com/");
  ASSERT_FALSE(on_loop.ok());
  EXPECT_EQ(on_loop.error().message, "open_uri failed");
  // The optional starts empty because the status is made on the other thread. It is written before
  // the answered flag is set, so this thread reads it only once it is complete.
  std::optional<host::Status> elsewhere;
  std::atomic<bool> answered{false};
  std::thread caller([&] {
    elsewhere = app.handle().open_uri("https://example.com/");
    answered = true;
  });
  // The caller waits for the loop, so this thread has to keep running queued work; a plain join
  // here would never return.
  ASSERT_TRUE(app.backend.run_until([&] { return answered.load(); }));
  caller.join();
  ASSERT_FALSE(elsewhere->ok());
  // The same text as on the loop thread: passing through the queue adds nothing to the backend's
  // message.
  EXPECT_EQ(elsewhere->error().message, "open_uri failed");
}

}  // namespace

namespace {

// Threads that wait for the loop's answer when the loop stops: each gets the
// error, none hangs, and nothing escapes a thread (which would end the test
// program).
TEST(ThreadContract, QuitAnswersEveryThreadWaitingOnAQuery) {
  // Three workers, because three tasks will block at once. With fewer, some would never start and
  // the pending count could not reach six.
  FakeApp app({}, 3);
  auto main = *app.handle().find_window("main");
  std::mutex mu;
  std::vector<std::string> answers;
  // Picks the kind of query by i % 3, so the indices 0, 1 and 2 cover the three kinds once from
  // tasks and once from threads. The answer is kept as text, "ok" or the error's message.
  auto ask = [&](int i) {
    std::string a;
    switch (i % 3) {
      case 0: {
        auto r = main.is_fullscreen();
        a = r.ok() ? "ok" : r.error().message;
        break;
      }
      case 1: {
        auto s = app.handle().create_window(host::WindowOptions{});
        a = s.ok() ? "ok" : s.error().message;
        break;
      }
      default: {
        auto s = app.handle().open_uri("https://example.com/");
        a = s.ok() ? "ok" : s.error().message;
      }
    }
    // Taken only after the query has returned, so no thread holds the lock while it waits for the
    // loop.
    std::lock_guard lock(mu);
    answers.push_back(a);
  };
  const int kTasks = 3, kThreads = 3;
  for (int i = 0; i < kTasks; ++i) app.handle().spawn_task([&ask, i] { ask(i); });
  std::vector<host::ThreadHandle> threads;
  for (int i = 0; i < kThreads; ++i) threads.push_back(host::unwrap(host::spawn_thread([&ask, i] { ask(i); }, "asker")));

  // Every asker waits with its query queued; then the loop stops.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Stopping earlier would let a late asker meet a loop that is already stopped, which is the case
  // of the next test. Six queued items show that all of them are really waiting.
  while (app.backend.pending_count() < kTasks + kThreads && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(app.backend.pending_count(), static_cast<std::size_t>(kTasks + kThreads));
  app.backend.stop_loop();

  for (auto& t : threads) EXPECT_TRUE(t.join());  // ended normally, not by an exception
  // Tasks have no handle to join, so their answers are counted instead. The inner block drops the
  // lock before the pause, which lets the remaining tasks add theirs.
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mu);
      if (answers.size() == kTasks + kThreads) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::lock_guard lock(mu);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kTasks + kThreads));
  for (const auto& a : answers) EXPECT_NE(a.find("the event loop no longer runs"), std::string::npos) << a;
  EXPECT_TRUE(app.backend.log().empty());  // nothing ran after the stop
}

TEST(ThreadContract, AQueryAfterTheLoopStoppedFailsAtOnce) {
  FakeApp app;
  auto main = *app.handle().find_window("main");
  app.backend.stop_loop();
  std::thread([&] {
    auto r = main.is_maximizable();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "the event loop no longer runs");
    // The lookup found this window before the stop; from another thread it now comes back empty
    // instead of blocking.
    EXPECT_FALSE(app.handle().find_window("main"));
  }).join();
}

// An exception that is not a panic ends only its task or thread.
TEST(ThreadContract, AnExceptionEndsOnlyItsTaskOrThread) {
  // With a single worker, the third task can run only if the thread that ran the two throwing ones
  // is still alive.
  FakeApp app({}, 1);
  std::atomic<bool> after{false};
  app.handle().spawn_task([] { throw std::runtime_error("task failure"); });
  // An int does not derive from std::exception, so a handler for that type alone would let it
  // through and end the program.
  app.handle().spawn_task([] { throw 7; });
  app.handle().spawn_task([&] { after = true; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!after && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(after.load());  // the one worker survived both

  auto t = host::unwrap(host::spawn_thread([] { throw std::runtime_error("thread failure"); }, "thrower"));
  EXPECT_FALSE(t.join());  // reported as not finished, like a panic
  auto fine = host::unwrap(host::spawn_thread([] {}, "fine"));
  EXPECT_TRUE(fine.join());
}

}  // namespace
