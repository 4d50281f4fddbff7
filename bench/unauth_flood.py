#!/usr/bin/env python3
"""Floods a native host with unpaired connections that each send one long line without a
line feed, and reports what it costs the host: resident memory before and after, a ping's
round trip on a connection opened before the flood, and whether a new phone can pair and
open a session meanwhile.

usage: bench/unauth_flood.py build/native [connections] [line-bytes]
"""
import os, re, selectors, socket, statistics, subprocess, sys, tempfile, time

build = sys.argv[1] if len(sys.argv) > 1 else "build/native"
count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
line_bytes = int(sys.argv[3]) if len(sys.argv) > 3 else 1048575

home = tempfile.mkdtemp(prefix="flood-")
env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/cfg", XDG_CACHE_HOME=home + "/cache",
           SOLVARAY_SV1_TEST_CODE_FILE=home + "/code")
host = subprocess.Popen([build + "/solvaray-host"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
log = home + "/cfg/SolvarayHost/host.log"
port = None
for _ in range(200):
    time.sleep(0.05)
    if os.path.exists(log):
        m = re.search(r"Listening on port (\d+)", open(log).read())
        if m:
            port = int(m.group(1))
            break
assert port, "host did not start"


def rss_kib():
    for l in open(f"/proc/{host.pid}/status"):
        if l.startswith("VmRSS:"):
            return int(l.split()[1])


def ping_ms(s):
    t0 = time.perf_counter()
    s.sendall(b'{"t":"ping"}\n')
    buf = b""
    while not buf.endswith(b"\n"):
        buf += s.recv(100)
    return (time.perf_counter() - t0) * 1000


def pair_and_open():
    ident = home + "/phone.json"
    code_file = home + "/code"
    if os.path.exists(code_file):
        os.remove(code_file)
    p = subprocess.Popen([build + "/solvaray-phone", "pair", f"127.0.0.1:{port}", "--id", ident],
                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists(code_file) and open(code_file).read().strip():
            break
        time.sleep(0.05)
    p.communicate((open(code_file).read().strip() + "\n").encode(), timeout=30)
    if p.returncode != 0:
        return False
    r = subprocess.run([build + "/solvaray-phone", "send", f"127.0.0.1:{port}", "--id", ident, "--wait", "1",
                        '{"t":"ping"}'], capture_output=True, timeout=30)
    return r.returncode == 0 and b"pong" in r.stdout


probe = socket.create_connection(("127.0.0.1", port))
probe.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
quiet = [ping_ms(probe) for _ in range(200)]
before = rss_kib()

sel = selectors.DefaultSelector()
payload = b"a" * line_bytes
conns = {}
sent = 0
cut = 0
for i in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    conns[s] = 0
    sel.register(s, selectors.EVENT_WRITE)
start = time.time()
during = []
while conns and time.time() - start < 120:
    for key, _ in sel.select(timeout=0.05):
        s = key.fileobj
        try:
            n = s.send(payload[conns[s]:conns[s] + 262144])
            conns[s] += n
            sent += n
            if conns[s] >= line_bytes:
                sel.unregister(s)
                del conns[s]
        except OSError:
            cut += 1
            sel.unregister(s)
            del conns[s]
    during.append(ping_ms(probe))
time.sleep(1)
after = rss_kib()
paired = pair_and_open()
during += [ping_ms(probe) for _ in range(100)]

print(f"connections {count} x {line_bytes} bytes without a line feed")
print(f"sent {sent / 1048576:.0f} MiB in {time.time() - start:.1f} s; {cut} connections closed by the host")
print(f"host resident memory: {before / 1024:.1f} MiB before, {after / 1024:.1f} MiB after "
      f"(+{(after - before) / 1024:.1f} MiB)")
print(f"ping round trip, quiet: median {statistics.median(quiet):.3f} ms, max {max(quiet):.3f} ms")
print(f"ping round trip, during the flood: median {statistics.median(during):.3f} ms, "
      f"p99 {sorted(during)[int(len(during) * 0.99)]:.3f} ms")
print(f"a new phone paired and opened a session during the flood: {'yes' if paired else 'no'}")
host.terminate()
host.wait(10)
