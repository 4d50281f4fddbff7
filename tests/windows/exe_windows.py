"""The real Windows host under Wine shows its windows: on a first start the setup wizard,
its two buttons whole below the status strip on both steps, the light turning green when
a phone reaches the PC, closed by its Done button where it is painted; a phone's
pair.begin opens the pairing window, painted as laid out, one at a time, closed by its
Close button; the About window paints its logo and texts; at 144 DPI the wizard and the
pairing window scale by 1.5."""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from checks import Checks  # noqa: E402
import xwin  # noqa: E402
from xwin import count  # noqa: E402
from wine_prefix import first_start, log_text, start_host  # noqa: E402

exe, tests_exe = sys.argv[1], sys.argv[2]
root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
wine = [os.path.join(root, "scripts/wine-run.sh")]
work = tempfile.mkdtemp(prefix="solvaray-windows-")
checks = Checks("exe_windows", "exe windows")

BACKGROUND = (0x0B, 0x0E, 0x1A)
TEXT = (0xEE, 0xF1, 0xFB)
MUTED = (0x9A, 0xA3, 0xC2)
ACCENT = (0x9F, 0xB6, 0xFF)
CODE_BOX = (0x0F, 0x13, 0x22)
CLOSE_FILL = (0x16, 0x1A, 0x2A)
CLOSE_TEXT = (0x6A, 0x72, 0x8C)
PRIMARY = (0x30, 0x49, 0xE0)
ON_PRIMARY = (0xFF, 0xFF, 0xFF)
RAISED = (0x16, 0x1A, 0x2A)
SUNKEN = (0x0F, 0x13, 0x22)
HIGHLIGHT = (0x3D, 0x5B, 0xFF)
SUCCESS = (0x34, 0xC7, 0x59)
WIZARD = "Set up Solvaray Host"


check = checks.check


def px(v, s):
    return int(v * s + 0.5)


class Host:
    def __init__(self, code_file):
        env = dict(os.environ)
        env["SOLVARAY_SV1_TEST_CODE_FILE"] = "Z:" + code_file.replace("/", "\\")
        self.code_file = code_file
        self.started = start_host(exe, env=env)
        self.start, self.port = self.started.start, self.started.port

    def log(self):
        return log_text(self.start)

    def pair_begin(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=20)
        s.sendall(b'{"t":"pair.begin"}\n')
        s.makefile("rb").readline()
        return s

    def code(self):
        return open(self.code_file).read() if os.path.exists(self.code_file) else ""

    def stop(self):
        self.started.stop()


