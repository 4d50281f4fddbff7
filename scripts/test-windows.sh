#!/usr/bin/env bash
# Runs the Windows test suite under Wine, in a virtual X display when there is none.
# Arguments go to ctest: scripts/test-windows.sh -R exe_tray runs that one.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
# One prefix for the whole run: a fresh one takes a while to make.
export SOLVARAY_WINEPREFIX="${SOLVARAY_WINEPREFIX:-$(mktemp -d)/wine}"
scripts/wine-run.sh wineboot -i >/dev/null 2>&1 || true
status=0
ctest --preset windows "$@" || status=$?
WINEPREFIX="$SOLVARAY_WINEPREFIX" wineserver -k 2>/dev/null || true
exit $status
