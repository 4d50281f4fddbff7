"""The real Windows host under Wine + Xvfb as a phone's screen view and edge handoff sees it.

A picture of 4 x 4 coloured blocks covers the X screen (shown with xwud). The exe's frames,
written by the command-line phone, must show the blocks at the right places: the whole
screen with follow "full", the block under the X pointer when following it, and the block
the pointer was moved to. Then the edge watcher: moving the X pointer to an armed side
gives "edge", leaving it "edge.cancel"; "edge.enter" and "edge.release" move the X pointer.
Frames are decoded with Pillow; JPEG is lossy, so colours match within a tolerance."""
import json
import os
import queue
import re
import subprocess
import sys
import tempfile
import threading
import time

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from checks import Checks, pair_phone  # noqa: E402
from wine_prefix import log_text, setup_done, start_host  # noqa: E402
import xwin  # noqa: E402

exe, phone = sys.argv[1], sys.argv[2]
checks = Checks("exe_screenview", "exe screen view")
TOLERANCE = 40


check = checks.check


def screen_size():
    out = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True).stdout.split()
    return int(out[0]), int(out[1])


SW, SH = screen_size()
BW, BH = SW // 4, SH // 4


def block_colour(col, row):
    """A colour per block, far apart from its neighbours."""
    levels = (30, 110, 180, 240)
    return (levels[col], levels[row], levels[(col + 2 * row) % 4] if (col + row) % 2 else 255 - levels[col])


