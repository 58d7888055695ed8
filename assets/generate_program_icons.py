#!/usr/bin/env python3
"""Draws the programs' icons and writes them as .ico files:

  assets/icons/Gyrelot.ico   the game: the prize wheel in its eight sector colours
  assets/icons/update.ico    the updater: the same wheel with a green arrow pointing down
  assets/icons/installer-side.bmp
                             the installer's welcome and finish pages' side picture
                             (164 x 314): the wheel on the game's green felt

Each icon holds 16, 32, 48 and 256 pixel images, each drawn at its own size (four
times larger, then reduced) so the small ones stay sharp. The small images are 32-bit
DIBs with an AND mask, which every Windows and Wine reads; the 256 pixel one is PNG,
as Windows expects at that size. The output is the same bytes on every run; the .ico
files are kept in the repository so the build needs no Python. Needs Debian's
python3-pil; run with /usr/bin/python3."""
import argparse
import io
import math
import os
import struct

from PIL import Image, ImageDraw

from generate_gyrelot_assets import SECTOR_COLOURS

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "icons")
SIZES = (16, 32, 48, 256)
SUPERSAMPLE = 4

GOLD = (238, 192, 84, 255)
GOLD_DARK = (122, 82, 22, 255)
HUB = (255, 238, 170, 255)
ARROW = (40, 170, 70, 255)
ARROW_RIM = (255, 255, 255, 255)


def wheel(size):
    """The wheel at `size` pixels: a gold rim, the eight sectors and a hub."""
    big = size * SUPERSAMPLE
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    # Small icons get a relatively thicker rim so it still reads as a wheel.
    margin = big * 0.02
    rim = big * (0.09 if size <= 16 else 0.06)
    d.ellipse([margin, margin, big - margin, big - margin], fill=GOLD_DARK)
    d.ellipse([margin + rim * 0.3, margin + rim * 0.3, big - margin - rim * 0.3, big - margin - rim * 0.3], fill=GOLD)
    inner = margin + rim
    box = [inner, inner, big - inner, big - inner]
    # Sector s is centred 45*(s-1) degrees clockwise from 12 o'clock, as on the game's
    # wheel; PIL's angles run clockwise from 3 o'clock.
    for s, colour in enumerate(SECTOR_COLOURS):
        mid = 45 * s - 90
        d.pieslice(box, mid - 22.5, mid + 22.5, fill=colour + (255,))
    if size >= 32:
        c = big / 2
        r = (big - 2 * inner) / 2
        for s in range(8):
            a = math.radians(45 * s + 22.5 - 90)
            d.line([(c, c), (c + r * math.cos(a), c + r * math.sin(a))], fill=GOLD, width=max(1, big // 64))
    hub = big * (0.12 if size <= 16 else 0.09)
    d.ellipse([big / 2 - hub, big / 2 - hub, big / 2 + hub, big / 2 + hub], fill=HUB, outline=GOLD_DARK,
              width=max(1, big // 96))
    return img


def arrow(img):
    """A green downward arrow over the wheel's lower right: "fetch the new version"."""
    big = img.size[0]
    d = ImageDraw.Draw(img)
    cx, top, bottom = big * 0.70, big * 0.36, big * 0.98
    shaft = big * 0.10
    head = big * 0.27
    neck = big * 0.66
    points = [
        (cx - shaft, top), (cx + shaft, top), (cx + shaft, neck), (cx + head, neck),
        (cx, bottom), (cx - head, neck), (cx - shaft, neck),
    ]
    d.polygon(points, fill=ARROW, outline=ARROW_RIM, width=max(2, big // 40))
    return img


def reduce(img, size):
    return img.resize((size, size), Image.LANCZOS)


def dib_entry(img):
    """An icon image as Windows stores it: a BITMAPINFOHEADER of double height, the
    32-bit BGRA rows bottom-up, then the 1-bit AND mask (set where fully transparent)."""
    w, h = img.size
    px = img.load()
    xor = bytearray()
    for y in range(h - 1, -1, -1):
        for x in range(w):
            r, g, b, a = px[x, y]
            xor += bytes((b, g, r, a))
    mask_row = ((w + 31) // 32) * 4
    mask = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(mask_row)
        for x in range(w):
            if px[x, y][3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + bytes(xor) + bytes(mask)


def png_entry(img):
    out = io.BytesIO()
    img.save(out, format="PNG", optimize=False)
    return out.getvalue()


def write_ico(path, images):
    """ICONDIR, one ICONDIRENTRY per image, then the images."""
    entries = [dib_entry(img) if img.size[0] < 256 else png_entry(img) for img in images]
    offset = 6 + 16 * len(images)
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    for img, data in zip(images, entries):
        w = img.size[0]
        out += struct.pack("<BBBBHHII", w % 256, w % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in entries:
        out += data
    with open(path, "wb") as f:
        f.write(out)


FELT_TOP = (18, 92, 52)
FELT_BOTTOM = (6, 46, 26)


def side_picture():
    """The installer's side picture: a felt gradient with a gold line at its edge and
    the wheel in its upper part, as a 24-bit image (the installer takes a BMP)."""
    w, h = 164, 314
    img = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(img)
    for y in range(h):
        t = y / (h - 1)
        d.line([(0, y), (w, y)], fill=tuple(round(a + (b - a) * t) for a, b in zip(FELT_TOP, FELT_BOTTOM)))
    d.line([(w - 2, 0), (w - 2, h)], fill=GOLD[:3], width=2)
    size = 124
    disc = reduce(wheel(size), size)
    img.paste(disc, ((w - size) // 2, 40), disc)
    return img


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=OUT, help="folder to write the .ico files to (default: %(default)s)")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    game = [reduce(wheel(s), s) for s in SIZES]
    updater = [reduce(arrow(wheel(s)), s) for s in SIZES]
    for name, images in (("Gyrelot.ico", game), ("update.ico", updater)):
        path = os.path.join(args.out, name)
        write_ico(path, images)
        print(f"wrote {path} ({os.path.getsize(path)} bytes)")
    path = os.path.join(args.out, "installer-side.bmp")
    side_picture().save(path, format="BMP")
    print(f"wrote {path} ({os.path.getsize(path)} bytes)")


if __name__ == "__main__":
    main()
