"""Runs the real Windows host under Wine and talks to it as a phone over loopback."""
import glob
import json
import os
import re
import socket
import subprocess
import sys
import time

exe = sys.argv[1]
root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
prefix = os.environ.get("SOLVARAY_WINEPREFIX") or os.path.join(
    os.environ.get("TMPDIR", "/tmp"), "solvaray-wine")
os.environ["SOLVARAY_WINEPREFIX"] = prefix


def log_path():
    found = [p for p in glob.glob(os.path.join(
        prefix, "drive_c/users/*/AppData/Roaming/SolvarayHost/host.log")) if "/Public/" not in p]
    return found[0] if found else None


def log_text(offset):
    p = log_path()
    if not p:
        return ""
    with open(p, "rb") as f:
        f.seek(offset)
        return f.read().decode("utf-8", "replace")


p = log_path()
start = os.path.getsize(p) if p else 0
proc = subprocess.Popen([os.path.join(root, "scripts/wine-run.sh"), exe],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what)
    if not cond:
        failures.append(what)


try:
    port = None
    deadline = time.time() + 90
    while time.time() < deadline and port is None:
        m = re.search(r"Listening on port (\d+), advertising _hsbtk\._tcp\.", log_text(start))
        if m:
            port = int(m.group(1))
        elif proc.poll() is not None:
            break
        else:
            time.sleep(0.2)
    check(port is not None, "the exe logs its listening line")
    if port is None:
        raise SystemExit(1)

    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    f = s.makefile("rb")

    def send(obj):
        s.sendall((json.dumps(obj) + "\n").encode())

    send({"t": "hello", "v": 2, "name": "Wine Phone"})
    raw = f.readline()
    check(raw.endswith(b"\n") and not raw.endswith(b"\r\n"), "reply ends with a bare line feed")
    hi = json.loads(raw)
    check(hi.get("t") == "hi" and hi.get("v") == 2 and hi.get("os") == "windows"
          and hi.get("cast") == 1 and hi.get("tv") == 1 and hi.get("sv") == 1, "hello gets hi")
    check(isinstance(hi.get("name"), str) and hi["name"] != "", "hi carries the host name")
    check(re.fullmatch(r"[0-9a-f]{32}", hi.get("hid", "")) is not None, "hi carries the host id")
    check(list(json.loads(raw).keys()) == sorted(hi.keys()), "keys in ascending order")

    send({"t": "text", "s": "should not type"})
    send({"t": "ping"})
    check(json.loads(f.readline()) == {"t": "pong"}, "ping gets pong")
    f.close()
    s.shutdown(socket.SHUT_RDWR)
    s.close()

    deadline = time.time() + 10
    text = ""
    while time.time() < deadline:
        text = log_text(start)
        if "Phone disconnected." in text:
            break
        time.sleep(0.1)
    check("Hello from Wine Phone" in text, "hello is logged")
    check("SV1: dropped a message from an unauthenticated connection" in text, "gate drop logged")
    check("Phone disconnected." in text, "disconnect logged")
    check(re.search(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Phone connected: 127\.0\.0\.1:\d+$",
                    text, re.M) is not None, "log line format")
finally:
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()

print(
      ("exe protocol: all checks passed" if not failures else f"exe protocol: {len(failures)} failed"))
sys.exit(1 if failures else 0)
