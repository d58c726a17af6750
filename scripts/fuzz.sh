#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang into build-fuzz/ and
# runs each one, a few at a time.
#
#   scripts/fuzz.sh --short          every target ~30 s on a copy of its seeds
#   scripts/fuzz.sh [SECONDS]        every target SECONDS (default 600); the
#                                    inputs found are kept in build-fuzz/corpus/
#   scripts/fuzz.sh ... TARGET...    only these targets (url, manifest, ...)
#
# Options: --jobs N (targets run at once, default 4). GAMEBOX_FUZZ_BUILD_DIR
# names another build folder. Any crash, leak, timeout or failed check fails
# the script; the input that caused it is kept under build-fuzz/artifacts/.
# The committed seeds in tests/fuzz/corpus/ are never changed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${GAMEBOX_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=600
short=0
jobs=4
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --short) short=1; seconds=30 ;;
    --jobs) jobs=$2; shift ;;
    --jobs=*) jobs=${1#--jobs=} ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    [0-9]*) seconds=$1 ;;
    *) targets+=("$1") ;;
  esac
  shift
done

echo "fuzz: building into $build"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DGAMEBOX_FUZZ=ON \
  -DGAMEBOX_BUILD_APP=OFF -DGAMEBOX_BUILD_TESTS=OFF >/dev/null || exit 1
ninja -C "$build" fuzz_targets >/dev/null || { ninja -C "$build" fuzz_targets | tail -40; exit 1; }

bin=$build/tests/fuzz
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$root"/tests/fuzz/fuzz_*.cpp; do
    t=$(basename "$f" .cpp)
    targets+=("${t#fuzz_}")  # one that was not built fails below
  done
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/gamebox-fuzz-XXXXXX")
trap 'rm -rf "$work"' EXIT
artifacts=$build/artifacts
mkdir -p "$artifacts"

# Runs one target; its log goes to $work/<target>.log.
run_one() {
  local t=$1 corpus
  if [ $short -eq 1 ]; then
    corpus=$work/$t.corpus
    mkdir -p "$corpus"
    cp -r "$root/tests/fuzz/corpus/$t/." "$corpus/" 2>/dev/null
  else
    corpus=$build/corpus/$t
    mkdir -p "$corpus"
    cp -rn "$root/tests/fuzz/corpus/$t/." "$corpus/" 2>/dev/null
  fi
  mkdir -p "$work/$t.tmp" "$artifacts/$t"
  # A crash, leak or timeout ends libFuzzer with a non-zero code.
  TMPDIR=$work/$t.tmp \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:allocator_may_return_null=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$bin/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$t/" "$corpus" >"$work/$t.log" 2>&1
  echo $? >"$work/$t.rc"
}

start=$(date +%s)
touch "$work/stamp"
echo "fuzz: ${#targets[@]} targets, ${seconds} s each, $jobs at a time"
running=0
for t in "${targets[@]}"; do
  if [ ! -x "$bin/fuzz_$t" ]; then
    echo "fuzz: fuzz_$t was not built (see tests/fuzz/CMakeLists.txt)" >&2
    echo 1 >"$work/$t.rc"
    continue
  fi
  run_one "$t" &
  running=$((running + 1))
  if [ $running -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

status=0
printf '\n%-16s %10s %8s %8s %7s  %s\n' target execs cov ft rss result
for t in "${targets[@]}"; do
  log=$work/$t.log
  rc=$(cat "$work/$t.rc" 2>/dev/null || echo 1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" 2>/dev/null | tail -1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" 2>/dev/null | tail -1)
  covft=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" 2>/dev/null | tail -1)
  cov=$(echo "$covft" | awk '{print $2}')
  ft=$(echo "$covft" | awk '{print $4}')
  result=ok
  if [ "$rc" != 0 ]; then
    result="FAILED (exit $rc)"
    status=1
  fi
  printf '%-16s %10s %8s %8s %5sMB  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${rss:-?}" "$result"
  if [ "$rc" != 0 ] && [ -f "$log" ]; then
    echo "---- fuzz_$t: end of its log ----"
    grep -v -e '^#[0-9]' -e '^INFO:' "$log" | tail -60
    echo "---- inputs kept: $(find "$artifacts/$t" -type f -newer "$work/stamp" 2>/dev/null | tr '\n' ' ')"
    echo "---- replay: $bin/fuzz_$t <input>"
  fi
done
echo "fuzz: done in $(( $(date +%s) - start )) s"
exit $status
