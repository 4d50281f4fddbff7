#!/usr/bin/env bash
# Checks our multicast DNS responder and browser against avahi on this computer:
# avahi-browse must find an instance we register, and our browser must find one that
# avahi-publish registers. Needs avahi-daemon, avahi-utils and dbus; starts the daemons
# when they are not running. Exits 0 when both directions work, 1 otherwise.
set -uo pipefail
cd "$(dirname "$0")/.."
tests=./build/native/solvaray-tests
[ -x "$tests" ] || { echo "mdns-interop: build the native preset first"; exit 1; }
for tool in avahi-daemon avahi-browse avahi-publish dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "mdns-interop: $tool is not installed"; exit 1; }
done

if ! avahi-daemon --check 2>/dev/null; then
  mkdir -p /run/dbus
  if ! pgrep -x dbus-daemon >/dev/null; then
    # Left behind by a bus that was stopped; a new one will not start over them.
    rm -f /run/dbus/pid /run/dbus/system_bus_socket
    dbus-daemon --system --fork
  fi
  avahi-daemon -D --no-chroot || { echo "mdns-interop: avahi-daemon did not start"; exit 1; }
  for _ in $(seq 50); do avahi-daemon --check 2>/dev/null && break; sleep 0.1; done
fi

ok=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
name="Solvaray Host (interop $$)"
escaped=$(printf '%s' "$name" | sed 's/ /\\032/g; s/(/\\040/g; s/)/\\041/g')

# 1. avahi-browse finds the instance our responder registers.
SOLVARAY_MDNS_INTEROP=advertise SOLVARAY_MDNS_NAME="$name" SOLVARAY_MDNS_HOLD=8 \
  "$tests" --gtest_filter='MdnsInterop.advertise*' >"$tmp/adv.log" 2>&1 &
adv=$!
found=""
for _ in 1 2 3 4 5; do
  sleep 1
  found=$(timeout 5 avahi-browse -rpt _hsbtk._tcp 2>/dev/null | grep '^=' | grep -F "$escaped" | grep -F ';50808;"os=windows"' || true)
  [ -n "$found" ] && break
done
wait "$adv" || true
if [ -n "$found" ]; then
  echo "mdns-interop: avahi-browse found our instance:"
  echo "$found" | sed 's/^/  /'
else
  echo "mdns-interop: avahi-browse did NOT find our instance"
  cat "$tmp/adv.log"
  ok=1
fi

# 2. Our browser finds a service avahi-publish registers.
tv="Interop TV $$"
avahi-publish -s "$tv" _googlecast._tcp 8009 k=v md=Chromecast >/dev/null 2>&1 &
pub=$!
sleep 2
if SOLVARAY_MDNS_INTEROP=browse SOLVARAY_MDNS_NAME="$tv" SOLVARAY_MDNS_TYPE=_googlecast._tcp \
  "$tests" --gtest_filter='MdnsInterop.browse*' >"$tmp/browse.log" 2>&1; then
  echo "mdns-interop: our browser found avahi's service:"
  grep '^found:' "$tmp/browse.log" | grep -F "$tv" | sed 's/^/  /'
else
  echo "mdns-interop: our browser did NOT find avahi's service"
  cat "$tmp/browse.log"
  ok=1
fi
kill "$pub" 2>/dev/null; wait "$pub" 2>/dev/null
exit $ok
