#!/usr/bin/env bash
# Builds the unit suite with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang) into build-asan/ and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${GAMEBOX_ASAN_BUILD_DIR:-$root/build-asan}
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DGAMEBOX_SANITIZE=ON -DGAMEBOX_BUILD_APP=OFF >/dev/null
targets=$(ninja -C "$build" -t targets all | sed -n 's/^\(unit_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
# shellcheck disable=SC2086
ninja -C "$build" $targets
# Leaks, use after return and static initialisation order count too.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build" && ctest --output-on-failure -j "$(nproc)" -L unit
