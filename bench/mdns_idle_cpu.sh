#!/usr/bin/env bash
# CPU time the host uses while idle and advertised: user plus system time from
# /proc/<pid>/stat over SECONDS (600 by default), counted from the moment avahi-browse
# first resolves the host. Runs next to a private avahi in the sandbox of
# scripts/mdns-interop.sh, so no phone or other peer talks to the host meanwhile.
#   bench/mdns_idle_cpu.sh [SECONDS]
set -uo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != "--inside" ]; then
  [ -x build/native/solvaray-host ] || { echo "build the native preset first"; exit 1; }
  secs=${1:-600}
  SOLVARAY_MDNS_LIMIT=$((secs + 300)) exec bash scripts/mdns-interop.sh --sandbox \
    bash "$PWD/bench/mdns_idle_cpu.sh" --inside "$secs"
fi
secs=$2
home=$(mktemp -d)
host=""
cleanup() {
  [ -n "$host" ] && kill -INT "$host" 2>/dev/null && wait "$host" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
trap 'exit 1' TERM INT

# A copy: a rebuild during the run must not change the program under measurement.
mkdir "$home/bin" && cp build/native/solvaray-host "$home/bin/"
env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME HOME="$home" "$home/bin/solvaray-host" >"$home/bin/out.log" 2>&1 &
host=$!
found=""
for _ in $(seq 30); do
  found=$(timeout 10 avahi-browse -rpt _hsbtk._tcp 2>/dev/null | grep '^=.*;50808;"os=windows"')
  [ -n "$found" ] && break
  sleep 1
done
[ -n "$found" ] || { echo "the host was not found"; exit 1; }

ticks() { awk '{ print $14 + $15 }' "/proc/$host/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
sleep "$secs"
after=$(ticks 2>/dev/null)
if [ -z "$after" ]; then
  wait "$host"
  echo "the host ended during the run, status $?"
  host=""
  tail -5 "$home/bin/out.log"
  exit 1
fi
awk -v b="$before" -v a="$after" -v hz="$hz" -v s="$secs" 'BEGIN {
  cpu = (a - b) / hz
  printf "host CPU time while idle: %.2f s over %d s (%.4f%% of one core; %d ticks of 1/%d s)\n", cpu, s, 100 * cpu / s, a - b, hz }'
