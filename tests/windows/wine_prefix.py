"""The Wine prefix the Windows tests share, and the host's log file inside it."""
import glob
import os
import re
import subprocess
import tempfile
import time

root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# One per checkout: two runs on one prefix share one wineserver, and so one Windows pointer
# whatever X display each is on (a pointer held still on a screen edge was seen to leave it
# for 0.1 s whenever the other run moved its own).
prefix = os.environ.get("SOLVARAY_WINEPREFIX") or os.path.join(root, "build", "wine-prefix")
os.environ["SOLVARAY_WINEPREFIX"] = prefix


def log_path():
    found = [p for p in glob.glob(os.path.join(
        prefix, "drive_c/users/*/AppData/Roaming/SolvarayHost/host.log")) if "/Public/" not in p]
    return found[0] if found else None


def log_text(offset):
    """The log from the byte offset on."""
    p = log_path()
    if not p:
        return ""
    with open(p, "rb") as f:
        f.seek(offset)
        return f.read().decode("utf-8", "replace")


def log_size():
    p = log_path()
    return os.path.getsize(p) if p else 0


class Started:
    """A host started under Wine: its process, the log offset it started at and its port
    (None when it did not listen)."""

    def __init__(self, proc, start, port):
        self.proc, self.start, self.port = proc, start, port

    def log(self):
        return log_text(self.start)

    def stop(self, timeout=15):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def start_host(exe, env=None, timeout=90):
    """Starts the exe and waits for its listening line. When it does not come, says why:
    how the process ended, the log since it started and what Wine wrote."""
    start = log_size()
    errors = tempfile.TemporaryFile()
    proc = subprocess.Popen([os.path.join(root, "scripts/wine-run.sh"), exe], env=env,
                            stdout=subprocess.DEVNULL, stderr=errors)
    deadline = time.time() + timeout
    while time.time() < deadline:
        m = re.search(r"Listening on port (\d+), advertising", log_text(start))
        if m:
            return Started(proc, start, int(m.group(1)))
        if proc.poll() is not None:
            break
        time.sleep(0.2)
    print("     the exe %s; its log since it started:" % (
        "ended with %s" % proc.returncode if proc.poll() is not None else "still runs"), flush=True)
    for line in log_text(start).splitlines()[-20:]:
        print("     | " + line)
    errors.seek(0)
    for line in errors.read().decode("utf-8", "replace").splitlines()[-20:]:
        print("     wine: " + line)
    return Started(proc, start, None)


def first_start():
    """Makes the next start a first one: no setup marker and no paired phone."""
    for name in ("setup-done", "devices.json"):
        for p in glob.glob(os.path.join(prefix, "drive_c/users/*/AppData/Local/Solvaray Host", name)):
            os.remove(p)


def setup_done():
    """Makes the next start a usual one, without the setup wizard over the screen, whatever
    an earlier test left behind."""
    for local in glob.glob(os.path.join(prefix, "drive_c/users/*/AppData/Local")):
        if "/Public/" in local:
            continue
        folder = os.path.join(local, "Solvaray Host")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "setup-done"), "w") as f:
            f.write("1")
