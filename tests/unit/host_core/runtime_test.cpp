// The task runtime: workers start when tasks need them, never more than the
// pool's size, and every queued task runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "host/core/backend.h"

namespace {

// Threads of this process named like the runtime's workers.
int worker_threads() {
  // Linux lists one folder per thread under /proc/self/task, and its comm file holds the thread's
  // name. The kernel keeps at most 15 characters of a name, so "async-worker" fits whole and can
  // be compared exactly.
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "async-worker") ++n;
  }
  return n;
}

// Tests the condition before each 2 ms pause and gives up after ten seconds, so a condition that
// stays false fails an assertion instead of hanging the program.
template <class F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Holds tasks back until release. The flag is never reset, so a task that reaches wait after the
// release passes straight through.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(Runtime, StartsWorkersOnDemandUpToItsSize) {
  auto gate = std::make_shared<Gate>();
  auto ran = std::make_shared<std::atomic<int>>(0);
  host::Runtime runtime(3);
  EXPECT_EQ(worker_threads(), 0);

  runtime.spawn([gate, ran] { gate->wait(); ++*ran; });
  ASSERT_TRUE(eventually([] { return worker_threads() == 1; }));

  for (int i = 0; i < 7; ++i) runtime.spawn([gate, ran] { gate->wait(); ++*ran; });
  ASSERT_TRUE(eventually([] { return worker_threads() == 3; }));
  // Reaching three does not show that the count stops there; the pause gives a fourth worker time
  // to appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(worker_threads(), 3);  // eight blocked tasks, three workers

  gate->release();
  EXPECT_TRUE(eventually([&] { return ran->load() == 8; }));
  // Workers remain after the queue has emptied.
  EXPECT_EQ(worker_threads(), 3);
}

}  // namespace
