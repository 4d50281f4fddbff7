#!/usr/bin/env bash
# Checks our multicast DNS responder and browser against avahi, another implementation:
# avahi-browse must find an instance we register, with its port and TXT record, our
# browser must find one that avahi-publish registers, with its TXT records, and the cast
# scanner must list the receivers a table of avahi-publish instances announces. Then the
# tests a plain run may skip for want of loopback multicast or IPv6 run here, where the
# namespace promises both, and must not skip.
#
#   scripts/mdns-interop.sh                  the checks; exits 0 when both directions work
#   scripts/mdns-interop.sh --sandbox CMD..  runs CMD next to a running avahi instead
#
# Where the kernel allows it, everything runs in a network namespace of its own, so no
# packet reaches a real network and a system avahi is neither seen nor disturbed. The
# namespace has the loopback interface, with multicast on, and one end of a veth pair
# (sv0, 198.51.100.1/24) whose other end stays inside: the host ignores loopback
# interfaces, so programs that choose their own interfaces use sv0. Without namespaces
# the checks use this computer's avahi (started here when none runs), on the loopback
# interface when multicast can be turned on there, else on every interface.
#
# CMD sees SOLVARAY_MDNS_LO (the loopback address our halves use, or empty for every
# interface) and SOLVARAY_MDNS_LINK (sv0's address, or empty outside a namespace).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
self="$root/scripts/mdns-interop.sh"
tests="$root/build/native/solvaray-tests"
linkAddr=198.51.100.1

passes=0
fails=0
skips=0
say() {
  case $1 in
    "ok "*) passes=$((passes + 1)) ;;
    "FAIL "*) fails=$((fails + 1)) ;;
    "skip "*) skips=$((skips + 1)) ;;
  esac
  echo "mdns-interop: $*"
}

if [ "${1:-}" != "--inside" ]; then
  for tool in avahi-daemon avahi-browse avahi-publish dbus-daemon dbus-send ip timeout; do
    command -v "$tool" >/dev/null || { say "FAIL $tool is not installed (make deps)"; exit 1; }
  done
  limit=360
  [ "${1:-}" = "--sandbox" ] && limit=${SOLVARAY_MDNS_LIMIT:-900}
  probe=$(mktemp -d)
  if command -v unshare >/dev/null &&
    timeout 10 unshare --net --mount sh -c 'mount -t tmpfs tmpfs "$1" && ip link set lo up &&
      ip link set lo multicast on && ip link add sv0 type veth peer name sv1' sh "$probe" >/dev/null 2>&1; then
    rmdir "$probe"
    exec timeout -k 10 "$limit" unshare --net --mount bash "$self" --inside netns "$@"
  fi
  rmdir "$probe"
  exec timeout -k 10 "$limit" bash "$self" --inside shared "$@"
fi
mode=$2
shift 2

tmp=$(mktemp -d)
pids=()
loRestore=""
cmdPid=""
cleanup() {
  [ -n "$cmdPid" ] && kill "$cmdPid" 2>/dev/null
  # Newest first: avahi leaves the bus before the bus goes.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for p in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$p" 2>/dev/null
  done
  [ -n "$loRestore" ] && ip link set lo multicast off 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' TERM INT HUP

# Polls CMD until it succeeds or SECONDS have passed.
waitFor() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  while ! "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
}

busUp() { timeout 5 dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1; }
avahiUp() { grep -q "Server startup complete" "$tmp/avahi.log" 2>/dev/null; }

startBus() {
  mkdir -p /run/dbus
  if [ -f /run/dbus/pid ] && kill -0 "$(cat /run/dbus/pid)" 2>/dev/null; then
    say "FAIL a system bus runs but does not answer"
    exit 1
  fi
  # Left behind by a bus that was stopped; a new one will not start over them.
  rm -f /run/dbus/pid /run/dbus/system_bus_socket
  dbus-daemon --system --nofork --nosyslog >"$tmp/dbus.log" 2>&1 &
  pids+=($!)
  waitFor 15 busUp || { say "FAIL the system bus did not start"; cat "$tmp/dbus.log"; exit 1; }
}

startAvahi() {  # allow-interfaces value, or empty for all
  {
    echo "[server]"
    [ -n "$1" ] && echo "allow-interfaces=$1"
    echo "use-ipv4=yes"
    echo "use-ipv6=no"
    echo "ratelimit-interval-usec=1000000"
    echo "ratelimit-burst=1000"
    echo "[wide-area]"
    echo "enable-wide-area=no"
    echo "[publish]"
    echo "publish-workstation=no"
    echo "publish-hinfo=no"
  } >"$tmp/avahi.conf"
  avahi-daemon -f "$tmp/avahi.conf" --no-chroot --no-rlimits >"$tmp/avahi.log" 2>&1 &
  pids+=($!)
  if ! waitFor 20 avahiUp; then
    say "FAIL avahi-daemon did not start"
    cat "$tmp/avahi.log"
    exit 1
  fi
}