def colour_at(x, y):
    return block_colour(min(x // BW, 3), min(y // BH, 3))


def write_xwd(path):
    """The blocks, for the X server's root."""
    rows = []
    for y in range(SH):
        row = bytearray()
        for col in range(4):
            r, g, b = colour_at(col * BW, y)
            width = BW if col < 3 else SW - 3 * BW
            row += bytes((b, g, r, 0)) * width
        rows.append(bytes(row))
    xwin.write_xwd(path, "solvaray-pattern", SW, SH, rows)


def near(a, b):
    return xwin.near(a, b, TOLERANCE)


def pointer():
    out = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True).stdout
    vals = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(vals.get("X", -1)), int(vals.get("Y", -1))


def wait_pointer(want, timeout=10):
    """The X pointer's place once it is the one wanted, or when the time ran out."""
    deadline = time.time() + timeout
    while pointer() != want and time.time() < deadline:
        time.sleep(0.05)
    return pointer()


def move(x, y):
    subprocess.run(["xdotool", "mousemove", str(x), str(y)], check=True)


work = tempfile.mkdtemp(prefix="solvaray-view-")
xwd = os.path.join(work, "pattern.xwd")
write_xwd(xwd)
viewer = subprocess.Popen(["xwud", "-in", xwd, "-geometry", f"{SW}x{SH}+0+0", "-noclick"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
code_file = os.path.join(work, "code.txt")
env = dict(os.environ)
env["SOLVARAY_SV1_TEST_CODE_FILE"] = "Z:" + code_file.replace("/", "\\")


def phone_run(*args, timeout=90):
    return subprocess.run([phone, *args], capture_output=True, text=True, timeout=timeout)


def frames_in(out):
    return re.findall(r"^frame \d+ sq \d+ (\S+\.jpg)$", out, re.M)


def view(addr, ident, name, *extra):
    """The last frame of a short view, as a Pillow image, and the phone's output."""
    folder = os.path.join(work, name)
    r = phone_run("view", addr, "--id", ident, "--out", folder, "--frames", "4", "--wait", "30", *extra)
    paths = frames_in(r.stdout)
    check(r.returncode == 0 and len(paths) == 4, f"{name}: four frames arrive ({r.stderr.strip()})")
    if not paths:
        return None, r.stdout
    img = Image.open(paths[-1]).convert("RGB")
    img.save(os.path.join(work, name + ".png"))
    return img, r.stdout


setup_done()  # the setup wizard would cover the pattern
host = start_host(exe, env=env)
start, port = host.start, host.port
try:
    check(bool(xwin.find("xwud: solvaray-pattern", timeout=20)), "the pattern window shows")
    check(port is not None, "the exe logs its listening line")
    if port is None:
        raise SystemExit(1)
    addr = f"127.0.0.1:{port}"
    ident = os.path.join(work, "phone.json")
    _, _, r = pair_phone(phone, port, code_file, ident, "View Phone")
    check(r.returncode == 0, "the phone pairs with the exe")
    # The pairing window stays open with its thanks; it must not hide the pattern.
    xwin.close_windows("Pair a phone")

    # The whole screen, scaled into 640 x 400 (or the screen's aspect).
    move(SW - 1, SH - 1)
    fw, fh = 640, 640 * SH // SW
    img, out = view(addr, ident, "full", "--size", f"{fw}x{fh}", "--follow", "full")
    if img:
        wrong = []
        for row in range(4):
            for col in range(4):
                x, y = (col * BW + BW // 2) * fw // SW, (row * BH + BH // 2) * fh // SH
                if not near(img.getpixel((x, y)), block_colour(col, row)):
                    wrong.append((col, row, img.getpixel((x, y)), block_colour(col, row)))
        check(not wrong, f"follow full: all 16 blocks where they are on the screen {wrong}")
        states = [json.loads(l) for l in out.splitlines() if l.startswith("{")]
        check(any(st.get("t") == "tv.state" and st.get("fr") == "full" and st.get("nat") is False
                  for st in states), "follow full: the state says so")

    # Following the pointer: a lens one to one (360 px at 96 dpi) around it.
    move(BW // 2, BH // 2)
    img, out = view(addr, ident, "follow-a", "--size", "360x200")
    if img:
        # (The top-left strip of the screen is Wine's tray window.)
        check(near(img.getpixel((10, 150)), colour_at(10, 150)) and near(img.getpixel((345, 150)),
              colour_at(345, 150)), "following: the lens shows the top-left corner (it stops at the edges)")
    bx, by = 2 * BW + BW // 2, 2 * BH + BH // 2
    move(bx, by)
    img, out = view(addr, ident, "follow-b", "--size", "360x200")
    if img:
        lx, ly = bx - 180, by - 100
        ok = all(near(img.getpixel((px, py)), colour_at(lx + px, ly + py)) for px, py in
                 ((5, 5), (354, 5), (5, 194), (354, 194), (100, 150)))
        check(ok, "following: the lens is centred on the pointer")
        state = next((json.loads(l) for l in out.splitlines() if '"t":"tv.state"' in l), {})
        check(state.get("fr") == "cursor" and abs(state.get("cx", 0) - 0.5) < 0.01
              and abs(state.get("z", 0) - 1.0) < 1e-9, f"following: the state ({state})")
    # A point into the lens moves the X pointer there.
    img, out = view(addr, ident, "point", "--size", "360x200", '{"t":"tv.point","x":0.25,"y":0.75,"sq":0}')
    want = (bx - 180 + 90, by - 100 + 150)
    check(wait_pointer(want) == want, f"tv.point moves the X pointer ({pointer()})")
    text = log_text(start)
    check("tv on: 360x200 zoom 1.0 follow auto" in text, "the view is logged")

    # Edge handoff.
    move(SW // 2, SH // 2)
    ed = subprocess.Popen([phone, "edge", addr, "--id", ident, "--sides", "left", "--wait", "20"],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(l) for l in ed.stdout], daemon=True).start()
    armed = ed.stderr.readline()
    check("armed" in armed, "the phone arms the left side")

    def next_line(timeout=10):
        try:
            return json.loads(lines.get(timeout=timeout))
        except queue.Empty:
            return None

    move(0, SH // 2)
    got = next_line()
    check(got == {"t": "edge", "side": "left", "y": 0.5}, f"the X pointer on the left side: edge ({got})")
    # A touch is told once: while the pointer stays, nothing follows (a cancel and a second
    # touch within 0.4 s came when another Wine run on the same prefix moved its pointer).
    got = next_line(timeout=1.5)
    check(got is None, f"the pointer staying on the side: nothing more ({got})")
    move(SW // 2, SH // 2)
    got = next_line()
    check(got == {"t": "edge.cancel"}, f"leaving it: edge.cancel ({got})")
    got = next_line(timeout=1.5)
    check(got is None, f"the pointer staying away: nothing more ({got})")
    ed.terminate()
    ed.wait(timeout=10)

    r = phone_run("send", addr, "--id", ident, '{"t":"edge.enter","from":"right","y":0.5}', '{"t":"ping"}')
    check(wait_pointer((SW - 1, SH // 2)) == (SW - 1, SH // 2), f"edge.enter from the right ({pointer()})")
    r = phone_run("send", addr, "--id", ident, '{"t":"edge.release","to":"left","y":0.25}', '{"t":"ping"}')
    check(wait_pointer((4, SH // 4)) == (4, SH // 4), f"edge.release to the left, 4 pixels in ({pointer()})")
finally:
    host.stop(timeout=10)
    viewer.terminate()

print("frames kept in " + work)
checks.finish()
