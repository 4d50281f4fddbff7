"""Start-up to tray-ready, and idle CPU with the tray, for the Windows host under Wine
and the native host.

Windows: launch to the moment our icon is in Wine's tray window; then the exe's CPU time
(user + system, from /proc) over an idle minute. Native: launch to the printed menu, and
its CPU time over the same minute. Run from the repository's root after `make build`:

    xvfb-run -a -s "-screen 0 1280x800x24" python3 bench/tray_startup.py [seconds]
"""
import os
import subprocess
import sys
import tempfile
import time

root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(root, "tests", "windows"))
import xwin  # noqa: E402

idle = float(sys.argv[1]) if len(sys.argv) > 1 else 60.0
ticks = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks


def tray_has_icon():
    ids = xwin.find("Wine System Tray", timeout=0)
    return bool(ids) and xwin.tray_icon_drawn(ids[0])


def windows():
    # Wine itself takes a while to start: the same prefix, warmed by one run first.
    exe = os.path.join(root, "build/windows/solvaray-host.exe")
    run = [os.path.join(root, "scripts/wine-run.sh"), exe]
    results = []
    for attempt in range(2):
        t0 = time.monotonic()
        proc = subprocess.Popen(run, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not tray_has_icon():
            time.sleep(0.02)
        ready = time.monotonic() - t0
        if attempt == 1:
            time.sleep(2)
            c0 = cpu_seconds(proc.pid)
            time.sleep(idle)
            c1 = cpu_seconds(proc.pid)
            results = [ready, (c1 - c0) / idle * 100]
        proc.terminate()
        proc.wait()
        time.sleep(3)
    return results


def native():
    home = tempfile.mkdtemp(prefix="solvaray-bench-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_CACHE_HOME=home + "/cache")
    t0 = time.monotonic()
    proc = subprocess.Popen([os.path.join(root, "build/native/solvaray-host")], env=env, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in proc.stdout:
        if line.startswith("Solvaray Host is in the tray"):
            break
    ready = time.monotonic() - t0
    time.sleep(2)
    c0 = cpu_seconds(proc.pid)
    time.sleep(idle)
    c1 = cpu_seconds(proc.pid)
    proc.stdin.write("quit\n")
    proc.stdin.flush()
    proc.wait(timeout=20)
    return [ready, (c1 - c0) / idle * 100]


w = windows()
print("windows (Wine): launch to tray icon %.2f s (second start, prefix warm); idle CPU %.2f %% over %.0f s"
      % (w[0], w[1], idle))
n = native()
print("native: launch to menu %.3f s; idle CPU %.2f %% over %.0f s" % (n[0], n[1], idle))