case $mode in
  netns)
    # Private run-time folders: the pid files and sockets of a system bus and avahi stay
    # untouched, and ours do not collide with them.
    mkdir -p /run/dbus /run/avahi-daemon
    mount -t tmpfs tmpfs /run/dbus && mount -t tmpfs tmpfs /run/avahi-daemon ||
      { say "FAIL could not mount private run-time folders"; exit 1; }
    ip link set lo up && ip link set lo multicast on || { say "FAIL loopback multicast"; exit 1; }
    # No IPv6 link-local addresses: they would arrive late (duplicate address detection)
    # and make what the programs list depend on timing.
    if ! { ip link add sv0 type veth peer name sv1 &&
      ip link set sv0 addrgenmode none && ip link set sv1 addrgenmode none &&
      ip addr add "$linkAddr/24" dev sv0 && ip link set sv1 up && ip link set sv0 up; }; then
      say "FAIL could not make the veth pair"
      exit 1
    fi
    startBus
    startAvahi "lo,sv0"
    export SOLVARAY_MDNS_LO=127.0.0.1 SOLVARAY_MDNS_LINK=$linkAddr
    say "in a network namespace of its own (lo and sv0)"
    ;;
  shared)
    export SOLVARAY_MDNS_LINK=""
    if avahi-daemon --check 2>/dev/null; then
      # Its interfaces are its own configuration's; ours must match them all.
      export SOLVARAY_MDNS_LO=""
      say "no network namespaces here; using the running avahi on every interface"
    else
      busUp || startBus
      if ! ip link show lo | grep -q '[<,]MULTICAST[,>]' && ip link set lo multicast on 2>/dev/null; then
        loRestore=1
      fi
      if ip link show lo | grep -q '[<,]MULTICAST[,>]'; then
        startAvahi lo
        export SOLVARAY_MDNS_LO=127.0.0.1
        say "no network namespaces here; avahi and our halves on the loopback interface"
      else
        startAvahi ""
        export SOLVARAY_MDNS_LO=""
        say "no network namespaces and no loopback multicast here; using every interface"
      fi
    fi
    ;;
  *)
    say "FAIL unknown mode $mode"
    exit 1
    ;;
esac

if [ "${1:-}" = "--sandbox" ]; then
  shift
  "$@" &
  cmdPid=$!
  wait "$cmdPid"
  status=$?
  cmdPid=""
  exit $status
fi

[ -x "$tests" ] || { say "FAIL build the native preset first"; exit 1; }
start=$SECONDS
failed=0

# avahi-browse -p escapes instance names: a space is \032, "(" \040, ")" \041.
escape() { printf '%s' "$1" | sed 's/ /\\032/g; s/(/\\040/g; s/)/\\041/g; s/\./\\046/g'; }

# 1. avahi-browse finds the instance our responder registers.
name="Solvaray Host (interop $$)"
SOLVARAY_MDNS_INTEROP=advertise SOLVARAY_MDNS_NAME="$name" SOLVARAY_MDNS_HOLD=60 \
  SOLVARAY_MDNS_ADDRESS="$SOLVARAY_MDNS_LO" \
  "$tests" --gtest_filter='MdnsInterop.advertise*' >"$tmp/adv.log" 2>&1 &
adv=$!
pids+=("$adv")
found=""
lookForOurs() {
  found=$(timeout 10 avahi-browse -rpt _hsbtk._tcp 2>/dev/null | grep '^=' | grep -F ";$(escape "$name");" |
    grep -F ';50808;"os=windows"' || true)
  [ -n "$found" ] || ! kill -0 "$adv" 2>/dev/null
}
waitFor 40 lookForOurs
if [ -n "$found" ]; then
  say "ok   avahi-browse finds our instance with port 50808 and TXT os=windows"
  echo "$found" | sed 's/^/  /'
else
  say "FAIL avahi-browse did not find our instance with port 50808 and TXT os=windows"
  timeout 10 avahi-browse -rpt _hsbtk._tcp 2>&1 | sed 's/^/  avahi-browse: /'
  sed 's/^/  ours: /' "$tmp/adv.log"
  failed=1
fi
kill "$adv" 2>/dev/null
wait "$adv" 2>/dev/null

