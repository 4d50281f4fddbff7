#!/usr/bin/env python3
"""Draws the Solvaray logo and writes res/logo.png.

The logo is 420 x 101 px, RGBA on a transparent background: the mark from
make_icon.py at full height on the left, then the word "Solvaray" in light
text, its capitals centred on the mark. The About window shows it on a dark
#0B0E1A background at 320 px wide (480 px at 150% DPI), so the text is light
and the image is drawn a little larger than it is shown.

The wordmark is set in Inter SemiBold (Inter-SemiBold.otf from Debian's
fonts-inter package), looked up by file name in the system font folders.
Glyphs are placed by this script with Pillow's basic layout, so the result
does not depend on whether Pillow was built with libraqm.

Needs Pillow (Debian: python3-pil) and fonts-inter. Run by hand from
anywhere, with the Python that has Pillow:

    python3 tools/icon/make_logo.py [--preview DIR]

--preview also writes the logo composited onto #0B0E1A at 320 and 480 px
wide into DIR, to look at. Output is deterministic: same Pillow, FreeType and
font versions, same bytes.
"""

import os
import sys

from PIL import Image, ImageDraw, ImageFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_icon  # noqa: E402

WIDTH, HEIGHT = 420, 101
WINDOW_BG = (0x0B, 0x0E, 0x1A)
PREVIEW_WIDTHS = (320, 480)

TEXT = "Solvaray"
TEXT_COLOUR = (0xEE, 0xF1, 0xFB)
FONT_FILE = "Inter-SemiBold.otf"
# The basic layout skips the font's kerning; slightly open tracking hides the
# uneven pairs and reads better once the logo is scaled down.
TRACKING = 0.015   # em
GAP = 22           # px between the mark and the text
RIGHT = 2          # px kept clear at the right so edges never touch the border

SS = 4             # supersampling for the text
FONT_PX = 400      # glyphs are drawn large, then scaled to fit exactly


def text_mask(left, width):
    """'L' coverage of the whole logo at SS times its size: the word spans
    `width` px from `left`, its capitals' middle on the logo's middle."""
    try:
        font = ImageFont.truetype(FONT_FILE, FONT_PX,
                                  layout_engine=ImageFont.Layout.BASIC)
    except OSError:
        sys.exit("%s not found; install fonts-inter" % FONT_FILE)
    ascent, descent = font.getmetrics()
    pad = FONT_PX // 4
    big = Image.new("L", (FONT_PX * (len(TEXT) + 1), ascent + descent + 2 * pad))
    d = ImageDraw.Draw(big)
    x, base = pad, pad + ascent
    for ch in TEXT:
        d.text((x, base), ch, font=font, fill=255, anchor="ls")
        x += font.getlength(ch) + TRACKING * FONT_PX
    box = big.getbbox()
    word = big.crop(box)

    # 'H' because round letters overshoot the capital height.
    cap_top = base + font.getbbox("H", anchor="ls")[1]
    cap_mid = (cap_top + base) / 2.0 - box[1]

    k = width * SS / float(word.width)
    word = word.resize((width * SS, int(round(word.height * k))),
                       Image.LANCZOS)
    out = Image.new("L", (WIDTH * SS, HEIGHT * SS), 0)
    out.paste(word, (left * SS, int(round(HEIGHT * SS / 2.0 - cap_mid * k))))
    return out


def render():
    logo = Image.new("RGBA", (WIDTH, HEIGHT), (0, 0, 0, 0))
    logo.alpha_composite(make_icon.render(HEIGHT), (0, 0))

    left = HEIGHT + GAP
    mask = text_mask(left, WIDTH - left - RIGHT)
    words = Image.new("RGBA", (WIDTH, HEIGHT), TEXT_COLOUR + (255,))
    words.putalpha(mask.resize((WIDTH, HEIGHT), Image.BOX))
    logo.alpha_composite(words)
    return make_icon.clean(logo)


def preview(logo, folder):
    os.makedirs(folder, exist_ok=True)
    for w in PREVIEW_WIDTHS:
        h = int(round(HEIGHT * w / float(WIDTH)))
        bg = Image.new("RGBA", (w + 48, h + 48), WINDOW_BG + (255,))
        bg.alpha_composite(logo.resize((w, h), Image.LANCZOS), (24, 24))
        path = os.path.join(folder, "logo-preview-%d.png" % w)
        bg.convert("RGB").save(path)
        print("wrote", path)


def main(argv):
    logo = render()
    out = os.path.join(make_icon.ROOT, "res", "logo.png")
    logo.save(out, "PNG", optimize=True)
    print("wrote res/logo.png (%d x %d)" % logo.size)
    if len(argv) == 2 and argv[0] == "--preview":
        preview(logo, argv[1])
    elif argv:
        print("usage: make_logo.py [--preview DIR]", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
