"""The real Windows host under Wine draws the presenter overlay a paired phone asks for:
its layered window is read back pixel by pixel over a known background and compared
with the drawing formulas, computed here. Wine does not blend a per-pixel-alpha window:
a pixel with any alpha shows its premultiplied bytes as they are, and only alpha 0 lets
the background through, so the blend itself is left to the native tests."""
import math
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from checks import Checks, pair_phone  # noqa: E402
import xwin  # noqa: E402
from wine_prefix import setup_done, start_host  # noqa: E402

exe, phone = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp(prefix="solvaray-overlay-")
checks = Checks("exe_overlay", "exe overlay")
TITLE = "Solvaray Overlay"
BACKGROUND = (0x20, 0xA0, 0x40)
ACCENT = (61, 91, 255)


check = checks.check


KEEP = []  # the connection stays open: the last client leaving would reset the server


def set_root_background(rgb):
    """Paints the X root window one colour, what alpha 0 lets through; its id."""
    import ctypes
    import ctypes.util
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x11.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x11.XOpenDisplay(None)
    if not d:
        raise RuntimeError("no X display")
    r = x11.XDefaultRootWindow(d)
    x11.XSetWindowBackground(d, r, (rgb[0] << 16) | (rgb[1] << 8) | rgb[2])
    x11.XClearWindow(d, r)
    x11.XFlush(d)
    KEEP.append((x11, d))
    return r


# ---- The formulas, for one pixel: (b, g, r, a) premultiplied ----

def root_of(s):
    if s == 0:
        return 0.0
    x = s
    for _ in range(20):
        x = (x + s / x) / 2.0
    return x


