#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then the unit and
# conformance tests (CTest), the end-to-end tests of the real program under
# Xvfb, the sanitizer build of the unit suite, the unit suite and the
# end-to-end tests under ThreadSanitizer, and short fuzzing runs. Set
# GAMEBOX_SKIP_SANITIZERS=1, GAMEBOX_SKIP_TSAN=1 or GAMEBOX_SKIP_FUZZ=1 to
# leave those out, GAMEBOX_TSAN_SKIP_E2E=1 to keep only the unit suite of the
# ThreadSanitizer step.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${GAMEBOX_BUILD_DIR:-$root/build}
jobs=$(nproc)
status=0
# Each step's heading; the time the step before it took.
step() {
  if [ -n "${step_name:-}" ]; then printf '(%s: %d s)\n' "$step_name" $((SECONDS - step_start)); fi
  step_name=$*
  step_start=$SECONDS
  printf '\n==== %s ====\n' "$*"
}

step setup
"$root/scripts/setup.sh" || exit 1

step build
GAMEBOX_BUILD_DIR="$build" "$root/scripts/build.sh" || exit 1

step "unit and conformance tests"
(cd "$build" && ctest --output-on-failure -j "$jobs" -L unit) || status=1

if [ -d "$root/tests/e2e" ] && ls "$root"/tests/e2e/test_*.py >/dev/null 2>&1; then
  step "end-to-end tests"
  GAMEBOX_BUILD_DIR="$build" /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests/e2e" || status=1
fi

if [ "${GAMEBOX_SKIP_SANITIZERS:-0}" != 1 ] && [ -x "$root/scripts/sanitize.sh" ]; then
  step "unit tests under ASan and UBSan"
  "$root/scripts/sanitize.sh" || status=1
fi

if [ "${GAMEBOX_SKIP_TSAN:-0}" != 1 ] && [ -x "$root/scripts/tsan.sh" ]; then
  step "unit and end-to-end tests under ThreadSanitizer"
  "$root/scripts/tsan.sh" || status=1
fi

if [ "${GAMEBOX_SKIP_FUZZ:-0}" != 1 ] && [ -x "$root/scripts/fuzz.sh" ]; then
  step "short fuzzing runs"
  "$root/scripts/fuzz.sh" --short || status=1
fi

if [ $status -eq 0 ]; then step "all tests passed"; else step "SOME TESTS FAILED"; fi
printf '(total: %d s)\n' "$SECONDS"
exit $status
