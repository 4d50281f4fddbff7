"""The real Windows host under Wine on an X display with two monitors, as a phone's screen view
sees it.

Xvfb cannot give Wine two monitors (its screens under Xinerama all sit at 0,0, and its RandR
has one output), so this test runs an X server of its own: Xorg with the dummy driver, whose
second RandR output is switched on beside the first. Wine then lists both monitors through
EnumDisplayMonitors. A picture of 4 x 4 blocks per monitor (other colours on each) covers
both; each monitor's whole-screen lens must show that monitor's blocks, the list must come
in the state, a lens following the pointer stays on the monitor asked for, and following
the pointer onto any monitor crosses to the one the pointer is on."""
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import time

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from checks import Checks, pair_phone  # noqa: E402
from wine_prefix import prefix, root, setup_done, start_host  # noqa: E402
import xwin  # noqa: E402

exe, phone = sys.argv[1], sys.argv[2]
checks = Checks("exe_monitors", "exe two monitors")
check = checks.check
TOLERANCE = 40

# The monitors as X lays them out, the primary first, as the host lists them.
MONITORS = [{"x": 0, "y": 0, "w": 1280, "h": 800, "primary": True},
            {"x": 1280, "y": 0, "w": 1024, "h": 768, "primary": False}]
ROOT_W = sum(m["w"] for m in MONITORS)
ROOT_H = max(m["h"] for m in MONITORS)
MODELINES = {  # CVT timings; the dummy driver shows whatever it is given
    "1280x800": "83.50 1280 1352 1480 1680 800 803 809 831",
    "1024x768": "65.00 1024 1048 1184 1344 768 771 777 806",
}

XORG_CONF = """Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 64000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
%s
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Modes "%s"
    Virtual %d %d
  EndSubSection
EndSection
""" % ("\n".join('  Modeline "%s" %s' % kv for kv in MODELINES.items()),
       "%dx%d" % (MONITORS[0]["w"], MONITORS[0]["h"]), ROOT_W, ROOT_H)


def block_colour(mon, col, row):
    """A colour per block, far apart from its neighbours; the second monitor's inverted."""
    levels = (30, 110, 180, 240)
    c = (levels[col], levels[row], levels[(col + 2 * row) % 4] if (col + row) % 2 else 255 - levels[col])
    return c if mon == 0 else tuple(255 - v for v in c)


def monitor_at(x, y):
    for i, m in enumerate(MONITORS):
        if m["x"] <= x < m["x"] + m["w"] and m["y"] <= y < m["y"] + m["h"]:
            return i
    return None


