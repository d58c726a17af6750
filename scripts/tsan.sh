#!/usr/bin/env bash
# Builds the unit suite and the programs of the end-to-end tests with
# ThreadSanitizer (clang) into build-tsan/, then runs the unit suite and the
# end-to-end tests of the real program under Xvfb. Any report fails the run.
# Reports from threads inside the system's libraries (GLib, GTK, WebKitGTK)
# are suppressed by tests/tsan.supp, which says why.
# GAMEBOX_TSAN_BUILD_DIR sets the build folder; GAMEBOX_JOBS caps ninja.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${GAMEBOX_TSAN_BUILD_DIR:-$root/build-tsan}
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGAMEBOX_TSAN=ON >/dev/null
targets=$(ninja -C "$build" -t targets all |
  sed -n 's/^\(unit_[A-Za-z0-9_]*\|quibex_web_app[A-Za-z0-9_]*\|gamebox_[A-Za-z0-9_]*\): .*/\1/p' | sort -u)
# shellcheck disable=SC2086
ninja -C "$build" ${GAMEBOX_JOBS:+-j"$GAMEBOX_JOBS"} $targets

# The programs end by _Exit, which skips ThreadSanitizer's exit report: every
# report goes to a file of its own, and the run fails when any was written.
reports=$(mktemp -d "${TMPDIR:-/tmp}/gamebox-tsan.XXXXXX")
trap 'rm -rf "$reports"' EXIT
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp second_deadlock_stack=1 history_size=4 log_path=$reports/report"
status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)" -L unit) || status=1
if [ "${GAMEBOX_TSAN_SKIP_E2E:-0}" != 1 ]; then
  # The window flood opens 32 webviews and measures memory: under the
  # sanitizer it takes many minutes and its figures mean nothing.
  GAMEBOX_BUILD_DIR="$build" /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests/e2e" \
    -k "not flood_of_window_requests" || status=1
fi
if compgen -G "$reports/report*" >/dev/null; then
  echo "ThreadSanitizer reports:"
  cat "$reports"/report*
  status=1
fi
exit $status
