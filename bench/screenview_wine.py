"""The Windows exe under Wine streaming its screen view to the native command-line phone for
a while: the frame rate the phone receives and the exe's CPU (Wine's process for it).
  xvfb-run -a -s "-screen 0 1920x1080x24" python3 bench/screenview_wine.py SECONDS WxH FOLLOW [still|moving]
e.g. 60 1600x900 full, or 60 360x360 auto. moving: the X root (the screen behind Wine's
windows) changes colour every 20 ms, so every frame differs; still leaves the screen alone."""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(root, "tests", "windows"))
from wine_prefix import start_host  # noqa: E402

secs = int(sys.argv[1]) if len(sys.argv) > 1 else 60
size = sys.argv[2] if len(sys.argv) > 2 else "1600x900"
follow = sys.argv[3] if len(sys.argv) > 3 else "full"
moving = len(sys.argv) > 4 and sys.argv[4] == "moving"
exe = os.environ.get("SOLVARAY_BENCH_EXE", os.path.join(root, "build/windows/solvaray-host.exe"))
phone = os.path.join(root, "build/native/solvaray-phone")
work = tempfile.mkdtemp(prefix="solvaray-view-bench-")
code_file = os.path.join(work, "code.txt")
env = dict(os.environ)
env["SOLVARAY_SV1_TEST_CODE_FILE"] = "Z:" + code_file.replace("/", "\\")
host = start_host(exe, env=env)
proc, port = host.proc, host.port


def exe_pids():
    """The exe's process (Wine names it by the exe) and the script that started it."""
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if b"solvaray-host.exe" in open(f"/proc/{pid}/cmdline", "rb").read():
                    found.append(int(pid))
            except OSError:
                pass
    return found


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


try:
    if port is None:
        sys.exit("the exe did not listen")
    addr = f"127.0.0.1:{port}"
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(b'{"t":"pair.begin"}\n')
    s.makefile("rb").readline()
    s.close()
    ident = os.path.join(work, "phone.json")
    subprocess.run([phone, "pair", addr, "--code", open(code_file).read(), "--id", ident], check=True,
                   capture_output=True)
    time.sleep(2)  # the exe's own process replaces the loader's
    pids = exe_pids()
    c0, t0 = cpu_seconds(pids), time.time()
    viewer = subprocess.Popen([phone, "view", addr, "--id", ident, "--size", size, "--follow", follow,
                               "--wait", str(secs)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    shade = 0
    while moving and viewer.poll() is None:
        shade = (shade + 37) % 256
        subprocess.run(["xsetroot", "-solid", f"#{shade:02x}{255 - shade:02x}80"], check=False)
        time.sleep(0.02)
    out, _ = viewer.communicate()
    r = subprocess.CompletedProcess(viewer.args, viewer.returncode, out, "")
    c1, t1 = cpu_seconds(pids), time.time()
    sizes = [int(x) for x in re.findall(r" (\d+) bytes$", r.stdout, re.M)]
    print(f"Wine exe, view {size} follow {follow} ({'moving' if moving else 'still'}): "
          f"{r.stdout.strip().splitlines()[-1]}")
    print(f"median JPEG {sorted(sizes)[len(sizes) // 2] if sizes else 0} bytes; "
          f"exe CPU {100 * (c1 - c0) / (t1 - t0):.0f} % of one core")
finally:
    proc.terminate()
    proc.wait(timeout=10)
