#!/usr/bin/env python3
"""Draws the Solvaray mark and writes res/solvaray.ico.

The mark: a rounded tile with an indigo-to-amber "sunrise" gradient and a
white phone in the lower right whose rays push a cursor arrow toward the upper
left. Sizes up to 32 px use a simpler, hand-tuned drawing snapped to whole
pixels: no cursor, and horizontal rays, since small diagonal shapes blur.
make_logo.py reuses render() for the mark in res/logo.png.

The .ico holds 16, 20, 24, 32, 48, 64, 128 and 256 px, each a 32-bit RGBA PNG.

Output is deterministic: same Pillow version, same bytes. Run from anywhere:

    python3 tools/icon/make_icon.py
"""

import io
import math
import os
import struct
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter

ICON_SIZES = (16, 20, 24, 32, 48, 64, 128, 256)

# Gradient stops along the top-left -> bottom-right diagonal. The violet and
# coral middle stops keep the indigo/orange blend from going muddy brown.
STOPS = (
    (0.00, (0x2B, 0x2D, 0x8E)),
    (0.42, (0x9C, 0x38, 0x8E)),
    (0.72, (0xEC, 0x5A, 0x62)),
    (1.00, (0xFF, 0x8A, 0x3D)),
)
GLOW = (0xFF, 0xC8, 0x6A)  # warm "sun" glow in the bottom-right corner
WHITE = (255, 255, 255)
SHADE = (24, 10, 48)

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


# --------------------------------------------------------------------------
# Geometry. Large sizes derive from one layout in tile units (0..1); small
# sizes have their own tables in target pixels so edges land on the grid.

# Tile-unit layout for 64 px and up (48 px uses LAYOUT_48). The phone sits
# in the sunny corner and its rays push the cursor up and away; the cursor's
# tail faces the rays so nothing collides.
LAYOUT = dict(
    phone=(0.60, 0.43, 0.86, 0.88), phone_r=0.062,
    bezel=(0.034, 0.058, 0.082),     # side, top, bottom
    tilt=8, sun=0.048,
    ray_c=(0.59, 0.45), rays=((0.09, 0.05), (0.16, 0.05), (0.23, 0.05)),
    sweep=(-174, -114),
    arrow=(0.10, 0.08, 0.26, -24),   # tip x, tip y, height, tilt
)

# At 48 px three rays would merge: two bolder ones, and no sun on the screen.
LAYOUT_48 = dict(LAYOUT, rays=((0.10, 0.075), (0.21, 0.075)),
                 sweep=(-172, -116), sun=0)

# Per-size tables in target pixels; keys as in LAYOUT plus the tile's margin
# and corner radius.
SMALL = {
    # Up to 32 px the rays run horizontally: their middles are vertical
    # strokes that land exactly on pixel columns, so they stay sharp.
    16: dict(margin=0, radius=3.5,
             phone=(9, 3, 14, 13), phone_r=1.0, bezel=(1, 1, 2),
             ray_c=(11, 8), rays=((4, 2), (8, 2)), sweep=(150, 210)),
    20: dict(margin=0, radius=4.4,
             phone=(11, 4, 17, 16), phone_r=1.3, bezel=(1, 1, 2),
             ray_c=(14, 10), rays=((6, 2), (10, 2)), sweep=(152, 208)),
    24: dict(margin=0, radius=5.3,
             phone=(13, 5, 20, 19), phone_r=1.6, bezel=(1, 1, 2),
             ray_c=(16, 12), rays=((6, 2), (10, 2)), sweep=(150, 210)),
    32: dict(margin=1, radius=6.6,
             phone=(17, 8, 25, 24), phone_r=2.0, bezel=(1, 2, 3),
             ray_c=(21, 16), rays=((7.5, 3), (12.5, 3)), sweep=(152, 208)),
}


def geometry(size):
    """Everything in target pixels for one icon size."""
    if size in SMALL:
        return dict(SMALL[size], tilt=0, sun=0)
    margin = size / 32.0
    t = size - 2 * margin
    u = lambda v: margin + v * t
    s = lambda v: v * t
    L = LAYOUT if size >= 64 else LAYOUT_48
    x0, y0, x1, y1 = L["phone"]
    ax, ay, ah, at = L["arrow"]
    return dict(
        margin=margin, radius=t * 0.22,
        phone=(u(x0), u(y0), u(x1), u(y1)), phone_r=s(L["phone_r"]),
        bezel=tuple(s(b) for b in L["bezel"]), tilt=L["tilt"], sun=s(L["sun"]),
        ray_c=(u(L["ray_c"][0]), u(L["ray_c"][1])),
        rays=tuple((s(r), s(w)) for r, w in L["rays"]), sweep=L["sweep"],
        arrow=(u(ax), u(ay), s(ah), at),
    )


