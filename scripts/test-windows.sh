#!/usr/bin/env bash
# Runs the Windows test suite under Wine, in a virtual X display when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
export SOLVARAY_WINEPREFIX="${SOLVARAY_WINEPREFIX:-$(mktemp -d)/wine}"
run() {
  # One prefix for the whole run: a fresh one takes a while to make.
  scripts/wine-run.sh wineboot -i >/dev/null 2>&1 || true
  ctest --preset windows
}
if [ -n "${DISPLAY:-}" ]; then
  run
else
  export -f run
  xvfb-run -a -s "-screen 0 1280x800x24" bash -c run
fi
status=$?
wineserver -k 2>/dev/null || true
exit $status
