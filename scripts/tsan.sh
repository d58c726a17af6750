#!/usr/bin/env bash
# Builds the unit suite and the programs of the end-to-end tests with
# ThreadSanitizer (clang) into build-tsan/, then runs the unit suite and the
# end-to-end tests of the real program under Xvfb. Any report fails the run.
# Reports from threads inside the system's libraries (GLib, GTK, WebKitGTK)
# are suppressed by tests/tsan.supp, which says why.
# GAMEBOX_TSAN_BUILD_DIR sets the build folder; GAMEBOX_JOBS caps ninja;
# GAMEBOX_TSAN_SKIP_E2E=1 leaves out the end-to-end tests;
# GAMEBOX_E2E_WORKERS sets how many run at once (default: a quarter of the
# cores, at most 4); GAMEBOX_E2E_TIME_SCALE how much longer they wait (3).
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
# suppress_equal_addresses=0: a race is still reported once for each pair of
# stacks, but the runtime no longer keeps every raced address and scans that
# list on each race it sees. Inside WebKit (suppressed) that list grows with
# every string a webview copies, and a page with 32 webviews then kept the
# loop thread scanning for well over ten minutes; it takes 20 s without.
export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp second_deadlock_stack=1 history_size=4 \
suppress_equal_addresses=0 log_path=$reports/report"
status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)" -L unit) || status=1
if [ "${GAMEBOX_TSAN_SKIP_E2E:-0}" != 1 ]; then
  # The instrumented program runs a few times slower than the plain build:
  # every wait of the end-to-end harness is scaled by this factor.
  export GAMEBOX_E2E_TIME_SCALE=${GAMEBOX_E2E_TIME_SCALE:-3}
  # Parallel workers, each in a network namespace of its own (the portal's
  # port is fixed by the test build), where namespaces can be made here.
  workers=${GAMEBOX_E2E_WORKERS:-$(( $(nproc) / 4 > 4 ? 4 : $(nproc) / 4 ))}
  parallel=()
  if [ "$workers" -gt 1 ] && "$root/tests/e2e/netns_python" -c 'import xdist' 2>/dev/null; then
    parallel=(--tx "$workers*popen//python=$root/tests/e2e/netns_python" --dist load)
  else
    echo "tsan: the end-to-end tests run one at a time (no parallel workers here)"
  fi
  # Left out: the long file-dialog title. Its 16 MiB option makes the
  # program's JavaScriptCore heap collect on its collector thread, which stops
  # the loop thread with a signal and waits for it; ThreadSanitizer holds such
  # signals back while the loop thread itself waits for that heap, and the
  # program hangs (about one run in six). The malformed-relay-message test
  # sends requests of 10 and 65 MB through the relay, the same heap work: it
  # went unanswered for a minute once under the sanitizer, while it takes
  # seconds otherwise; so did the 16 MiB window and page titles once, and a
  # 16 MiB set_title once. The plain pass runs these tests.
  GAMEBOX_BUILD_DIR="$build" /usr/bin/python3 -m pytest -q -p no:cacheprovider "${parallel[@]}" "$root/tests/e2e" \
    -k "not long_file_dialog_title_is_cut and not malformed_messages_to_the_relay and not 16_mib" || status=1
fi
if compgen -G "$reports/report*" >/dev/null; then
  echo "ThreadSanitizer reports:"
  cat "$reports"/report*
  status=1
fi
exit $status
