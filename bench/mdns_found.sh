#!/usr/bin/env bash
# Time from starting the host to avahi-browse resolving its advertisement, over RUNS runs
# (10 by default); prints each time and the median. A browse runs throughout, as a phone's
# would, and the host starts with an empty home folder each time. Runs next to a private
# avahi in the sandbox of scripts/mdns-interop.sh.
#   bench/mdns_found.sh [RUNS]
set -uo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != "--inside" ]; then
  [ -x build/native/solvaray-host ] || { echo "build the native preset first"; exit 1; }
  exec bash scripts/mdns-interop.sh --sandbox bash "$PWD/bench/mdns_found.sh" --inside "${1:-10}"
fi
runs=$2
tmp=$(mktemp -d)
browse=""
host=""
cleanup() {
  [ -n "$host" ] && kill -INT "$host" 2>/dev/null && wait "$host" 2>/dev/null
  [ -n "$browse" ] && kill "$browse" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' TERM INT

# Each line stamped with the time it arrived.
stdbuf -oL avahi-browse -rp _hsbtk._tcp 2>/dev/null |
  while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done >"$tmp/browse.log" &
browse=$!

# Waits up to SECONDS for a browse line newer than SINCE matching REGEX; prints its time.
lineAfter() {  # since regex seconds
  local end=$((SECONDS + $3)) t
  while [ $SECONDS -lt $end ]; do
    t=$(awk -v s="$1" -v re="$2" '$1 > s && $2 ~ re { print $1; exit }' "$tmp/browse.log")
    [ -n "$t" ] && { echo "$t"; return 0; }
    sleep 0.02
  done
  return 1
}

times=()
for i in $(seq "$runs"); do
  home=$(mktemp -d)
  t0=$(date +%s.%N)
  env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME HOME="$home" build/native/solvaray-host >/dev/null 2>&1 &
  host=$!
  if ! t1=$(lineAfter "$t0" '^=;.*Solvaray.*;50808;"os=windows"' 30); then
    echo "run $i: not found within 30 s"
    exit 1
  fi
  dt=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  times+=("$dt")
  printf 'run %2d: %.3f s\n' "$i" "$dt"
  tq=$(date +%s.%N)
  kill -INT "$host"
  wait "$host" 2>/dev/null
  host=""
  # The goodbye empties avahi's cache, so the next run is found afresh.
  lineAfter "$tq" '^-;.*Solvaray' 10 >/dev/null || { echo "run $i: no goodbye seen"; exit 1; }
  rm -rf "$home"
done
printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END {
  m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
  printf "found by avahi-browse after host start: median %.3f s over %d runs (min %.3f, max %.3f)\n", m, NR, a[1], a[NR] }'
