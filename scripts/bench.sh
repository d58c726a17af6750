#!/usr/bin/env bash
# Builds and runs every benchmark program (bench_*) and the start-up harness.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${GAMEBOX_BUILD_DIR:-$root/build}
GAMEBOX_BUILD_DIR="$build" "$root/scripts/build.sh"
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "==== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 "$@"
done
if [ -f "$root/bench/startup/startup.py" ]; then
  echo "==== start-up and memory"
  GAMEBOX_BUILD_DIR="$build" /usr/bin/python3 "$root/bench/startup/startup.py"
fi
if [ -f "$root/bench/startup/libraries.py" ]; then
  echo "==== before the window: libraries and start-up up to the display"
  GAMEBOX_BUILD_DIR="$build" /usr/bin/python3 "$root/bench/startup/libraries.py"
fi
if [ -f "$root/bench/roundtrip/roundtrip.py" ]; then
  echo "==== page command round trip"
  GAMEBOX_BUILD_DIR="$build" /usr/bin/python3 "$root/bench/roundtrip/roundtrip.py"
fi
