"""Finds Wine's top-level windows on the X display and reads their pixels back.

Without a window manager each top-level Wine window is an X window of exactly its
client size, named by its title."""
import struct
import subprocess
import time
import zlib


def find(title, timeout=30.0):
    """The X ids of visible windows whose name is exactly the title (waits for one)."""
    deadline = time.time() + timeout
    while True:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"],
                           capture_output=True, text=True)
        ids = [int(x) for x in r.stdout.split()]
        if ids or time.time() >= deadline:
            return ids
        time.sleep(0.2)


def find_any(title):
    """The X ids of windows whose name is exactly the title, shown or not."""
    r = subprocess.run(["xdotool", "search", "--name", "^" + title + "$"], capture_output=True, text=True)
    return [int(x) for x in r.stdout.split()]


def viewable(wid):
    """Whether the window is mapped with all its ancestors (xwininfo's "IsViewable")."""
    out = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True).stdout
    return "Map State: IsViewable" in out


def geometry(wid):
    """(x, y, width, height) of the window on the screen."""
    out = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True).stdout
    val = {}
    for line in out.splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            if line.startswith(key + ":"):
                val[key] = int(line.split(":")[1])
    return (val.get("Absolute upper-left X", 0), val.get("Absolute upper-left Y", 0),
            val.get("Width", 0), val.get("Height", 0))


def settle(wid, timeout=20.0):
    """Waits until the window's geometry stops changing (it opens at a default size and
    is resized after), then a little more so a first click is not lost."""
    deadline = time.time() + timeout
    last, same = None, 0
    while time.time() < deadline:
        g = geometry(wid)
        same = same + 1 if g == last else 0
        last = g
        if same >= 4:
            break
        time.sleep(0.25)
    time.sleep(1.0)
    return last


class Picture:
    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows

    def pixel(self, x, y):
        """(r, g, b) at the point."""
        return self.rows[y][x]

    def save_png(self, path):
        raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in self.rows)
        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data
                    + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            f.write(chunk(b"IEND", b""))


def write_xwd(path, name, width, height, rows):
    """An XWD file of rows of (b, g, r, 0) bytes (32-bit TrueColor, least significant byte
    first), for an X server to paint its root with."""
    name = name.encode() + b"\0"
    header = struct.pack(">25I", 100 + len(name), 7, 2, 24, width, height, 0, 0, 32, 0, 32, 32, width * 4, 4,
                         0xFF0000, 0x00FF00, 0x0000FF, 8, 256, 0, width, height, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(header + name + b"".join(rows))


def near(a, b, tolerance=40):
    """Colours alike after JPEG: each channel within the tolerance."""
    return all(abs(int(x) - int(y)) <= tolerance for x, y in zip(a, b))


def count(pic, colour, left, top, right, bottom):
    """Pixels of exactly this colour in the rectangle (text is antialiased in grey, so
    the cores of its strokes carry the exact colour)."""
    n = 0
    for y in range(max(top, 0), min(bottom, pic.height)):
        row = pic.rows[y]
        for x in range(max(left, 0), min(right, pic.width)):
            if row[x] == colour:
                n += 1
    return n


def tray_icon_drawn(tray):
    """Whether an icon is drawn in the first cell of Wine's tray window (more than a few
    pixels differ from the cell's background)."""
    pic = capture(tray)
    corner = pic.pixel(0, 0)
    return sum(1 for y in range(pic.height) for x in range(min(pic.width, 20)) if pic.pixel(x, y) != corner) > 40


def capture(wid):
    """The window's pixels, read with xwd (ZPixmap, 24 or 32 bits per pixel)."""
    data = subprocess.run(["xwd", "-silent", "-id", str(wid)], capture_output=True, check=True).stdout
    header_size = struct.unpack(">I", data[0:4])[0]
    fields = struct.unpack(">25I", data[0:100])
    (_, _, pixmap_format, depth, width, height, _, byte_order, _, _, _, bits_per_pixel,
     bytes_per_line, visual_class, red_mask, green_mask, blue_mask, _, _, ncolors) = fields[:20]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError("unexpected xwd picture: format %d, %d bits" % (pixmap_format, bits_per_pixel))
    offset = header_size + ncolors * 12
    step = bits_per_pixel // 8

    def shift(mask):
        s = 0
        while mask and not (mask >> s) & 1:
            s += 1
        return s
    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * step]
        row = []
        for x in range(width):
            b = line[x * step: x * step + step]
            v = int.from_bytes(b, "little" if byte_order == 0 else "big")
            row.append(((v & red_mask) >> rs, (v & green_mask) >> gs, (v & blue_mask) >> bs))
        rows.append(row)
    return Picture(width, height, rows)


def request_close(wid):
    """Asks the window to close the way a window manager's close button does: the
    WM_DELETE_WINDOW message of the window-manager protocol."""
    import ctypes
    import ctypes.util
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    d = x11.XOpenDisplay(None)
    if not d:
        raise RuntimeError("no X display")
    try:
        ev = ClientMessage()
        ev.type = 33  # ClientMessage
        ev.window = wid
        ev.message_type = x11.XInternAtom(d, b"WM_PROTOCOLS", 0)
        ev.format = 32
        ev.data[0] = x11.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        ev.data[1] = 0  # CurrentTime
        x11.XSendEvent(d, wid, 0, 0, ctypes.byref(ev))
        x11.XFlush(d)
    finally:
        x11.XCloseDisplay(d)


def close_windows(title, timeout=20.0):
    """Asks every window called title (waiting up to 10 s for one) to close, then waits until
    none is left; True when they are gone."""
    for wid in find(title, timeout=10):
        request_close(wid)
    return wait_for(lambda: not find(title, timeout=0), timeout)


def wait_for(cond, timeout=20.0):
    """True once cond() holds, checked every 0.2 s until the time-out."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if cond():
            return True
        time.sleep(0.2)
    return cond()


def visible_windows():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "."], capture_output=True, text=True)
    return set(r.stdout.split())


def choose_tray_item(tray, position):
    """Opens the tray icon's menu (in Wine's "Wine System Tray" window) and picks the item
    at the position: each Down moves one item (greyed ones count, separators do not).
    Returns the time the choice was made."""
    # Another window (the console) may have opened over Wine's tray window; the server
    # handles the raise before the click of the next client.
    subprocess.run(["xdotool", "windowraise", str(tray)], check=True)
    before = visible_windows()
    subprocess.run(["xdotool", "mousemove", "--window", str(tray), "10", "10", "click", "3"], check=True)
    # The menu is a window of its own, and keys sent before it takes them would be lost: the
    # first Down is repeated until the menu draws its first item highlighted.
    menus = []
    wait_for(lambda: menus.extend(visible_windows() - before) or menus, 15)
    if not menus:
        raise RuntimeError("the tray menu did not open")
    menu = int(sorted(menus)[-1])
    # Painted (more than one colour) and the same twice running.
    shots = []
    wait_for(lambda: shots.append(capture(menu).rows) or (
        len(shots) > 1 and shots[-1] == shots[-2] and len({px for row in shots[-1] for px in row}) > 1), 15)
    plain = shots[-1]
    for _ in range(3):
        subprocess.run(["xdotool", "key", "Down"], check=True)
        if wait_for(lambda: capture(menu).rows != plain, 5):
            break
    else:
        raise RuntimeError("the tray menu takes no keys")
    # Taken in order from here on.
    subprocess.run(["xdotool", "key"] + ["Down"] * position + ["Return"], check=True)
    return time.time()
