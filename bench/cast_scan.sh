#!/usr/bin/env bash
# The cast scanner against a table of receivers avahi-publish announces, next to a private
# avahi in the sandbox of scripts/mdns-interop.sh: how long each receiver took to reach a
# subscribed phone's list (and the median), how many lists a steady network sent over
# SECONDS (60 by default; the goal is none), the CPU the scan took meanwhile, and how long
# a withdrawn receiver took to go stale and to go.
#   bench/cast_scan.sh [SECONDS]
set -uo pipefail
cd "$(dirname "$0")/.."
[ -x build/native/solvaray-tests ] || { echo "build the native preset first"; exit 1; }
steady=${1:-60}
exec env SOLVARAY_CAST_STEADY="$steady" bash scripts/mdns-interop.sh --sandbox bash -c \
  'SOLVARAY_MDNS_INTEROP=cast SOLVARAY_MDNS_ADDRESS="$SOLVARAY_MDNS_LO" build/native/solvaray-tests \
     --gtest_filter="CastInterop.*" | grep -E "^cast:|FAILED|PASSED"'
