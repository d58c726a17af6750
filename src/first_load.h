// The end of the main window's first page load, for start-up work that the
// first page need not wait for: the start-up update check waits for it, so
// that the updater's libraries, its TLS set-up and its request take neither
// memory nor time from the first page. The wait is bounded: a page that does
// not finish delays the work by at most kFirstLoadWaitBound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace gamebox {

inline constexpr std::chrono::seconds kFirstLoadWaitBound{10};

class FirstLoad {
 public:
  // The main window's page finished loading (or failed to); later calls
  // change nothing.
  void mark();
  // Waits until mark() or for `bound`, whichever comes first; true when the
  // load has finished.
  bool wait_for(std::chrono::milliseconds bound);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

// The process's one FirstLoad, marked by the page-load hook.
FirstLoad& main_first_load();

}  // namespace gamebox
