#!/usr/bin/env bash
# Installs what is missing, builds, and starts the game box.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
GAMEBOX_BUILD_TARGETS=quibex_web_app "$root/scripts/build.sh"
exec "${GAMEBOX_BUILD_DIR:-$root/build}/programs/quibex_web_app"
