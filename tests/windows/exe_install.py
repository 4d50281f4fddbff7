"""The installer under Wine, silent as a deployment runs it: an install (files, Start menu
entry, start at sign-in, the Uninstall key and its fields), the host started from the Run
value's command line and paired with the command-line phone, an install over that running
host (it is asked to quit, goes by itself, the new one starts and the pairing still opens a
session), and an uninstall that removes everything but the identity and the paired phones.

Prints how long the silent install and uninstall took."""
import glob
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from checks import Checks, pair_phone  # noqa: E402
import xwin  # noqa: E402
from wine_prefix import log_size, log_text, prefix, setup_done, start_host  # noqa: E402

installer = os.path.abspath(sys.argv[1])
phone = sys.argv[2]
root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
wine = os.path.join(root, "scripts/wine-run.sh")
checks = Checks("exe_install", "exe install")
check = checks.check

m = re.search(r"solvaray-host-(\d+\.\d+\.\d+)-win64\.exe$", installer)
version = m.group(1) if m else ""
work = tempfile.mkdtemp(prefix="solvaray-install-")
code_file = os.path.join(work, "code.txt")
env = dict(os.environ)
env["SOLVARAY_SV1_TEST_CODE_FILE"] = "Z:" + code_file.replace("/", "\\")

# A Wine server left by an earlier test may still be serving programs in another test's
# network sandbox, where this test's folders are not what they are here (the host's code
# file could not be renamed through it): start with a server of this test's own.
try:
    subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=prefix), timeout=120,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
except subprocess.TimeoutExpired:
    subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=prefix), timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

UNINST = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\SolvarayHost"
RUN = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
QUIT_ASKED = "Another program of this user asked the host to quit"


def wine_run(args, timeout=120):
    """Runs a Windows program to its end. Its output goes nowhere: a host it starts keeps
    any pipe open for as long as it runs."""
    return subprocess.run([wine] + args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=timeout).returncode


