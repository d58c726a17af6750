#!/usr/bin/env bash
# The game box starts without the updater's libraries: libcurl (and the TLS,
# LDAP, SASL, ssh2 and rtmp libraries behind it), libzip and libsodium are
# loaded only with the updater module or by the update check helper, which lie
# next to the program and find every library they need.
# Usage: check_start_libraries.sh <program>...
set -euo pipefail
fail() { echo "check_start_libraries: $*" >&2; exit 1; }
[ $# -gt 0 ] || fail "no program given"
for program in "$@"; do
  [ -x "$program" ] || fail "$program is not built"
  at_start=$(ldd "$program")
  for lib in libcurl libzip libssl libgnutls libldap libssh2 librtmp libsodium; do
    if grep -q "^\s*$lib[.-]" <<<"$at_start"; then
      fail "$program loads $lib at start: $(grep "^\s*$lib[.-]" <<<"$at_start" | head -1)"
    fi
  done
  module=$(dirname "$program")/libgamebox_updater.so
  [ -f "$module" ] || fail "no updater module next to $program"
  with_module=$(ldd -r "$module" 2>&1)
  grep -q "^\s*libcurl[.-]" <<<"$with_module" || fail "$module does not load libcurl"
  grep -q "^\s*libzip[.-]" <<<"$with_module" || fail "$module does not load libzip"
  # In a sanitizer build the sanitizer's runtime lives in the program, which
  # gives the module its entry points when it is loaded.
  missing=$(grep -E "not found|undefined symbol" <<<"$with_module" |
    grep -Ev "undefined symbol: __(tsan|asan|ubsan|lsan|msan|sanitizer)_" || true)
  [ -z "$missing" ] || fail "$module is incomplete: $missing"
  helper=$(dirname "$program")/gamebox-update-check
  [ -x "$helper" ] || fail "no update check helper next to $program"
  with_helper=$(ldd "$helper" 2>&1)
  grep -q "^\s*libcurl[.-]" <<<"$with_helper" || fail "$helper does not load libcurl"
  ! grep -q "not found" <<<"$with_helper" || fail "$helper is incomplete: $(grep "not found" <<<"$with_helper")"
  # Its entry, and none of its own copies of the program's code (those stay
  # inside it).
  exported=$(nm -D --defined-only "$module" | awk '{print $3}')
  grep -qx gamebox_updater_module <<<"$exported" || fail "$module does not export its entry"
  ! grep -Eq '^_Z(T[ISV])?N[KVr]*(4host|8nlohmann)' <<<"$exported" ||
    fail "$module exports the program's code: $(grep -E '^_Z(T[ISV])?N[KVr]*(4host|8nlohmann)' <<<"$exported" | head -3)"
done
echo "check_start_libraries: ok"
