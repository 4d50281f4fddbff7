#!/usr/bin/env bash
# Runs a Windows program under Wine with the project's shared prefix. Used by CTest for
# the Windows build and by `make run-windows`.
set -euo pipefail
# One per checkout unless told: runs sharing a prefix share one wineserver, and with it one
# Windows pointer across their X displays.
export WINEPREFIX="${SOLVARAY_WINEPREFIX:-$(cd "$(dirname "$0")/.." && pwd)/build/wine-prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
WINE=$(command -v wine64 || command -v wine)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$WINE" wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
fi
exec "$WINE" "$@"
