"""Runs the real Windows host under Wine and finds its advertisement from the Linux side,
with avahi-browse and with our own browser.

Runs next to a private avahi in the sandbox of scripts/mdns-interop.sh. In its network
namespace Wine lists the loopback interface, which the host leaves out, and sv0, a veth
end that reaches nothing outside: the host advertises there and nowhere else. The Wine
server must start inside the namespace too, since Wine reads the interface list in one of
its own service processes, so this test first waits for the prefix's server to end."""
import json
import os
import re
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from checks import Checks, gtest_counts  # noqa: E402
from wine_prefix import prefix, root, start_host  # noqa: E402


def wineserver(*args, timeout):
    env = dict(os.environ, WINEPREFIX=prefix)
    try:
        return subprocess.run(["wineserver", *args], env=env, timeout=timeout,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    except subprocess.TimeoutExpired:
        return False


if sys.argv[1] != "--inside":
    # A server left by an earlier test would keep Wine's view of the network outside the
    # namespace; it ends a few seconds after its last program.
    if not wineserver("-w", timeout=120):
        print("FAIL the prefix's Wine server did not end")
        sys.exit(1)
    env = dict(os.environ, SOLVARAY_MDNS_LIMIT="400")
    r = subprocess.run(["bash", os.path.join(root, "scripts/mdns-interop.sh"), "--sandbox",
                        sys.executable, os.path.abspath(__file__), "--inside", *sys.argv[1:]],
                       env=env)
    sys.exit(r.returncode)

exe = sys.argv[2]
tests = sys.argv[3]
link = os.environ.get("SOLVARAY_MDNS_LINK", "")
avahi_everywhere = os.environ.get("SOLVARAY_MDNS_LO", "") == ""
checks = Checks("exe_mdns", "exe mdns")
check = checks.check


def unescape(label):
    # avahi-browse -p writes a character outside letters and digits as \DDD (decimal).
    return re.sub(r"\\(\d{3})", lambda m: chr(int(m.group(1))), label)


def avahi_lines():
    try:
        out = subprocess.run(["avahi-browse", "-rpt", "_hsbtk._tcp"], capture_output=True,
                             text=True, timeout=15).stdout
    except subprocess.TimeoutExpired:
        return []
    return [line.split(";") for line in out.splitlines() if line.startswith("=;")]


if not os.access(tests, os.X_OK):
    print("FAIL no " + tests + ": build the native preset first")
    sys.exit(1)


def stop_exe(host):
    host.stop(timeout=10)
    # No Wine process may outlive the sandbox: the next start begins the server afresh.
    if not wineserver("-w", timeout=60):
        wineserver("-k", timeout=30)


print("mode: " + ("network namespace, sv0 " + link if link else "this computer's interfaces"),
      flush=True)
host = start_host(exe, timeout=120)
if host.port is None:
    # A start that ends at once has been seen once on a fresh machine; the second start
    # shows whether it is the exe or that moment.
    stop_exe(host)
    print("     starting the exe once more", flush=True)
    host = start_host(exe, timeout=120)
port = host.port
try:
    check(port is not None, "the exe logs its listening line")
    if port is None:
        raise SystemExit(1)

    # The instance carries the host name, which the exe says in its hi.
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(b'{"t":"hello","v":2,"name":"mDNS check"}\n')
        hi = json.loads(s.makefile("rb").readline())
    instance = "Solvaray Host (" + hi.get("name", "") + ")"
    print("looking for: " + instance + ", port " + str(port), flush=True)

    if avahi_everywhere or link:
        match = None
        seen = []
        deadline = time.time() + 60
        while time.time() < deadline and match is None:
            seen = avahi_lines()
            for f in seen:
                # =;iface;proto;name;type;domain;host;address;port;txt
                if (len(f) >= 10 and unescape(f[3]) == instance and f[8] == str(port)
                        and f[9] == '"os=windows"' and (not link or (f[1] == "sv0" and f[7] == link))):
                    match = f
            if match is None:
                time.sleep(0.5)
        for f in seen:
            print("  avahi-browse: " + ";".join(f))
        check(match is not None, "avahi-browse resolves the exe's instance with its port, the one "
              "TXT record os=windows" + (" and sv0's address" if link else ""))
        if link:
            check(all(f[1] == "sv0" for f in seen if unescape(f[3]) == instance),
                  "the exe advertises on sv0 only, not on loopback")
    else:
        checks.skip("avahi-browse", "this computer's avahi watches loopback only, where the exe does not advertise")

    env = dict(os.environ, SOLVARAY_MDNS_INTEROP="browse", SOLVARAY_MDNS_TYPE="_hsbtk._tcp",
               SOLVARAY_MDNS_NAME=instance, SOLVARAY_MDNS_PORT=str(port),
               SOLVARAY_MDNS_TXT="os=windows", SOLVARAY_MDNS_WAIT="60",
               SOLVARAY_MDNS_ADDRESS=link)
    if link:
        env["SOLVARAY_MDNS_IPV4"] = link
    r = subprocess.run([tests, "--gtest_filter=MdnsInterop.browse*"], env=env,
                       capture_output=True, text=True, timeout=120)
    for line in r.stdout.splitlines():
        if line.startswith("found:"):
            print("  ours: " + line)
    # A filter that matched nothing, or a test that skipped, would pass on its exit status.
    check(r.returncode == 0 and gtest_counts(r.stdout) == (1, 0, 0),
          "our browser finds the exe's instance with its port and TXT record")
    if r.returncode != 0:
        print(r.stdout + r.stderr)
finally:
    stop_exe(host)

checks.finish()