def blend(p, r, g, b, a):
    if a == 0:
        return p
    inv = 255 - a
    return (p[0] * inv // 255 + b * a // 255, p[1] * inv // 255 + g * a // 255,
            p[2] * inv // 255 + r * a // 255, p[3] * inv // 255 + a)


def spotlight_pixel(px, py, w, h, x, y, rf, dim, col):
    dim_a = dim * 255 // 100
    R = min(w, h) * rf
    f, g, gl = max(2.0, 0.035 * R), max(2.0, 0.012 * R), max(10.0, 0.045 * R)
    m = gl + g
    cx, cy = w * x, h * y
    v = max(f, m) + 2
    if not (int(cx - (R + v)) <= px < int(cx + (R + v)) + 1 and int(cy - (R + v)) <= py < int(cy + (R + v)) + 1):
        return (0, 0, 0, dim_a)
    d = root_of((px - cx) * (px - cx) + (py - cy) * (py - cy))
    a = 0 if d <= R else (1 if d >= R + f else (d - R) / f)
    p = blend((0, 0, 0, 0), 0, 0, 0, int(a * dim_a))
    s = abs(d - R)
    if s < m:
        ring = 0.95 if s <= g else 0.55 * ((1 - (s - g) / gl) * (1 - (s - g) / gl))
        if ring > 0:
            p = blend(p, col[0], col[1], col[2], int(ring * 255))
    return p


def pointer_pixel(px, py, w, h, x, y, rf, col):
    c = max(7.0, min(w, h) * rf * 0.16)
    d, H = max(3.0, 0.42 * c), 2 * c
    cx, cy = w * x, h * y
    r = root_of((px - cx) * (px - cx) + (py - cy) * (py - cy))
    p = (0, 0, 0, 0)
    if r <= H:
        p = blend(p, col[0], col[1], col[2], int(0.62 * ((1 - r / H) * (1 - r / H)) * 255))
    if r <= c + 1:
        t = 0 if r <= c else (1 if r >= c + 1.2 else (r - c) / 1.2)
        p = blend(p, col[0], col[1], col[2], int((1 - t) * 255))
    if r <= d + 1:
        t = 0 if r <= d else r - d
        p = blend(p, 255, 255, 255, int((1 - t) * 255))
    return p


BASE = None  # the screen before the overlay shows


def on_screen(p, xy):
    """What Wine shows for a premultiplied pixel: its bytes, or what is beneath at alpha 0."""
    return BASE.pixel(*xy) if p[3] == 0 else (p[2], p[1], p[0])


def ink_pixels(w, h, col, dots, strokes):
    """Every pixel the ink touches, premultiplied, drawn as the formulas say."""
    pix = {}

    def disc(cx, cy, r):
        for py in range(int(cy - r) - 1, int(cy + r) + 2):
            for px in range(int(cx - r) - 1, int(cx + r) + 2):
                e = root_of((px - cx) * (px - cx) + (py - cy) * (py - cy))
                t = 0 if e <= r else (1 if e >= r + 1 else e - r)
                if t < 1 and 0 <= px < w and 0 <= py < h:
                    pix[(px, py)] = blend(pix.get((px, py), (0, 0, 0, 0)), col[0], col[1], col[2], int((1 - t) * 255))
    for x, y in dots:
        disc(w * x, h * y, 2.5)
    for (x0, y0), (x1, y1) in strokes:
        x0, y0, x1, y1 = w * x0, h * y0, w * x1, h * y1
        L = root_of((x1 - x0) * (x1 - x0) + (y1 - y0) * (y1 - y0))
        n = int(L) + 1
        for i in range(n + 1):
            disc(x0 + (i / n) * (x1 - x0), y0 + (i / n) * (y1 - y0), 2.5)
    return pix


class Host:
    def __init__(self):
        env = dict(os.environ)
        self.code_file = os.path.join(work, "code.txt")
        env["SOLVARAY_SV1_TEST_CODE_FILE"] = "Z:" + self.code_file.replace("/", "\\")
        setup_done()  # the setup wizard would cover what the overlay draws
        self.started = start_host(exe, env=env)
        self.port = self.started.port

    def stop(self):
        self.started.stop()


def overlay_window():
    ids = xwin.find(TITLE, timeout=0.1)
    return ids[0] if ids else None


def wait_for(pred, timeout):
    deadline = time.time() + timeout
    while True:
        v = pred()
        if v or time.time() >= deadline:
            return v
        time.sleep(0.2)


def show(addr, ident, messages, seconds=12):
    """A phone session that sends the messages and stays for a while; its end resets
    the overlay."""
    return subprocess.Popen([phone, "send", addr, "--id", ident, "--wait", str(seconds)] + messages,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def settle_picture(expect, timeout=20):
    """Captures the screen while the overlay shows until the expected pixels appear (it
    takes Wine a moment to put a new picture up); the last capture and the pixels that
    still differ. The screen, not the window: only there does alpha 0 show what is
    beneath."""
    last, wrong = None, None
    deadline = time.time() + timeout
    while time.time() < deadline:
        wid = overlay_window()
        if wid:
            try:
                pic = xwin.capture(ROOT)
            except (subprocess.CalledProcessError, ValueError):
                pic = None
            if pic:
                last = pic
                wrong = [(xy, pic.pixel(*xy), want) for xy, want in expect.items()
                         if 0 <= xy[0] < pic.width and 0 <= xy[1] < pic.height and pic.pixel(*xy) != want]
                if not wrong:
                    return pic, []
        time.sleep(0.3)
    return last, wrong if wrong is not None else ["no overlay window"]


def scenario(name, addr, ident, messages, expect, extra=None):
    proc = show(addr, ident, messages)
    pic, wrong = settle_picture(expect)
    check(not wrong, name + (" (first differences: %s)" % wrong[:4] if wrong else ""))
    if pic:
        path = os.path.join(work, name.split(":")[0].replace(" ", "_") + ".png")
        pic.save_png(path)
        print("     picture: " + path)
        if extra:
            extra(pic)
    proc.terminate()
    proc.wait(timeout=60)
    return pic


host = Host()
try:
    check(host.port is not None, "the exe listens")
    if host.port is None:
        raise SystemExit(1)
    ROOT = set_root_background(BACKGROUND)
    addr = "127.0.0.1:%d" % host.port
    ident = os.path.join(work, "phone.json")
    _, _, r = pair_phone(phone, host.port, host.code_file, ident, "Overlay Phone")
    check(r.returncode == 0, "the phone pairs")
    # Made at start-up, shown only when a phone asks: an X window that is there, not viewable.
    # Wine makes a program's X windows a while after it listens when its server starts afresh.
    made = []
    wait_for(lambda: made.extend(xwin.find_any(TITLE)) or made, 30)
    check(bool(made) and not any(xwin.viewable(w) for w in made),
          "the overlay window exists hidden until a phone asks for it (%d made)" % len(made))

    size = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True).stdout.split()
    W, H = int(size[0]), int(size[1])
    # The pairing window goes, so the background shows; what else is on the screen (the
    # tray) is read once, before the overlay, as what alpha 0 must let through.
    check(xwin.close_windows("Pair a phone"), "the pairing window closes")
    # The unmapped window's area is repainted by the X server a moment later.
    shots = []
    wait_for(lambda: shots.append(xwin.capture(ROOT)) or shots[-1].pixel(W // 2, H // 2) == BACKGROUND, 20)
    BASE = shots[-1]
    check(BASE.pixel(W // 2, H // 2) == BACKGROUND, "the background shows before the overlay")
    if BASE.pixel(W // 2, H // 2) != BACKGROUND:
        BASE.save_png(os.path.join(work, "before.png"))
        print("     centre %s; picture: %s" % (BASE.pixel(W // 2, H // 2), os.path.join(work, "before.png")))

    # Spotlight at the centre: a row and a column through it, and the corners.
    spot = ['{"t":"ovl.mode","m":"spotlight","rf":0.12,"dim":60}', '{"t":"ovl.move","x":0.5,"y":0.5}']
    expect = {}
    for k in range(-140, 141):
        for xy in ((W // 2 + k, H // 2), (W // 2, H // 2 + k)):
            expect[xy] = on_screen(spotlight_pixel(xy[0], xy[1], W, H, 0.5, 0.5, 0.12, 60, ACCENT), xy)
    for xy in ((0, 0), (W - 1, 0), (0, H - 1), (W - 1, H - 1)):
        expect[xy] = on_screen((0, 0, 0, 60 * 255 // 100), xy)

    def placed(_):
        wid = overlay_window()
        g = xwin.geometry(wid) if wid else None
        check(g == (0, 0, W, H), "the overlay covers the primary screen exactly (%s)" % (g,))
    scenario("spotlight: hole, ring and dim as the formulas say", addr, ident, spot, expect, placed)

    # Pointer dot off-centre in its own colour.
    col = (0xFF, 0x88, 0x00)
    px, py = 0.3, 0.6
    expect = {}
    cx, cy = int(W * px), int(H * py)
    for k in range(-45, 46):
        for xy in ((cx + k, cy), (cx, cy + k)):
            expect[xy] = on_screen(pointer_pixel(xy[0], xy[1], W, H, px, py, 0.12, col), xy)
    scenario("pointer: halo, dot and core", addr, ident,
             ['{"t":"ovl.mode","m":"pointer","rf":0.12,"dim":0,"col":"FF8800"}',
              '{"t":"ovl.move","x":%s,"y":%s}' % (px, py)], expect)

    # Ink: a lone dot of radius 2.5 and a horizontal stroke.
    ink = ['{"t":"ovl.mode","m":"annotate","rf":0.12,"dim":0,"col":"3D5BFF"}',
           '{"t":"ovl.ink","x":0.25,"y":0.25,"p":"down"}', '{"t":"ovl.ink","x":0.25,"y":0.25,"p":"up"}',
           '{"t":"ovl.ink","x":0.5,"y":0.75,"p":"down"}', '{"t":"ovl.ink","x":0.75,"y":0.75,"p":"move"}']
    drawn = ink_pixels(W, H, ACCENT, [(0.25, 0.25)], [((0.5, 0.75), (0.75, 0.75))])
    expect = {}
    for cx, cy in ((int(W * 0.25), int(H * 0.25)), (int(W * 0.6), int(H * 0.75))):
        for k in range(-5, 6):
            for xy in ((cx + k, cy), (cx, cy + k)):
                expect[xy] = on_screen(drawn.get(xy, (0, 0, 0, 0)), xy)
    scenario("annotate: the dot and the stroke in the accent colour", addr, ident, ink, expect)

    # Blank screens with the badge, and the timer band.
    s_ = max(22, H * 28 // 1000)
    m_ = s_ * 14 // 10
    top = H - m_ - s_
    k_ = s_ // 4
    badge_on_black = blend((0, 0, 0, 255), 61, 91, 255, 100)
    badge_on_white = blend((255, 255, 255, 255), 61, 91, 255, 100)
    for name, mode, base, badge in (("black", "black", (0, 0, 0), badge_on_black),
                                    ("white", "white", (255, 255, 255), badge_on_white)):
        expect = {(5, 5): base, (W - 5, H // 2): base, (m_, top + s_ // 2): (badge[2], badge[1], badge[0]),
                  (m_ + s_ - 1, top + k_ + 1): (badge[2], badge[1], badge[0]), (m_, top): base,
                  (m_ - 1, top + s_ // 2): base}
        scenario(name + ": opaque with the badge", addr, ident, ['{"t":"ovl.mode","m":"%s"}' % mode], expect)

    fh = min(max(H * 22 // 100, 64), 320)
    bh = fh * 5 // 4
    band = max(0, H - H * 12 // 100 - bh)
    red = (255, 105, 97)

    def timer_check(pic):
        inside = xwin.count(pic, red, 0, band, W, band + bh)
        outside = sum(1 for yy in range(0, H, 4) for xx in range(0, W, 4)
                      if not band <= yy < band + bh and pic.pixel(xx, yy) != BASE.pixel(xx, yy))
        check(inside > 500, "the timer's glyphs are red inside the band (%d pixels)" % inside)
        check(outside == 0, "nothing is drawn outside the band (%d pixels)" % outside)
    scenario("timer: alone on a transparent overlay", addr, ident,
             ['{"t":"ovl.timer","on":true,"secs":-65,"warn":false}'],
             {(5, 5): BASE.pixel(5, 5), (W // 2, band - 2): BASE.pixel(W // 2, band - 2)}, timer_check)

    # The last phone's session ended: the overlay goes (Wine takes seconds to unmap it).
    gone = wait_for(lambda: overlay_window() is None, 20)
    check(gone, "the overlay hides when the presenting phone's session ends")
finally:
    host.stop()

checks.finish()
