/*
 * Takes the times at which a page command passes through its handling and prints them as one line
 * on standard error. A stamp is started on receipt, filled by step and printed last; without
 * GAMEBOX_IPC_TRACE the same functions do nothing, so callers need no conditions.
 */
#include "host/gtk/ipc_trace.h"

#ifdef GAMEBOX_IPC_TRACE

#include <cstdio>
#include <ctime>

namespace host::gtk::ipc_trace {
namespace {

std::int64_t clock_ns(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

Stamp received() {
  Stamp s;
  s.received_wall = clock_ns(CLOCK_REALTIME);
  s.received = clock_ns(CLOCK_MONOTONIC);
  return s;
}

void mark(Stamp& s, int n) {
  // Other step numbers are ignored, since the array has four slots; a step not marked prints as 0.
  if (n >= 0 && n < 4) s.marks[n] = clock_ns(CLOCK_MONOTONIC);
}

void answered(const Stamp& s) {
  const std::int64_t now = clock_ns(CLOCK_MONOTONIC);
  // Written after the answer has left, one line a command.
  std::fprintf(stderr, "ipc-trace %.0f %lld %lld %lld %lld %lld %lld %lld\n", s.id,
               static_cast<long long>(s.received_wall), static_cast<long long>(s.received),
               static_cast<long long>(now), static_cast<long long>(s.marks[0]), static_cast<long long>(s.marks[1]),
               static_cast<long long>(s.marks[2]), static_cast<long long>(s.marks[3]));
}

}  // namespace host::gtk::ipc_trace

#else

namespace host::gtk::ipc_trace {

Stamp received() { return {}; }
void mark(Stamp&, int) {}
void answered(const Stamp&) {}

}  // namespace host::gtk::ipc_trace

#endif
