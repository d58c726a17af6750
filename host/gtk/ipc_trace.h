// Timestamps of page commands for the round-trip benchmark (bench/roundtrip).
// Only a build configured with -DGAMEBOX_IPC_TRACE=ON records them; every
// other build compiles this to nothing.
#pragma once

#include <cstdint>

namespace host::gtk::ipc_trace {

#ifdef GAMEBOX_IPC_TRACE
inline constexpr bool kOn = true;
#else
inline constexpr bool kOn = false;
#endif

// One command: when its message reached the handler (wall clock and
// CLOCK_MONOTONIC, nanoseconds) and when its answer was handed to WebKit.
struct Stamp {
  double id = -1;
  std::int64_t received_wall = 0;
  std::int64_t received = 0;
  std::int64_t marks[4] = {};  // read, parsed, attributed, dispatched
};

Stamp received();
// Notes the time of step `n` (0-3) of the handling.
void mark(Stamp& s, int n);
// Writes "ipc-trace <id> <received_wall> <received> <answered> <marks>..." to
// standard error.
void answered(const Stamp& s);

}  // namespace host::gtk::ipc_trace
