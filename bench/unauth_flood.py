#!/usr/bin/env python3
"""Floods a native host with connections that never open a session and reports what they
cost it: resident memory and threads at rest and at the peak, a paired phone's sealed ping
round trips meanwhile, and whether a new phone can pair and open a session during it.

Floods (the mode):
  line     each connection sends one long line without a line feed (line-bytes, default 1 MiB - 1)
  wait     each connection connects and sends nothing
  trickle  each connection sends one byte a second, never a line feed

usage: bench/unauth_flood.py build/native [connections] [line|wait|trickle] [seconds] [line-bytes]
"""
import os, re, selectors, socket, statistics, subprocess, sys, tempfile, threading, time

build = sys.argv[1] if len(sys.argv) > 1 else "build/native"
count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
mode = sys.argv[3] if len(sys.argv) > 3 else "line"
hold = float(sys.argv[4]) if len(sys.argv) > 4 else 30
line_bytes = int(sys.argv[5]) if len(sys.argv) > 5 else 1048575
assert mode in ("line", "wait", "trickle"), "mode: line, wait or trickle"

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


def status():
    rss = threads = 0
    for l in open(f"/proc/{host.pid}/status"):
        if l.startswith("VmRSS:"):
            rss = int(l.split()[1])
        elif l.startswith("Threads:"):
            threads = int(l.split()[1])
    return rss, threads


def pair(ident):
    code_file = home + "/code"
    if os.path.exists(code_file):
        os.remove(code_file)
    p = subprocess.Popen([build + "/solvaray-phone", "pair", f"127.0.0.1:{port}", "--id", ident],
                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(400):
        if os.path.exists(code_file) and open(code_file).read().strip():
            break
        time.sleep(0.05)
    else:
        p.kill()
        return False
    try:
        p.communicate((open(code_file).read().strip() + "\n").encode(), timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        return False
    return p.returncode == 0


def pair_and_open(ident):
    if not pair(ident):
        return False
    r = subprocess.run([build + "/solvaray-phone", "send", f"127.0.0.1:{port}", "--id", ident, "--wait", "1",
                        '{"t":"ping"}'], capture_output=True, timeout=60)
    return r.returncode == 0 and b"pong" in r.stdout


# Phone A, paired before the flood, pings through its open session all along.
assert pair(home + "/a.json"), "phone A did not pair"
pinger = subprocess.Popen([build + "/solvaray-session-ping", f"127.0.0.1:{port}", home + "/a.json"],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
assert pinger.stdout.readline().strip() == "open", "phone A opened no session"


def pings(n):
    pinger.stdin.write(f"{n}\n")
    pinger.stdin.flush()
    return [int(x) / 1000 for x in pinger.stdout.readline().split()]


quiet = pings(200)
time.sleep(1)
rest_rss, rest_threads = status()
peak_rss, peak_threads = rest_rss, rest_threads
during = []
closed = 0
sent = 0
socks = []
start = time.time()

# Connect everything first (the host accepts as fast as it can), then feed them by mode.
for i in range(count):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.setblocking(False)
        socks.append(s)
    except OSError:
        closed += 1
    if i % 250 == 0:
        r, t = status()
        peak_rss, peak_threads = max(peak_rss, r), max(peak_threads, t)
connected_in = time.time() - start

sel = selectors.DefaultSelector()
progress = {}
for s in socks:
    progress[s] = 0
    sel.register(s, selectors.EVENT_READ | (selectors.EVENT_WRITE if mode == "line" else 0))

newphone = {}


def new_phone():
    t0 = time.time()
    r = subprocess.run([build + "/solvaray-phone", "hello", f"127.0.0.1:{port}", "--wait", "5"],
                       capture_output=True, timeout=30)
    newphone["hi"] = time.time() - t0 if b'"hi"' in r.stdout else None
    newphone["t0"] = time.time()
    newphone["ok"] = pair_and_open(home + "/b.json")
    newphone["secs"] = time.time() - newphone["t0"]


pairing = None
payload = b"a" * 262144
next_trickle = time.time()
next_sample = time.time()
while time.time() - start < hold + connected_in:
    if pairing is None and time.time() - start > connected_in + min(5, hold / 3):
        pairing = threading.Thread(target=new_phone)
        pairing.start()
    for key, ev in sel.select(timeout=0.05):
        s = key.fileobj
        try:
            if ev & selectors.EVENT_READ:
                if not s.recv(4096):
                    raise OSError("closed")
            if ev & selectors.EVENT_WRITE:
                n = s.send(payload[:min(len(payload), line_bytes - progress[s])])
                progress[s] += n
                sent += n
                if progress[s] >= line_bytes:
                    sel.modify(s, selectors.EVENT_READ)
        except OSError:
            closed += 1
            sel.unregister(s)
            del progress[s]
            s.close()
    now = time.time()
    if mode == "trickle" and now >= next_trickle:
        next_trickle = now + 1
        for s in list(progress):
            try:
                s.send(b"a")
                sent += 1
            except OSError:
                pass  # the read side counts it
    if now >= next_sample:
        next_sample = now + 0.2
        r, t = status()
        peak_rss, peak_threads = max(peak_rss, r), max(peak_threads, t)
        during += pings(5)
if pairing:
    pairing.join()
end_rss, end_threads = status()
for s in list(progress):
    s.close()
time.sleep(2)
after_rss, after_threads = status()
pinger.stdin.close()
pinger.wait(10)

print(f"flood: {count} connections, mode {mode}"
      + (f" ({line_bytes} bytes without a line feed each)" if mode == "line" else "")
      + f", held {hold:.0f} s; connected in {connected_in:.1f} s; {sent / 1048576:.1f} MiB sent; "
      f"{closed} connections closed by the host")
print(f"host resident memory: rest {rest_rss / 1024:.1f} MiB, peak {peak_rss / 1024:.1f} MiB "
      f"(+{(peak_rss - rest_rss) / 1024:.1f} MiB), after the flood left {after_rss / 1024:.1f} MiB")
print(f"host threads: rest {rest_threads}, peak {peak_threads}, after the flood left {after_threads}")
print(f"paired phone's sealed ping, quiet: p50 {statistics.median(quiet):.3f} ms, "
      f"p99 {sorted(quiet)[int(len(quiet) * 0.99)]:.3f} ms")
if during:
    print(f"paired phone's sealed ping, during the flood: p50 {statistics.median(during):.3f} ms, "
          f"p99 {sorted(during)[int(len(during) * 0.99)]:.3f} ms ({len(during)} pings)")
hi = newphone.get("hi")
print(f"a new phone's hello answered with hi during the flood: " + (f"in {hi:.3f} s" if hi is not None else "no"))
print(f"a new phone paired and opened a session during the flood: "
      f"{'yes' if newphone.get('ok') else 'no'} ({newphone.get('secs', 0):.1f} s)")
host.terminate()
host.wait(10)
