#!/usr/bin/env bash
# Configures and builds the game box, its tests and benchmarks into build/
# (or $GAMEBOX_BUILD_DIR). Extra arguments go to CMake; GAMEBOX_BUILD_TARGETS
# (space-separated) builds only those targets.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${GAMEBOX_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
# shellcheck disable=SC2086
ninja -C "$build" ${GAMEBOX_BUILD_TARGETS:-}
