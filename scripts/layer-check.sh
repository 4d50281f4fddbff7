#!/usr/bin/env bash
# The portable layers compile without any operating-system or Asio header: read from the
# compiler's own dependency records of a build tree (the Windows one shows windows.h).
set -euo pipefail
tree="${1:-build/windows}"
# Every layer but the backends, the mDNS sockets and the spine's network half, so a new
# service folder is checked without being named here.
native='sv_(os|backend|mdns|core_net)'
forbidden='/(windows\.h|winsock2\.h|ws2tcpip\.h|asio\.hpp|asio/[^ ]*)$'
bad=$(ninja -C "$tree" -t deps | awk -v lib="CMakeFiles/sv_[a-z0-9_]+\\.dir/" -v native="CMakeFiles/$native\\.dir/" -v os="$forbidden" '
  /^[^ ]/ { obj = $1; sub(/:$/, "", obj); keep = (obj ~ lib) && !(obj ~ native); next }
  keep && $1 ~ os { print obj " includes " $1 }' | sort -u)
if [ -n "$bad" ]; then
  echo "$bad" | head -20
  echo "layer-check: a portable layer reaches an OS or Asio header"
  exit 1
fi
echo "layer-check: portable layers are free of OS and Asio headers ($tree)"
