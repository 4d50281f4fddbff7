#!/usr/bin/env bash
# The portable layers compile without any operating-system or Asio header: read from the
# compiler's own dependency records of a build tree (the Windows one shows windows.h).
set -euo pipefail
tree="${1:-build/windows}"
portable='sv_base|sv_wire|sv_secure|sv_trust|sv_input|sv_vitals|sv_clipboard|sv_screenview|sv_overlay|sv_edge|sv_cast|sv_ui|sv_core'
forbidden='/(windows\.h|winsock2\.h|ws2tcpip\.h|asio\.hpp|asio/[^ ]*)$'
bad=$(ninja -C "$tree" -t deps | awk -v lib="CMakeFiles/($portable)\\.dir/" -v os="$forbidden" '
  /^[^ ]/ { obj = $1; sub(/:$/, "", obj); keep = (obj ~ lib); next }
  keep && $1 ~ os { print obj " includes " $1 }' | sort -u)
if [ -n "$bad" ]; then
  echo "$bad" | head -20
  echo "layer-check: a portable layer reaches an OS or Asio header"
  exit 1
fi
echo "layer-check: portable layers are free of OS and Asio headers ($tree)"