# --------------------------------------------------------------------------
# helpers

def lerp(a, b, t):
    return a + (b - a) * t


def gradient_lut():
    """Per-channel 256-entry lookup tables for Image.point()."""
    luts = ([], [], [])
    for i in range(256):
        t = i / 255.0
        for (t0, c0), (t1, c1) in zip(STOPS, STOPS[1:]):
            if t <= t1:
                u = (t - t0) / (t1 - t0)
                for ch in range(3):
                    luts[ch].append(int(round(lerp(c0[ch], c1[ch], u))))
                break
    return luts


def gradient(w):
    """RGB diagonal gradient, top-left to bottom-right."""
    ty = Image.linear_gradient("L").resize((w, w), Image.BILINEAR)
    tx = ty.transpose(Image.TRANSPOSE)
    d = ImageChops.add(tx, ty, scale=2.0)  # (x + y) / 2
    lut = gradient_lut()
    return Image.merge("RGB", [d.point(lut[c]) for c in range(3)])


def radial(w, cx, cy, r):
    """'L' image, 255 at (cx, cy) easing to 0 at radius r."""
    g = Image.radial_gradient("L")  # 256x256, 0 in the centre, 255 at r=128
    g = g.point(lambda v: int(255 * (1 - v / 128.0) ** 1.6) if v < 128 else 0)
    size = int(round(2 * r))
    g = g.resize((size, size), Image.BICUBIC)
    out = Image.new("L", (w, w), 0)
    out.paste(g, (int(round(cx - r)), int(round(cy - r))))
    return out


def shift(layer, dy):
    """Move a layer vertically without wrap-around."""
    out = Image.new(layer.mode, layer.size, 0)
    out.paste(layer, (0, dy))
    return out


def scaled(layer, k):
    return layer.point(lambda v: int(v * k))


def thick_arc(draw, cx, cy, r, width, a0, a1, steps=96):
    """Thick arc with round caps; angles in degrees, screen coordinates."""
    ro, ri = r + width / 2.0, r - width / 2.0
    outer, inner = [], []
    for i in range(steps + 1):
        a = math.radians(lerp(a0, a1, i / steps))
        outer.append((cx + ro * math.cos(a), cy + ro * math.sin(a)))
        inner.append((cx + ri * math.cos(a), cy + ri * math.sin(a)))
    draw.polygon(outer + inner[::-1], fill=255)
    h = width / 2.0
    for a in (a0, a1):
        x = cx + r * math.cos(math.radians(a))
        y = cy + r * math.sin(math.radians(a))
        draw.ellipse((x - h, y - h, x + h, y + h), fill=255)


def cursor_polygon(tx, ty, h, angle):
    """Classic pointer arrow, tip at (tx, ty), height h, rotated by angle."""
    shape = [  # tip at origin, pointing up-left
        (0.00, 0.00), (0.00, 1.00), (0.25, 0.76), (0.42, 1.10),
        (0.58, 1.03), (0.42, 0.70), (0.75, 0.70),
    ]
    ca, sa = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    return [(tx + h * (x * ca - y * sa), ty + h * (x * sa + y * ca))
            for x, y in shape]


# --------------------------------------------------------------------------
# drawing