# 2. Our browser finds a service avahi-publish registers, with its TXT records and the
# address of its host. The host and its address are published by hand: avahi leaves out
# loopback addresses while another interface has some, so its own would not do on lo.
tv="Interop TV $$"
tvHost="interop-tv-$$.local"
tvAddr=203.0.113.77
avahi-publish -a -R "$tvHost" "$tvAddr" >"$tmp/pub-a.log" 2>&1 &
pubA=$!
pids+=("$pubA")
avahi-publish -s -H "$tvHost" "$tv" _googlecast._tcp 8009 k=v md=Chromecast >"$tmp/pub.log" 2>&1 &
pub=$!
pids+=("$pub")
published() {
  { grep -q "Established under name" "$tmp/pub.log" && grep -q "Established under name" "$tmp/pub-a.log"; } ||
    ! kill -0 "$pub" 2>/dev/null || ! kill -0 "$pubA" 2>/dev/null
}
waitFor 20 published
if SOLVARAY_MDNS_INTEROP=browse SOLVARAY_MDNS_NAME="$tv" SOLVARAY_MDNS_TYPE=_googlecast._tcp \
  SOLVARAY_MDNS_PORT=8009 SOLVARAY_MDNS_TXT=md=Chromecast SOLVARAY_MDNS_IPV4="$tvAddr" SOLVARAY_MDNS_WAIT=30 \
  SOLVARAY_MDNS_ADDRESS="$SOLVARAY_MDNS_LO" \
  timeout 60 "$tests" --gtest_filter='MdnsInterop.browse*' >"$tmp/browse.log" 2>&1 &&
  grep '^found:' "$tmp/browse.log" | grep -F "$tv" | grep -q 'txt:.* k=v'; then
  say "ok   our browser finds avahi's service with port 8009, its TXT records and address"
  grep '^found:' "$tmp/browse.log" | grep -F "$tv" | sed 's/^/  /'
else
  say "FAIL our browser did not find avahi's service with port 8009, its TXT records and address"
  sed 's/^/  /' "$tmp/pub-a.log" "$tmp/pub.log" "$tmp/browse.log"
  failed=1
fi
kill "$pub" "$pubA" 2>/dev/null
wait "$pub" "$pubA" 2>/dev/null

# 3. The cast scanner, subscribed as a phone would be, lists exactly the receivers a table
# of avahi-publish instances announces (capability values, a speaker group, one id on two
# addresses, ids of type and address), then marks a withdrawn one stale and drops it.
if SOLVARAY_MDNS_INTEROP=cast SOLVARAY_MDNS_ADDRESS="$SOLVARAY_MDNS_LO" \
  timeout 150 "$tests" --gtest_filter='CastInterop.*' >"$tmp/cast.log" 2>&1 &&
  grep -q '^cast: withdrawn receiver stale' "$tmp/cast.log"; then
  say "ok   the cast scanner lists avahi's receivers exactly, then ages a withdrawn one out"
  grep '^cast:' "$tmp/cast.log" | sed 's/^/  /'
else
  say "FAIL the cast scanner did not list avahi's receivers as a phone should see them"
  sed 's/^/  /' "$tmp/cast.log"
  failed=1
fi

# 4. Our browser against our responder over loopback multicast, and a cast reach dialled to
# the IPv6 loopback. In the namespace both are there, so every one of these tests must run.
# Outside it a skip is a skip (said so, and counted), as in a plain run of the tests.
near='MdnsBrowse.*:CastScanner.reach_ipv6Literal_isDialled'
if timeout 120 "$tests" --gtest_brief=1 --gtest_filter="$near" >"$tmp/near.log" 2>&1; then
  counts=$(grep -E '^tests: [0-9]+ passed, 0 failed, [0-9]+ skipped$' "$tmp/near.log")
  if [ "$mode" = netns ] && ! echo "$counts" | grep -Eq '^tests: [1-9][0-9]* passed, 0 failed, 0 skipped$'; then
    say "FAIL the loopback multicast and IPv6 tests skipped in the namespace ($counts)"
    sed 's/^/  /' "$tmp/near.log"
    failed=1
  elif echo "$counts" | grep -q ', 0 skipped$'; then
    say "ok   our browser finds our responder over loopback multicast; a reach dials ::1 ($counts)"
  else
    say "skip some loopback multicast or IPv6 tests outside a namespace ($counts)"
    grep '^skipped:' "$tmp/near.log" | sed 's/^/  /'
  fi
else
  say "FAIL the loopback multicast and IPv6 tests"
  sed 's/^/  /' "$tmp/near.log"
  failed=1
fi

if [ $failed -eq 0 ]; then
  say "both directions work ($((SECONDS - start)) s)"
else
  say "FAILED"
fi
echo "mdns-interop: $passes passed, $fails failed, $skips skipped"
exit $failed
