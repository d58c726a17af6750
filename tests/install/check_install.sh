#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks what a desktop gets:
# the program, a valid desktop entry, valid AppStream metainfo and the icon in
# every hicolor size from 16 to 256.
# Usage: check_install.sh <build dir> <application identifier> <updater module folder, from bin/>
set -euo pipefail
build=$1
id=$2
module_reldir=$3
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
root=$dest/usr
fail() { echo "check_install: $*" >&2; exit 1; }

[ -x "$root/bin/quibex_web_app" ] || fail "the program is not installed in bin/"
# The updater module and the update check helper where the installed program
# looks for them: their folder relative to the program's, as compiled into the
# program.
[ -f "$(realpath -m "$root/bin/$module_reldir")/libgamebox_updater.so" ] ||
  fail "no updater module in bin/$module_reldir"
[ -x "$(realpath -m "$root/bin/$module_reldir")/gamebox-update-check" ] ||
  fail "no update check helper in bin/$module_reldir"

desktop=$root/share/applications/$id.desktop
[ -f "$desktop" ] || fail "no desktop entry $desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate refused $desktop"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Name)" = "岚岫游戏盒子" ] || fail "Name is '$(entry Name)'"
[ "$(entry Exec)" = "quibex_web_app" ] || fail "Exec is '$(entry Exec)'"
[ "$(entry Icon)" = "$id" ] || fail "Icon is '$(entry Icon)'"
[ "$(entry Categories)" = "Game;" ] || fail "Categories is '$(entry Categories)'"
[ "$(entry StartupWMClass)" = "quibex_web_app" ] || fail "StartupWMClass is '$(entry StartupWMClass)'"

metainfo=$root/share/metainfo/$id.metainfo.xml
[ -f "$metainfo" ] || fail "no metainfo $metainfo"
appstreamcli validate --no-net --explain "$metainfo" || fail "appstreamcli refused $metainfo"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || fail "the metainfo does not launch $id.desktop"

for size in 16 24 32 48 64 128 256; do
  png=$root/share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$png" ] || fail "no icon $png"
  # Width and height from the PNG header.
  dims=$(od -An -j16 -N8 -tu1 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
  [ "$dims" = "${size}x${size}" ] || fail "$png is $dims"
done
echo "check_install: ok"
