#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages. Idempotent:
# does nothing when every package is already present.
set -euo pipefail

pkgs=(
  build-essential cmake ninja-build pkg-config make
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  libgcrypt20-dev libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
  nlohmann-json3-dev libasio-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libturbojpeg0-dev libspng-dev
  libx11-dev libxext-dev libxtst-dev libxfixes-dev libxrandr-dev xclip fonts-dejavu-core
  clang clang-14 libclang-rt-14-dev
  nsis wine wine64 xvfb xauth xdotool x11-apps x11-utils
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  python3 python3-cryptography python3-pil
  avahi-daemon avahi-utils dbus iproute2
  libpulse-dev libsystemd-dev libcairo2-dev libpango1.0-dev libddcutil-dev
  pulseaudio pulseaudio-utils xcompmgr
  chromium
)

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The phone page builds with Node and npm; any Node from 18 on will do, Debian's or another.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