def colour_at(x, y):
    i = monitor_at(x, y)
    if i is None:
        return (0, 0, 0)
    m = MONITORS[i]
    return block_colour(i, min((x - m["x"]) * 4 // m["w"], 3), min((y - m["y"]) * 4 // m["h"], 3))


def write_xwd(path):
    """The blocks of both monitors, for the X server's root."""
    rows = []
    for y in range(ROOT_H):
        row = bytearray()
        x = 0
        while x < ROOT_W:
            # Runs of one colour: up to the next block edge of the monitor there, or its end.
            i = monitor_at(x, y)
            if i is None:
                end = next((m["x"] for m in MONITORS if m["x"] > x), ROOT_W)
            else:
                m = MONITORS[i]
                col = (x - m["x"]) * 4 // m["w"]
                end = m["x"] + m["w"] if col >= 3 else m["x"] + -(-(col + 1) * m["w"] // 4)
            r, g, b = colour_at(x, y)
            row += bytes((b, g, r, 0)) * (end - x)
            x = end
        rows.append(bytes(row))
    xwin.write_xwd(path, "solvaray-monitors", ROOT_W, ROOT_H, rows)


def near(a, b):
    return xwin.near(a, b, TOLERANCE)


def free_display():
    for n in range(90, 200):
        if not os.path.exists("/tmp/.X%d-lock" % n) and not os.path.exists("/tmp/.X11-unix/X%d" % n):
            return n
    raise SystemExit("no free X display number")


def run(*args, **kw):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=30, **kw)


def wineserver(flag, timeout):
    try:
        subprocess.run(["wineserver", flag], env=dict(os.environ, WINEPREFIX=prefix), timeout=timeout,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return True
    except subprocess.TimeoutExpired:
        return False


work = tempfile.mkdtemp(prefix="solvaray-monitors-")
missing = [p for p in ("/usr/bin/Xorg", "/usr/lib/xorg/modules/drivers/dummy_drv.so", "/usr/bin/xrandr")
           if not os.path.exists(p)]
if not check(not missing, "Xorg, its dummy driver and xrandr are installed (scripts/install.sh) %s" % missing):
    checks.finish()

conf = os.path.join(work, "xorg.conf")
with open(conf, "w") as f:
    f.write(XORG_CONF)
display = free_display()
os.environ["DISPLAY"] = ":%d" % display
xorg = subprocess.Popen(["Xorg", os.environ["DISPLAY"], "-config", conf, "-noreset", "-nolisten", "tcp",
                         "-logfile", os.path.join(work, "xorg.log")],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
host = viewer = None
try:
    deadline = time.time() + 30
    while run("xdpyinfo").returncode != 0 and time.time() < deadline and xorg.poll() is None:
        time.sleep(0.2)
    if not check(run("xdpyinfo").returncode == 0, "Xorg with the dummy driver starts (%s)" % os.path.join(work, "xorg.log")):
        raise SystemExit(1)
    second = "%dx%d" % (MONITORS[1]["w"], MONITORS[1]["h"])
    run("xrandr", "--addmode", "DUMMY1", second)
    run("xrandr", "--output", "DUMMY1", "--mode", second, "--right-of", "DUMMY0")
    listed = run("xrandr", "--listmonitors").stdout
    if not check(listed.startswith("Monitors: 2"), "X has two monitors side by side (%s)" % listed.strip()):
        raise SystemExit(1)

    # Wine's desktop belongs to the X display of the server's first program: a server left by
    # an earlier test on another display must end first, and this one must end after.
    if not wineserver("-w", 120):
        wineserver("-k", 30)

    xwd = os.path.join(work, "pattern.xwd")
    write_xwd(xwd)
    viewer = subprocess.Popen(["xwud", "-in", xwd, "-geometry", "%dx%d+0+0" % (ROOT_W, ROOT_H), "-noclick"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check(bool(xwin.find("xwud: solvaray-monitors", timeout=20)), "the pattern window shows")
    code_file = os.path.join(work, "code.txt")
    env = dict(os.environ)
    env["SOLVARAY_SV1_TEST_CODE_FILE"] = "Z:" + code_file.replace("/", "\\")
    # The setup wizard would cover the pattern: a prefix made only now needs its user first.
    if not glob.glob(os.path.join(prefix, "drive_c/users/*/AppData/Local")):
        subprocess.run([os.path.join(root, "scripts/wine-run.sh"), "wineboot", "-i"], timeout=300,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wineserver("-w", 120)
    setup_done()
    host = start_host(exe, env=env)
    if not check(host.port is not None, "the exe logs its listening line"):
        raise SystemExit(1)
    addr = "127.0.0.1:%d" % host.port
    ident = os.path.join(work, "phone.json")
    _, _, r = pair_phone(phone, host.port, code_file, ident, "Monitor Phone")
    check(r.returncode == 0, "the phone pairs with the exe")
    xwin.close_windows("Pair a phone")

    def view(name, *extra):
        """The last of four frames, as a Pillow image, and the states that came with them."""
        folder = os.path.join(work, name)
        r = subprocess.run([phone, "view", addr, "--id", ident, "--out", folder, "--frames", "4", "--wait", "30",
                            *extra], capture_output=True, text=True, timeout=90)
        paths = re.findall(r"^frame \d+ sq \d+ (\S+\.jpg)$", r.stdout, re.M)
        check(r.returncode == 0 and len(paths) == 4, "%s: four frames arrive (%s)" % (name, r.stderr.strip()))
        states = [json.loads(l) for l in r.stdout.splitlines() if l.startswith("{") and '"tv.state"' in l]
        if not paths:
            return None, states
        img = Image.open(paths[-1]).convert("RGB")
        img.save(os.path.join(work, name + ".png"))
        return img, states

    xwin_pointer = lambda x, y: subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)  # noqa: E731

    # Each monitor whole, in a frame of its shape.
    xwin_pointer(MONITORS[0]["w"] // 2, MONITORS[0]["h"] // 2)
    for i, m in enumerate(MONITORS):
        fw, fh = 640, 640 * m["h"] // m["w"]
        img, states = view("monitor-%d" % i, "--size", "%dx%d" % (fw, fh), "--follow", "full", "--monitor", str(i))
        if img:
            wrong = []
            for row in range(4):
                for col in range(4):
                    x, y = (2 * col + 1) * fw // 8, (2 * row + 1) * fh // 8
                    if not near(img.getpixel((x, y)), block_colour(i, col, row)):
                        wrong.append((col, row, img.getpixel((x, y)), block_colour(i, col, row)))
            check(not wrong, "monitor %d whole: its 16 blocks where they are on it %s" % (i + 1, wrong))
        st = states[-1] if states else {}
        check(st.get("mons") == MONITORS and st.get("mon") == i and st.get("fr") == "full",
              "monitor %d whole: the state lists both monitors and names this one (%s)" % (i + 1, st))

    # Following the pointer on the second monitor: a 360 x 200 lens one to one around it.
    m = MONITORS[1]
    px, py = m["x"] + m["w"] // 2 + 100, m["y"] + m["h"] // 2 + 50
    xwin_pointer(px, py)
    img, states = view("follow-2", "--size", "360x200", "--monitor", "1")
    if img:
        lx, ly = px - 180, py - 100
        got = [(img.getpixel((qx, qy)), colour_at(lx + qx, ly + qy)) for qx, qy in
               ((5, 5), (354, 5), (5, 194), (354, 194), (100, 150))]
        check(all(near(a, b) for a, b in got), "following on monitor 2: the lens is centred on the pointer %s" % got)

    # The pointer on the second monitor, a view of the first that follows it anywhere.
    img, states = view("roam", "--size", "360x200", "--monitor", "0", "--follow", "cursor-any")
    st = states[-1] if states else {}
    check(st.get("mon") == 1 and st.get("f") == "cursor-any", "cursor-any: the view crosses to monitor 2 (%s)" % st)
    if img:
        lx, ly = px - 180, py - 100
        got = [(img.getpixel((qx, qy)), colour_at(lx + qx, ly + qy)) for qx, qy in ((5, 5), (354, 194), (100, 150))]
        check(all(near(a, b) for a, b in got), "cursor-any: the lens shows the pointer's monitor %s" % got)
finally:
    if host:
        host.stop(timeout=10)
    wineserver("-k", 30)
    if viewer:
        viewer.terminate()
    xorg.terminate()
    try:
        xorg.wait(timeout=10)
    except subprocess.TimeoutExpired:
        xorg.kill()

print("frames kept in " + work)
checks.finish()