def tile(size, ss, g, detail):
    """Background tile at size*ss pixels; returns (RGB image, 'L' mask)."""
    w = size * ss
    m = g["margin"] * ss
    mask = Image.new("L", (w, w), 0)
    ImageDraw.Draw(mask).rounded_rectangle(
        (round(m), round(m), round(w - m) - 1, round(w - m) - 1),
        radius=g["radius"] * ss, fill=255)

    rgb = gradient(w)
    # Sun glow rising from the bottom-right corner.
    glow = scaled(radial(w, w * 0.94, w * 1.0, w * 0.66), 0.55)
    rgb = Image.composite(Image.new("RGB", (w, w), GLOW), rgb, glow)
    if detail:
        # Soft light from above: faint white wash over the top third.
        wash = Image.linear_gradient("L").resize((w, w)).point(
            lambda v: max(0, int((90 - v) * 0.30)))
        rgb = Image.composite(Image.new("RGB", (w, w), WHITE), rgb, wash)

    # Rim light along the top edge, rim shade along the bottom edge.
    rim = max(ss // 2, int(round(size / 100.0 * ss)))
    top = ImageChops.subtract(mask, shift(mask, rim))
    bot = ImageChops.subtract(mask, shift(mask, -rim))
    if detail:
        top = top.filter(ImageFilter.GaussianBlur(rim * 0.6))
        bot = bot.filter(ImageFilter.GaussianBlur(rim * 0.6))
    rgb = Image.composite(Image.new("RGB", (w, w), WHITE), rgb,
                          scaled(ImageChops.multiply(top, mask), 0.30))
    rgb = Image.composite(Image.new("RGB", (w, w), SHADE), rgb,
                          scaled(ImageChops.multiply(bot, mask), 0.30))
    return rgb, mask


def mark(size, ss, g):
    """White mark ('L') and the phone screen cut-out ('L')."""
    w = size * ss
    p = lambda v: v * ss
    layer = Image.new("L", (w, w), 0)
    screen = Image.new("L", (w, w), 0)

    # Phone: rounded body with the screen knocked out of it.
    x0, y0, x1, y1 = g["phone"]
    bs, bt, bb = g["bezel"]
    ImageDraw.Draw(layer).rounded_rectangle(
        (p(x0), p(y0), p(x1) - 1, p(y1) - 1), radius=p(g["phone_r"]), fill=255)
    inner_r = max(0.0, g["phone_r"] - bs)
    ImageDraw.Draw(screen).rounded_rectangle(
        (p(x0 + bs), p(y0 + bt), p(x1 - bs) - 1, p(y1 - bb) - 1),
        radius=p(inner_r * 0.8), fill=255)
    if g["sun"]:
        # A small sun on the screen: the "sol" in the name.
        cx, r = (x0 + x1) / 2, g["sun"]
        cy = y0 + bt + (y1 - bb - y0 - bt) * 0.45
        ImageDraw.Draw(screen).ellipse(
            (p(cx - r), p(cy - r), p(cx + r), p(cy + r)), fill=0)
    if g["tilt"]:
        c = (p((x0 + x1) / 2), p((y0 + y1) / 2))
        layer = layer.rotate(g["tilt"], Image.BICUBIC, center=c)
        screen = screen.rotate(g["tilt"], Image.BICUBIC, center=c)

    # Rays: concentric arcs fanning out from the phone's top-right corner.
    d = ImageDraw.Draw(layer)
    cx, cy = g["ray_c"]
    a0, a1 = g["sweep"]
    for r, t in g["rays"]:
        thick_arc(d, p(cx), p(cy), p(r), p(t), a0, a1)

    # Cursor arrow in the upper right, where the rays are headed.
    if "arrow" in g:
        tx, ty, h, a = g["arrow"]
        d.polygon(cursor_polygon(p(tx), p(ty), p(h), a), fill=255)

    layer = ImageChops.subtract(layer, screen)
    return layer, screen


def render(size):
    g = geometry(size)
    crisp = size in SMALL
    ss = 8 if crisp else 4
    w = size * ss
    rgb, mask = tile(size, ss, g, detail=not crisp)
    white, screen = mark(size, ss, g)

    if not crisp:
        # Soft drop shadow under the mark.
        k = size / 96.0
        sh = shift(white, int(round(k * ss * 0.8)))
        sh = sh.filter(ImageFilter.GaussianBlur(k * ss))
        rgb = Image.composite(Image.new("RGB", (w, w), SHADE), rgb,
                              scaled(ImageChops.multiply(sh, mask), 0.30))
    # Phone screen: the tile shows through, a touch darker for depth.
    rgb = Image.composite(rgb.point(lambda v: int(v * 0.84)), rgb, screen)
    rgb = Image.composite(Image.new("RGB", (w, w), WHITE), rgb, white)

    img = rgb.convert("RGBA")
    img.putalpha(mask)
    # BOX averages exact coverage, which keeps grid-snapped edges sharp.
    return img.resize((size, size), Image.BOX if crisp else Image.LANCZOS)


def clean(img):
    """Zero the colour of fully transparent pixels so output is tidy."""
    px = img.load()
    for y in range(img.size[1]):
        for x in range(img.size[0]):
            if px[x, y][3] == 0:
                px[x, y] = (0, 0, 0, 0)
    return img


# --------------------------------------------------------------------------
# ICO container. Every entry is a PNG: the same decoder handles all sizes,
# alpha comes through exactly with no AND mask to keep in step, and the file
# stays small.

def png_bytes(img):
    buf = io.BytesIO()
    img.save(buf, "PNG", optimize=True)
    return buf.getvalue()


def write_ico(path, images):
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for img in images:
        w, h = img.size
        data = png_bytes(img)
        # A width/height byte of 0 means 256; no palette, 1 plane, 32 bpp.
        entries.append(struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32,
                                   len(data), offset))
        blobs.append(data)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)))
        f.write(b"".join(entries))
        f.write(b"".join(blobs))


def main():
    out = os.path.join(ROOT, "res")
    os.makedirs(out, exist_ok=True)
    images = [clean(render(s)) for s in ICON_SIZES]
    write_ico(os.path.join(out, "solvaray.ico"), images)
    print("wrote res/solvaray.ico (%s px)"
          % ", ".join(str(s) for s in ICON_SIZES))
    return 0


if __name__ == "__main__":
    sys.exit(main())
