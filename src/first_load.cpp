/*
 * A one-way gate: mark() sets a flag under the mutex and wakes the waiters sleeping in wait_for().
 */
#include "src/first_load.h"

namespace gamebox {

void FirstLoad::mark() {
  {
    std::lock_guard lock(mu_);
    if (done_) return;
    done_ = true;
  }
  cv_.notify_all();
}

bool FirstLoad::wait_for(std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  // The predicate lets a call made after mark() return at once.
  return cv_.wait_for(lock, bound, [this] { return done_; });
}

FirstLoad& main_first_load() {
  static FirstLoad gate;
  return gate;
}

}  // namespace gamebox