def reg_values(key):
    """The key's values as name -> (type, data); None when the key is not there."""
    r = subprocess.run([wine, "reg", "query", key], env=env, capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        return None
    out = {}
    for line in r.stdout.splitlines():
        mm = re.match(r"^\s{4}(.*?)\s{4}(REG_\w+)\s{4}(.*?)\s*$", line)
        if mm:
            out[mm.group(1)] = (mm.group(2), mm.group(3))
    return out


def unix(win_path):
    """The prefix's file for a C: path."""
    return os.path.join(prefix, "drive_c", win_path[3:].replace("\\", "/"))


def user_dir(*parts):
    found = [p for p in glob.glob(os.path.join(prefix, "drive_c/users/*")) if not p.endswith("/Public")]
    return os.path.join(found[0], *parts) if found else ""


def answers_ping(port, ident):
    r = subprocess.run([phone, "send", "127.0.0.1:%d" % port, "--id", ident, '{"t":"ping"}'],
                       capture_output=True, text=True, timeout=60)
    return r.returncode == 0 and '{"t":"pong"}' in r.stdout


def answers_tcp(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return True
    except OSError:
        return False


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def listening_since(offset, timeout=60):
    got = []
    xwin.wait_for(lambda: got.extend(re.findall(r"Listening on port (\d+), advertising", log_text(offset)))
                  or got, timeout)
    return int(got[0]) if got else None


shortcut = user_dir("AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Solvaray Host.lnk")
data = user_dir("AppData/Local/Solvaray Host")
check(version != "", "the installer's name carries the version (%s)" % os.path.basename(installer))

# What an earlier run may have left: its host and its install.
old = reg_values(UNINST)
if old and "InstallLocation" in old:
    leftover = unix(old["InstallLocation"][1]) + "/uninstall.exe"
    if os.path.exists(leftover):
        wine_run([leftover, "/S"])
        xwin.wait_for(lambda: reg_values(UNINST) is None, 60)

t0 = time.monotonic()
rc = wine_run([installer, "/S"])
install_s = time.monotonic() - t0
check(rc == 0, "a silent install ends with status 0 (%r)" % rc)

key = reg_values(UNINST) or {}
location = key.get("InstallLocation", ("", ""))[1]
check(location.lower().endswith(r"\appdata\local\programs\solvaray host"),
      "it installs per user under Local\\Programs (%s)" % location)
exe_win = location + r"\solvaray-host.exe"
exe = unix(exe_win)
check(os.path.isfile(exe) and os.path.isfile(unix(location + r"\uninstall.exe")),
      "the program and its uninstaller are there")
check(os.path.isfile(shortcut), "the Start menu has its shortcut")
want = {
    "DisplayName": ("REG_SZ", "Solvaray Host"),
    "DisplayVersion": ("REG_SZ", version),
    "Publisher": ("REG_SZ", "Kelderan"),
    "DisplayIcon": ("REG_SZ", exe_win + ",0"),
    "UninstallString": ("REG_SZ", '"%s\\uninstall.exe"' % location),
    "QuietUninstallString": ("REG_SZ", '"%s\\uninstall.exe" /S' % location),
}
for name, value in want.items():
    check(key.get(name) == value, "the Uninstall key's %s is %r (%r)" % (name, value[1], key.get(name)))
size = key.get("EstimatedSize", ("", "0"))
exe_kb = os.path.getsize(exe) // 1024 if os.path.isfile(exe) else -1
check(size[0] == "REG_DWORD" and exe_kb <= int(size[1], 0) <= exe_kb + 1024,
      "its EstimatedSize is the folder's size in KB (%r, the exe %d KB)" % (size, exe_kb))
with open(exe, "rb") if os.path.isfile(exe) else open(os.devnull, "rb") as f:
    image = f.read()
for text in (version + ".0", "Kelderan", "Solvaray Host"):
    check(text.encode("utf-16-le") in image, "the exe's version resource carries %r" % text)

run = (reg_values(RUN) or {}).get("Solvaray Host", ("", ""))
check(run == ("REG_SZ", '"%s"' % exe_win), "start at sign-in: the Run value starts the exe alone (%r)" % (run,))

# Sign-in: the Run value's command line, a usual (not first) start.
cmd = re.fullmatch(r'"([^"]+)"', run[1])
setup_done()
host = start_host(cmd.group(1) if cmd else exe_win, env=env)
new_port, identity = None, None
try:
    check(host.port is not None, "the Run value's command line starts the host")
    if host.port is None:
        raise SystemExit(checks.finish())
    ident = os.path.join(work, "phone.json")
    _, _, r = pair_phone(phone, host.port, code_file, ident, "Install Test Phone")
    check(r.returncode == 0 and "paired with" in r.stdout,
          "the phone pairs with the installed host (%r, %r)" % (r.returncode, (r.stdout + r.stderr)[-300:]))
    check(answers_ping(host.port, ident), "and opens a session")
    check(not xwin.find("Set up Solvaray Host", timeout=0), "a later start opens no wizard")
    identity = read(os.path.join(data, "identity.bin"))
    check(identity is not None, "the host keeps its identity in the user's data folder")

    # An upgrade over the running host.
    before = log_size()
    rc = wine_run([installer, "/S"])
    check(rc == 0, "an install over the running host ends with status 0 (%r)" % rc)
    try:
        code = host.proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        code = None
    check(code == 0, "the running host quits by itself with status 0 (%r)" % (code,))
    check(QUIT_ASKED in log_text(host.start), "it was asked, and quit as at the tray's Quit")
    new_port = listening_since(before)
    check(new_port is not None, "the installer starts the new host")
    check(new_port is not None and answers_ping(new_port, ident),
          "the pairing made before the upgrade still opens a session")
finally:
    host.stop(timeout=10)

# A silent uninstall while the new host runs. The uninstaller runs a copy of itself and
# returns at once: what it leaves behind is waited for.
t0 = time.monotonic()
before = log_size()
rc = wine_run([unix(location + r"\uninstall.exe"), "/S"])
gone = xwin.wait_for(lambda: not os.path.exists(unix(location)) and reg_values(UNINST) is None, 60)
uninstall_s = time.monotonic() - t0
check(rc == 0 and gone, "a silent uninstall removes the program folder and the Uninstall key (%r)" % rc)
if new_port is not None:
    check(QUIT_ASKED in log_text(before), "the running host was asked to quit")
    check(xwin.wait_for(lambda: not answers_tcp(new_port), 30), "and has gone")
check(not os.path.exists(shortcut), "the Start menu shortcut is gone")
check("Solvaray Host" not in (reg_values(RUN) or {}), "the Run value is gone")
check(os.path.isfile(os.path.join(data, "devices.json")), "the paired phones are kept")
check(read(os.path.join(data, "identity.bin")) == identity, "the identity is kept as it was")
print("     installer %.1f MB, exe %.1f MB (%.2fx); silent install %.1f s, silent uninstall %.1f s under Wine" % (
    os.path.getsize(installer) / 1e6, len(image) / 1e6, os.path.getsize(installer) / max(len(image), 1),
    install_s, uninstall_s), flush=True)

checks.finish()
