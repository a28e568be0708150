#!/usr/bin/env python3
"""Draws the program's bitmaps and writes them as 24-bit PNG files.

    make_images.py OUTPUT_DIR

writes OUTPUT_DIR/bitmap_<id>.png for every bitmap below. The pictures are drawn from numbers
only (no randomness, no input files), so every run gives the same pixels.

138  429 x 139  the progress frame: a bevelled gold frame on dark stone around an empty trough
135   32 x 32   the program's icon: a gold-rimmed stone tile with a blue arrow pointing down
              into a tray (bringing the game up to date)
139  409 x 123  the full progress bar, uncovered from the left over the trough of 138
"""

import math
import os
import sys

from PIL import Image, ImageDraw

ICON_SIZE = (32, 32)
FRAME_SIZE = (429, 139)
BAR_SIZE = (409, 123)
# Where the bar lies over the frame when the dialog is laid out: the trough is drawn there.
TROUGH_ORIGIN = (14, 9)

GOLD_LIGHT = (246, 222, 140)
GOLD = (201, 151, 58)
GOLD_DARK = (104, 70, 22)
STONE_TOP = (44, 52, 68)
STONE_BOTTOM = (18, 22, 32)
TROUGH = (10, 13, 20)


def lerp(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def vertical_gradient(size, top, bottom):
    width, height = size
    image = Image.new("RGB", size)
    draw = ImageDraw.Draw(image)
    for y in range(height):
        draw.line([(0, y), (width - 1, y)], fill=lerp(top, bottom, y / max(1, height - 1)))
    return image


def bevel(draw, box, light, dark, width):
    """A raised edge: light on the top and left, dark on the bottom and right."""
    x0, y0, x1, y1 = box
    for i in range(width):
        draw.line([(x0 + i, y1 - i), (x0 + i, y0 + i), (x1 - i, y0 + i)], fill=light)
        draw.line([(x0 + i + 1, y1 - i), (x1 - i, y1 - i), (x1 - i, y0 + i + 1)], fill=dark)


def gem(draw, centre, radius, colour):
    cx, cy = centre
    outline = [(cx, cy - radius - 2), (cx + radius + 2, cy), (cx, cy + radius + 2),
               (cx - radius - 2, cy)]
    draw.polygon(outline, fill=GOLD_DARK)
    body = [(cx, cy - radius), (cx + radius, cy), (cx, cy + radius), (cx - radius, cy)]
    draw.polygon(body, fill=colour)
    shine = lerp(colour, (255, 255, 255), 0.6)
    draw.polygon([(cx, cy - radius), (cx + radius // 2, cy - radius // 2), (cx, cy),
                  (cx - radius // 2, cy - radius // 2)], fill=shine)


def draw_frame():
    image = vertical_gradient(FRAME_SIZE, STONE_TOP, STONE_BOTTOM)
    draw = ImageDraw.Draw(image)
    width, height = FRAME_SIZE

    # Faint stone courses, so the plate does not look flat.
    for y in range(6, height, 12):
        draw.line([(4, y), (width - 5, y)], fill=lerp(STONE_TOP, STONE_BOTTOM, 0.35))
    for row, y in enumerate(range(6, height, 12)):
        for x in range(18 + (row % 2) * 24, width - 4, 48):
            draw.line([(x, y), (x, min(height - 5, y + 12))], fill=lerp(STONE_TOP, STONE_BOTTOM, 0.45))

    # The gold frame round the plate.
    bevel(draw, (0, 0, width - 1, height - 1), GOLD_LIGHT, GOLD_DARK, 2)
    draw.rectangle([2, 2, width - 3, height - 3], outline=GOLD)
    bevel(draw, (3, 3, width - 4, height - 4), GOLD_DARK, GOLD_LIGHT, 1)

    # The trough: sunk into the plate, with a ruler of tenths along its floor.
    tx, ty = TROUGH_ORIGIN
    bw, bh = BAR_SIZE
    box = (tx - 3, ty - 3, tx + bw + 2, ty + bh + 2)
    bevel(draw, box, GOLD_DARK, GOLD_LIGHT, 2)
    draw.rectangle([tx - 1, ty - 1, tx + bw, ty + bh], outline=(0, 0, 0))
    trough = vertical_gradient((bw, bh), (6, 8, 14), TROUGH)
    trough_draw = ImageDraw.Draw(trough)
    for y in range(0, bh, 3):
        trough_draw.line([(0, y), (bw - 1, y)], fill=(16, 20, 30))
    for tenth in range(1, 10):
        x = round(bw * tenth / 10)
        trough_draw.line([(x, bh - 10), (x, bh - 1)], fill=(70, 60, 40))
    image.paste(trough, (tx, ty))

    # Gems on the corners of the frame.
    for centre in [(4, 4), (width - 5, 4), (4, height - 5), (width - 5, height - 5)]:
        gem(draw, centre, 4, (190, 30, 40))
    return image


def draw_bar():
    width, height = BAR_SIZE
    image = Image.new("RGB", BAR_SIZE)
    pixels = image.load()
    left = (28, 96, 210)
    middle = (40, 190, 200)
    right = (250, 186, 60)
    for x in range(width):
        t = x / (width - 1)
        base = lerp(left, middle, t * 2) if t < 0.5 else lerp(middle, right, t * 2 - 1)
        for y in range(height):
            v = y / (height - 1)
            # A glassy tube: bright near the top, darker towards the floor.
            shade = 1.25 - 0.65 * v if v > 0.18 else 0.95 + 1.6 * v
            # Energy stripes running at 45 degrees.
            stripe = 1.0 + 0.10 * math.sin((x + y) * 2 * math.pi / 28)
            pixels[x, y] = tuple(min(255, round(c * shade * stripe)) for c in base)

    draw = ImageDraw.Draw(image)
    # The gloss band near the top.
    gloss = Image.new("RGB", (width, height // 5), (255, 255, 255))
    mask = Image.linear_gradient("L").resize((width, height // 5)).point(lambda p: 110 - p * 110 // 255)
    image.paste(gloss, (0, 6), mask)
    # Sparks placed by a fixed rule.
    for i in range(40):
        x = (i * 97 + 13) % width
        y = 20 + (i * 53) % (height - 40)
        r = 1 + i % 2
        draw.ellipse([x - r, y - r, x + r, y + r], fill=(255, 250, 220))
    bevel(draw, (0, 0, width - 1, height - 1), GOLD_LIGHT, GOLD_DARK, 2)
    return image


def draw_icon():
    image = vertical_gradient(ICON_SIZE, STONE_TOP, STONE_BOTTOM)
    draw = ImageDraw.Draw(image)
    width, height = ICON_SIZE
    bevel(draw, (0, 0, width - 1, height - 1), GOLD_LIGHT, GOLD_DARK, 2)
    # The tray the arrow points into.
    draw.line([(7, 21), (7, 25), (24, 25), (24, 21)], fill=GOLD_LIGHT, width=2)
    # The arrow: a shaft and a head, with a lighter left edge for depth.
    blue = (40, 150, 230)
    draw.rectangle([13, 5, 18, 13], fill=blue)
    draw.polygon([(9, 13), (22, 13), (15, 21), (16, 21)], fill=blue)
    draw.line([(13, 5), (13, 13)], fill=lerp(blue, (255, 255, 255), 0.5))
    draw.line([(9, 13), (15, 20)], fill=lerp(blue, (255, 255, 255), 0.5))
    return image


def main(argv):
    if len(argv) != 2:
        print("usage: make_images.py OUTPUT_DIR", file=sys.stderr)
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    for number, picture in ((135, draw_icon()), (138, draw_frame()), (139, draw_bar())):
        assert picture.mode == "RGB"
        picture.save(os.path.join(out, "bitmap_%d.png" % number), optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