def wait_gone(title, timeout=15.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if not xwin.find(title, timeout=0):
            return True
        time.sleep(0.25)
    return False


def pairing_window_checks(pic, s, what):
    """The bands of the pairing window at scale s, in a window W wide and H high."""
    W, H = pic.width, pic.height
    M = px(38, s)
    check(pic.pixel(2, 2) == BACKGROUND, what + ": background #0B0E1A")
    check(count(pic, TEXT, M, px(34, s), W - M, px(34, s) + px(38, s)) > 30,
          what + ": the heading is drawn in the text colour")
    y1 = px(34, s) + px(46, s)
    check(count(pic, MUTED, M, y1, W - M, y1 + px(28, s)) > 20, what + ": the status line, muted")
    y2 = y1 + px(48, s)
    box = (M, y2, W - M, y2 + px(132, s))
    check(pic.pixel(box[0] + 3, box[1] + 3) == CODE_BOX and pic.pixel(box[2] - 4, box[3] - 4) == CODE_BOX,
          what + ": the code box #0F1322 spans the text margins")
    check(pic.pixel(box[0] - 3, box[1] + 3) == BACKGROUND, what + ": nothing of the box left of the margin")
    check(count(pic, TEXT, *box) > 400, what + ": the code in the text colour inside the box")
    y4 = box[3] + px(14, s)
    check(count(pic, MUTED, M, y4, W - M, y4 + px(24, s)) > 20, what + ": the countdown, muted")
    B = px(180, s)
    close = ((W - B) // 2, H - M - px(46, s), (W + B) // 2, H - M)
    check(pic.pixel(close[0] + 2, close[1] + 2) == CLOSE_FILL and pic.pixel(close[2] - 2, close[3] - 2) == CLOSE_FILL,
          what + ": the Close button #161A2A where it is laid out")
    check(count(pic, CLOSE_TEXT, *close) > 10, what + ": its label #6A728C")
    return close


def wizard_light(pic, s, H):
    """The colour at the middle of the status light, in a client area H high."""
    M, dot = px(36, s), px(12, s)
    strip_top = H - M - px(46, s) - px(22, s) - px(60, s)
    return pic.pixel(M + px(20, s) + dot // 2, strip_top + (px(60, s) - dot) // 2 + dot // 2)


def wizard_on_step2(pic, s):
    """Whether the step line is the second one: it is shorter than the first, which
    still has text 250 to 300 right of the margin."""
    band = (px(36 + 250, s), px(30 + 42, s), px(36 + 300, s), px(30 + 42 + 24, s))
    return count(pic, BACKGROUND, *band) == (band[2] - band[0]) * (band[3] - band[1])


def wizard_checks(pic, s, H, reached, what):
    """The wizard's buttons, strip and light at scale s, in a client area H high (the
    picture may miss the part of it that is off the screen). Returns the right button's
    rectangle."""
    W = pic.width
    M = px(36, s)
    top = H - M - px(46, s)
    left = (M, top, M + px(260, s), H - M)
    right = (W - M - px(150, s), top, W - M, H - M)
    for rect, fill, label, name in ((left, PRIMARY, ON_PRIMARY, "left"), (right, RAISED, TEXT, "right")):
        x0, y0, x1, y1 = rect
        corners = [pic.pixel(x, y) for x in (x0, x1 - 1) for y in (y0, y1 - 1)]
        # Whole: its four corners and most of it in its fill, its label on it.
        check(corners == [fill] * 4 and count(pic, fill, *rect) > (x1 - x0) * (y1 - y0) * 6 // 10,
              what + ": the %s button is whole where it is laid out (%r)" % (name, corners))
        check(count(pic, label, *rect) > 20, what + ": the %s button's label" % name)
    bottom = top - px(22, s)
    strip = (M, bottom - px(60, s), W - M, bottom)
    check(pic.pixel(strip[0] + 1, strip[1] + 1) == SUNKEN and pic.pixel(strip[2] - 2, strip[3] - 2) == SUNKEN,
          what + ": the status strip ends 22 above the buttons")
    gap = (M, bottom, W - M, top)
    check(count(pic, BACKGROUND, *gap) == (gap[2] - gap[0]) * (gap[3] - gap[1]),
          what + ": nothing between the strip and the buttons")
    check(wizard_light(pic, s, H) == (SUCCESS if reached else HIGHLIGHT),
          what + ": the light is " + ("green" if reached else "blue"))
    check(count(pic, TEXT, strip[0] + px(48, s), strip[1], strip[2], strip[3]) > 30, what + ": the status text")
    return right


def wizard_both_steps(host, s, tag):
    """The wizard a first start opens: step 1 while no phone has reached the PC, step 2
    once one has, then closed by a click on Done."""
    ids = xwin.find(WIZARD)
    check(len(ids) == 1, tag + ": a first start opens the setup wizard")
    if not ids:
        return
    wid = ids[0]
    g = xwin.settle(wid)
    check(g[2] == px(720, s) and g[3] <= px(740, s), tag + ": the wizard is 720 wide, at most 740 high (%r)" % (g,))
    check(g[1] >= 0 and g[1] + g[3] <= 800, tag + ": and it lies wholly on the 800-pixel screen")
    pic = xwin.capture(wid)
    shot = os.path.join(work, "setup-wizard-%s-step1.png" % tag)
    pic.save_png(shot)
    print("screenshot: " + shot)
    wizard_checks(pic, s, g[3], False, tag + " wizard, step 1")
    check(not wizard_on_step2(pic, s), tag + ": the wizard starts on step 1")
    # A phone reaches the PC: the light turns green and the wizard moves on by itself.
    with socket.create_connection(("127.0.0.1", host.port), timeout=20) as phone:
        phone.sendall(b'{"t":"ping"}\n')
        phone.makefile("rb").readline()
    deadline = time.time() + 10
    while True:
        pic = xwin.capture(wid)
        if (wizard_light(pic, s, g[3]) == SUCCESS and wizard_on_step2(pic, s)) or time.time() > deadline:
            break
        time.sleep(0.3)
    shot = os.path.join(work, "setup-wizard-%s-step2.png" % tag)
    pic.save_png(shot)
    print("screenshot: " + shot)
    check(wizard_on_step2(pic, s), tag + ": the wizard moves to step 2 by itself")
    done = wizard_checks(pic, s, g[3], True, tag + " wizard, step 2")
    subprocess.run(["xdotool", "mousemove", "--window", str(wid), str((done[0] + done[2]) // 2),
                    str((done[1] + done[3]) // 2), "click", "1"], check=True)
    check(wait_gone(WIZARD), tag + ": a click on Done closes the wizard")


hosts = []
try:
    first_start()
    host = Host(os.path.join(work, "code1.txt"))
    hosts.append(host)
    check(host.port is not None, "the exe starts")
    if host.port is None:
        raise SystemExit(1)
    wizard_both_steps(host, 1.0, "96 dpi")

    # A phone asks to pair: the window opens with the code.
    conn = host.pair_begin()
    ids = xwin.find("Pair a phone")
    check(len(ids) == 1, "pair.begin opens one window titled Pair a phone")
    if not ids:
        raise SystemExit(1)
    wid = ids[0]
    g = xwin.settle(wid)
    check(g[2:] == (760, 620), "its client area is 760 x 620 at 96 DPI (%r)" % (g,))
    pic = xwin.capture(wid)
    shot = os.path.join(work, "pairing-window.png")
    pic.save_png(shot)
    print("screenshot: " + shot)
    close = pairing_window_checks(pic, 1.0, "pairing window")
    first_code = host.code()
    check(re.fullmatch(r"[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}", first_code) is not None, "a code was issued")

    # A second request raises the same window.
    fits = host.log().count("ui: fit window rect=")
    host.pair_begin().close()
    deadline = time.time() + 10
    while time.time() < deadline and host.log().count("ui: fit window rect=") == fits:
        time.sleep(0.2)
    check(host.log().count("ui: fit window rect=") > fits, "a second pair.begin raises the window")
    check(xwin.find("Pair a phone", timeout=0) == [wid], "and opens no second one")
    check(host.code() == first_code, "the live code stays")

    # The Close button closes it and retires the code.
    subprocess.run(["xdotool", "mousemove", "--window", str(wid), str((close[0] + close[2]) // 2),
                    str((close[1] + close[3]) // 2), "click", "1"], check=True)
    check(wait_gone("Pair a phone"), "a click on Close closes the window")
    deadline = time.time() + 10
    while time.time() < deadline and "window closed before a phone paired" not in host.log():
        time.sleep(0.2)
    check("SV1: pairing code retired \u2014 window closed before a phone paired" in host.log(),
          "closing it retires the code")
    conn.close()

    # The next request opens a new window with a new code.
    host.pair_begin().close()
    ids = xwin.find("Pair a phone")
    check(len(ids) == 1, "the next pair.begin opens the window again")
    check(host.code() not in ("", first_code), "with a new code")
    check(first_code not in host.log(), "the code never reaches the log")
    host.stop()

    # The About window, opened by the backend's own test program.
    about = subprocess.Popen(wine + [tests_exe, "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=Win32Windows.DISABLED_showForScreenshots"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    hosts.append(type("P", (), {"stop": lambda self: (about.kill(), about.wait())})())
    ids = xwin.find("About Solvaray Host")
    check(len(ids) == 1, "the About window opens")
    if ids:
        g = xwin.settle(ids[0])
        check(g[2:] == (560, 520), "its client area is 560 x 520 (%r)" % (g,))
        pic = xwin.capture(ids[0])
        shot = os.path.join(work, "about-window.png")
        pic.save_png(shot)
        print("screenshot: " + shot)
        check(pic.pixel(2, 2) == BACKGROUND and pic.pixel(559, 519) == BACKGROUND, "background #0B0E1A")
        logo = (120, 38, 440, 38 + 76)
        area = (logo[2] - logo[0]) * (logo[3] - logo[1])
        check(area - count(pic, BACKGROUND, *logo) > area // 5, "the logo is drawn 320 x 76 at (120, 38)")
        check(count(pic, BACKGROUND, 0, 0, 560, 36) > 560 * 36 - 10, "nothing above the logo")
        check(count(pic, TEXT, 24, 148, 536, 184) > 30, "the title row starts at 148")
        check(count(pic, MUTED, 24, 190, 536, 216) > 20, "the version line, muted")
        check(count(pic, ACCENT, 24, 304, 536, 332) > 20, "the contact address in the accent colour")
    about.kill()
    about.wait()

    # At 144 DPI everything scales by 1.5.
    subprocess.run(wine + ["reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
                           "REG_DWORD", "/d", "144", "/f"], capture_output=True)
    try:
        first_start()
        host = Host(os.path.join(work, "code2.txt"))
        hosts.append(host)
        wizard_both_steps(host, 1.5, "144 dpi")
        host.pair_begin().close()
        ids = xwin.find("Pair a phone")
        check(len(ids) == 1, "at 144 DPI the window opens")
        if ids:
            g = xwin.settle(ids[0])
            # 1140 wide; 930 high is more than the 800-pixel screen less its margin.
            check(g[2] == 1140 and g[3] < 930, "its client area is 1140 wide, cut to the screen (%r)" % (g,))
            check(g[1] >= 0 and g[1] + g[3] <= 800, "and it lies wholly on the 800-pixel screen")
            pic = xwin.capture(ids[0])
            shot = os.path.join(work, "pairing-window-144dpi.png")
            pic.save_png(shot)
            print("screenshot: " + shot)
            pairing_window_checks(pic, 1.5, "pairing window at 144 DPI")
            check("scale=1.50" in host.log(), "the fit line logs the scale 1.50")
        host.stop()
    finally:
        subprocess.run(wine + ["reg", "delete", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/f"],
                       capture_output=True)
finally:
    for h in hosts:
        h.stop()

checks.finish()
