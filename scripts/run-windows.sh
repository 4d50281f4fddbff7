#!/usr/bin/env bash
# Runs the Windows host under Wine (in a virtual display when there is none).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${DISPLAY:-}" ]; then
  exec scripts/wine-run.sh build/windows/solvaray-host.exe
fi
exec xvfb-run -a -s "-screen 0 1280x800x24" scripts/wine-run.sh build/windows/solvaray-host.exe
