#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing the game box needs.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
export DEBIAN_FRONTEND=noninteractive
PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-14 libclang-rt-14-dev lld-14
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libsodium-dev nlohmann-json3-dev
  libbrotli-dev libzip-dev libidn2-dev libx11-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  # making the icon files from icons/source.svg (scripts/make_icons.py)
  librsvg2-bin
  # running the program and its end-to-end tests
  xvfb xauth openbox trayer xdotool x11-utils wmctrl dbus-x11 at-spi2-core iproute2
  python3 python3-gi gir1.2-atspi-2.0 openssl minisign imagemagick ca-certificates
  fonts-noto-cjk zip unzip curl python3-pytest python3-pytest-xdist nodejs
  # a Wayland compositor for the Wayland-session tests (headless backend)
  weston
  # validating the installed desktop entry and AppStream metainfo
  desktop-file-utils appstream
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: every package is installed"
  exit 0
fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
