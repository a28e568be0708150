#!/usr/bin/env python3
"""Draws the program's bitmaps and its icon and writes them as PNG files.

    make_images.py OUTPUT_DIR

writes OUTPUT_DIR/bitmap_<id>.png for every picture below. The pictures are drawn from numbers
only (no randomness, no input files, no fonts), so every run gives the same pixels.

135   64 x 64   the program's icon: a gold-rimmed emblem with an upward arrow; the corners are
                fully transparent (alpha 0 or 255 only, which the loader turns into a mask)
138  429 x 139  the progress frame: a bevelled gold frame on dark stone around an empty trough
139  409 x 123  the full progress bar, uncovered from the left over the trough of 138
158   32 x 32   the wizard's list icon, a palette image; its background is the list's mask
                colour red 0, green 128, blue 128, so nothing else may use that colour
160  300 x 250  the picture of wizard step 3: the gate to the game world
161  300 x 250  the picture of wizard step 1: a rack of update servers
162  300 x 250  the picture of wizard step 2: a map of the server regions
"""

import math
import os
import sys

from PIL import Image, ImageDraw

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
    # The empty trough is the bar's own tube, unlit: a dim, cold shadow of the full bar.
    unlit = draw_bar().convert("L").point(lambda p: p * 30 // 255)
    trough = Image.merge("RGB", (unlit.point(lambda p: p // 2), unlit.point(lambda p: p * 3 // 4), unlit))
    trough = Image.blend(trough, vertical_gradient((bw, bh), (6, 8, 14), TROUGH), 0.4)
    trough_draw = ImageDraw.Draw(trough)
    for y in range(0, bh, 3):
        trough_draw.line([(0, y), (bw - 1, y)], fill=(12, 15, 24))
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


# --- The wizard's pictures ----------------------------------------------------------------------

STEP_SIZE = (300, 250)
LIST_ICON_SIZE = (32, 32)
ICON_SIZE = (64, 64)
# The list's mask colour: shown as transparent, so it is the icon's background and nothing else.
LIST_MASK = (0, 128, 128)


def arc_points(centre, radius, start, end, steps=24):
    """Points along a circle from angle `start` to `end` (degrees, 0 to the right, 90 down)."""
    cx, cy = centre
    rx, ry = radius if isinstance(radius, tuple) else (radius, radius)
    return [(cx + rx * math.cos(math.radians(start + (end - start) * i / steps)),
             cy + ry * math.sin(math.radians(start + (end - start) * i / steps)))
            for i in range(steps + 1)]


# The step numbers as pen strokes in a unit box (x to the right, y down): no font is needed.
DIGIT_STROKES = {
    1: [[(0.30, 0.22), (0.55, 0.02), (0.55, 0.98)], [(0.30, 0.98), (0.80, 0.98)]],
    2: [arc_points((0.5, 0.30), 0.28, 195, 400) + [(0.20, 0.98), (0.84, 0.98)]],
    3: [arc_points((0.5, 0.27), 0.24, 200, 450) + arc_points((0.5, 0.73), 0.26, 270, 520)],
}


def stroke(draw, points, fill, width):
    draw.line(points, fill=fill, width=width, joint="curve")
    r = width / 2
    for x, y in (points[0], points[-1]):
        draw.ellipse([x - r, y - r, x + r, y + r], fill=fill)


def draw_digit(draw, digit, box, width):
    x0, y0, x1, y1 = box
    for outline, colour, extra in ((True, (40, 24, 6), 4), (False, GOLD_LIGHT, 0)):
        for line in DIGIT_STROKES[digit]:
            points = [(x0 + (x1 - x0) * u, y0 + (y1 - y0) * v) for u, v in line]
            stroke(draw, points, colour, width + extra)


def step_medallion(draw, centre, digit):
    """A gold coin in the top-left corner carrying the step number."""
    cx, cy = centre
    for radius, colour in ((27, GOLD_DARK), (25, GOLD), (22, GOLD_LIGHT), (20, GOLD_DARK)):
        draw.ellipse([cx - radius, cy - radius, cx + radius, cy + radius], fill=colour)
    for i in range(19, 0, -1):
        shade = lerp((120, 24, 30), (50, 8, 14), i / 19)
        draw.ellipse([cx - i, cy - i, cx + i, cy + i], fill=shade)
    draw_digit(draw, digit, (cx - 9, cy - 13, cx + 9, cy + 13), 4)


def step_plate(top, bottom):
    """The common plate of a step picture: a backdrop inside the gold frame of the progress
    bitmaps, with gems on its corners."""
    image = vertical_gradient(STEP_SIZE, top, bottom)
    return image, ImageDraw.Draw(image)


def finish_plate(image, draw, digit):
    width, height = STEP_SIZE
    bevel(draw, (0, 0, width - 1, height - 1), GOLD_LIGHT, GOLD_DARK, 2)
    draw.rectangle([2, 2, width - 3, height - 3], outline=GOLD)
    bevel(draw, (3, 3, width - 4, height - 4), GOLD_DARK, GOLD_LIGHT, 1)
    for centre in [(4, 4), (width - 5, 4), (4, height - 5), (width - 5, height - 5)]:
        gem(draw, centre, 4, (190, 30, 40))
    step_medallion(draw, (38, 38), digit)
    assert image.size == STEP_SIZE and image.mode == "RGB"
    return image


def stars(draw, count, area, seed):
    x0, y0, x1, y1 = area
    for i in range(count):
        x = x0 + (i * 73 + seed * 31) % (x1 - x0)
        y = y0 + (i * 41 + seed * 17) % (y1 - y0)
        bright = 150 + (i * 29) % 100
        draw.point((x, y), fill=(bright, bright, min(255, bright + 30)))


def draw_server_rack():
    """Step 1: a rack of update servers under a night sky, sending their signal."""
    image, draw = step_plate((20, 28, 52), (8, 10, 18))
    stars(draw, 60, (8, 8, 292, 120), 1)
    width, height = STEP_SIZE

    # The floor the rack stands on.
    draw.polygon([(6, 212), (294, 212), (294, 244), (6, 244)], fill=(26, 24, 30))
    for x in range(6, 294, 24):
        draw.line([(x, 212), (x - 14, 244)], fill=(40, 36, 44))
    draw.line([(6, 212), (294, 212)], fill=(70, 60, 50))

    # The signal rising from the top of the rack.
    for i, radius in enumerate((26, 42, 58)):
        colour = lerp((120, 230, 255), (30, 80, 140), i / 3)
        draw.arc([150 - radius, 58 - radius, 150 + radius, 58 + radius], 215, 325, fill=colour,
                 width=4)
    draw.ellipse([144, 52, 156, 64], fill=(200, 245, 255))
    draw.line([(150, 64), (150, 78)], fill=(150, 160, 170), width=3)

    # The cabinet: a steel case with its side in shadow.
    left, top, right, bottom = 96, 78, 204, 216
    draw.polygon([(right, top), (right + 18, top - 10), (right + 18, bottom - 10), (right, bottom)],
                 fill=(34, 38, 48))
    draw.polygon([(left, top), (left + 18, top - 10), (right + 18, top - 10), (right, top)],
                 fill=(78, 86, 102))
    draw.rectangle([left, top, right, bottom], fill=(52, 58, 72))
    bevel(draw, (left, top, right, bottom), (110, 120, 140), (22, 24, 30), 2)

    # Its units: vents, a drive bay and lamps; the lamps' colours follow a fixed rule.
    lamp_colours = [(60, 230, 90), (250, 190, 40), (60, 230, 90), (80, 170, 255)]
    for unit in range(7):
        y = top + 8 + unit * 18
        draw.rectangle([left + 6, y, right - 6, y + 14], fill=(24, 28, 36))
        bevel(draw, (left + 6, y, right - 6, y + 14), (84, 92, 108), (12, 14, 18), 1)
        for v in range(5):
            x = left + 12 + v * 6
            draw.line([(x, y + 3), (x, y + 11)], fill=(70, 78, 92))
        draw.rectangle([left + 46, y + 4, left + 76, y + 10], fill=(14, 16, 22))
        draw.line([(left + 47, y + 7), (left + 75, y + 7)], fill=(46, 52, 64))
        for lamp in range(3):
            colour = lamp_colours[(unit + lamp * 2) % len(lamp_colours)]
            x = right - 30 + lamp * 8
            draw.ellipse([x - 2, y + 5, x + 2, y + 9], fill=colour)
    # Its plinth.
    draw.rectangle([left - 4, bottom, right + 4, bottom + 6], fill=(30, 32, 40))
    bevel(draw, (left - 4, bottom, right + 4, bottom + 6), (90, 96, 110), (14, 16, 20), 1)

    # Cables down to the floor on both sides.
    for i, colour in enumerate(((200, 60, 60), (60, 120, 220), (230, 200, 60))):
        x = left - 10 - i * 6
        draw.line([(left, 100 + i * 30), (x, 110 + i * 30), (x, 212)], fill=colour, width=2)
    return finish_plate(image, draw, 1)


def draw_region_map():
    """Step 2: an old map of the realm, its regions bounded by dashed borders."""
    image, draw = step_plate((40, 30, 22), (16, 12, 10))
    width, height = STEP_SIZE

    # The parchment, its edges slightly ragged.
    sheet = [(24, 20), (80, 16), (160, 22), (240, 14), (280, 24), (286, 110), (280, 200),
             (284, 232), (200, 238), (110, 232), (30, 236), (18, 160), (24, 80)]
    draw.polygon(sheet, fill=(214, 190, 140))
    inner = Image.new("RGB", STEP_SIZE)
    inner_draw = ImageDraw.Draw(inner)
    for y in range(height):
        inner_draw.line([(0, y), (width - 1, y)], fill=lerp((232, 210, 160), (196, 166, 112),
                                                             y / (height - 1)))
    mask = Image.new("L", STEP_SIZE, 0)
    ImageDraw.Draw(mask).polygon(sheet, fill=255)
    image.paste(inner, (0, 0), mask)
    draw.line(sheet + [sheet[0]], fill=(120, 90, 50), width=2)

    # The sea: blue shading along the left and bottom of the land.
    land = [(84, 54), (130, 40), (190, 48), (236, 40), (262, 72), (254, 120), (266, 168),
            (236, 210), (180, 214), (150, 196), (108, 210), (70, 190), (60, 146), (76, 108)]
    for grow, colour in ((10, (150, 180, 190)), (5, (176, 198, 196))):
        cx, cy = 162, 128
        ring = [(cx + (x - cx) * (1 + grow / 100), cy + (y - cy) * (1 + grow / 100))
                for x, y in land]
        draw.polygon(ring, fill=colour)

    # The regions, each its own colour, cut from the land by straight borders.
    regions = [
        ([(84, 54), (130, 40), (160, 44), (150, 112), (76, 108)], (150, 176, 96)),
        ([(160, 44), (190, 48), (236, 40), (262, 72), (254, 120), (150, 112)], (196, 170, 96)),
        ([(76, 108), (150, 112), (140, 160), (70, 190), (60, 146)], (170, 150, 110)),
        ([(150, 112), (254, 120), (266, 168), (236, 210), (180, 214), (140, 160)], (130, 160, 120)),
        ([(140, 160), (180, 214), (150, 196), (108, 210), (70, 190)], (186, 130, 90)),
    ]
    for outline, colour in regions:
        draw.polygon(outline, fill=colour)
    for outline, _ in regions:
        for a, b in zip(outline, outline[1:] + outline[:1]):
            length = math.dist(a, b)
            for k in range(0, int(length), 8):
                t0, t1 = k / length, min(1.0, (k + 4) / length)
                draw.line([lerp(a, b, t0), lerp(a, b, t1)], fill=(90, 50, 30), width=2)
    draw.line(land + land[:1], fill=(70, 50, 30), width=2)

    # Mountains, forests and the towns that mark the regions.
    for x, y in ((108, 70), (122, 78), (204, 62), (218, 72)):
        draw.polygon([(x - 8, y + 8), (x, y - 6), (x + 8, y + 8)], fill=(110, 96, 80),
                     outline=(60, 46, 30))
        draw.polygon([(x - 2, y - 3), (x, y - 6), (x + 2, y - 3)], fill=(245, 245, 240))
    for x, y in ((96, 150), (104, 160), (200, 150), (212, 160), (190, 176)):
        draw.ellipse([x - 5, y - 5, x + 5, y + 5], fill=(60, 110, 50), outline=(30, 60, 26))
    for x, y in ((112, 90), (206, 92), (104, 134), (206, 186), (128, 186)):
        draw.polygon([(x, y - 10), (x + 6, y - 2), (x, y + 6), (x - 6, y - 2)], fill=(200, 30, 40),
                     outline=(90, 10, 16))
        draw.ellipse([x - 2, y - 4, x + 2, y], fill=(255, 230, 200))

    # A compass rose in the sea.
    cx, cy = 258, 206
    draw.ellipse([cx - 14, cy - 14, cx + 14, cy + 14], outline=(90, 60, 30), width=2)
    draw.polygon([(cx, cy - 18), (cx + 4, cy), (cx, cy + 18), (cx - 4, cy)], fill=(90, 60, 30))
    draw.polygon([(cx - 18, cy), (cx, cy - 4), (cx + 18, cy), (cx, cy + 4)], fill=(150, 110, 60))
    draw.polygon([(cx, cy - 18), (cx + 4, cy), (cx - 4, cy)], fill=(190, 30, 40))
    return finish_plate(image, draw, 2)


def draw_world_gate():
    """Step 3: a stone gate with the game world glowing through it, torches on either side."""
    image, draw = step_plate((34, 18, 48), (10, 8, 16))
    stars(draw, 50, (8, 8, 292, 110), 3)
    width, height = STEP_SIZE

    # The ground and the steps up to the gate.
    draw.rectangle([6, 206, 293, 243], fill=(30, 26, 30))
    for i in range(3):
        draw.rectangle([90 - i * 12, 206 + i * 12, 210 + i * 12, 217 + i * 12],
                       fill=lerp((110, 104, 100), (70, 66, 64), i / 2))
        draw.line([(90 - i * 12, 206 + i * 12), (210 + i * 12, 206 + i * 12)], fill=(150, 144, 136))

    # The portal: light swirling from the centre of the arch.
    cx, cy = 150, 140
    portal = Image.new("RGB", STEP_SIZE)
    pixels = portal.load()
    for y in range(60, 206):
        for x in range(100, 201):
            dx, dy = (x - cx) / 50, (y - cy) / 80
            r = math.hypot(dx, dy)
            swirl = 0.5 + 0.5 * math.sin(8 * math.atan2(dy, dx) + 10 * r)
            t = min(1.0, r)
            base = lerp((230, 250, 255), (70, 40, 170), t)
            pixels[x, y] = tuple(min(255, round(c * (0.8 + 0.3 * swirl))) for c in base)
    arch = Image.new("L", STEP_SIZE, 0)
    arch_draw = ImageDraw.Draw(arch)
    arch_draw.rectangle([106, 120, 194, 206], fill=255)
    arch_draw.ellipse([106, 76, 194, 164], fill=255)
    image.paste(portal, (0, 0), arch)

    # The arch of dressed stone blocks round the portal.
    stone_light, stone_dark = (150, 140, 128), (62, 56, 52)
    for x0 in (82, 194):
        draw.rectangle([x0, 110, x0 + 24, 206], fill=(112, 104, 96))
        for y in range(110, 206, 16):
            draw.rectangle([x0, y, x0 + 24, y + 15], outline=stone_dark)
            draw.line([(x0 + 1, y + 1), (x0 + 23, y + 1)], fill=stone_light)
    for i in range(11):
        a0 = 180 + i * 180 / 11
        a1 = 180 + (i + 1) * 180 / 11
        outer = arc_points((150, 120), 68, a0, a1, 4)
        inner_arc = arc_points((150, 120), 44, a1, a0, 4)
        fill = (122, 114, 104) if i != 5 else (201, 151, 58)
        draw.polygon(outer + inner_arc, fill=fill, outline=stone_dark)
    # The keystone's gem.
    gem(draw, (150, 62), 6, (40, 170, 220))

    # Torches on the pillars.
    for x in (70, 230):
        draw.rectangle([x - 3, 120, x + 3, 150], fill=(90, 60, 30))
        draw.polygon([(x - 7, 120), (x + 7, 120), (x + 4, 126), (x - 4, 126)], fill=(60, 40, 20))
        draw.polygon([(x - 7, 118), (x, 92), (x + 7, 118)], fill=(240, 120, 30))
        draw.polygon([(x - 4, 118), (x, 102), (x + 4, 118)], fill=(255, 220, 90))
    return finish_plate(image, draw, 3)


def draw_list_icon():
    """The list's item picture: a small world orb in a gold ring, on the mask colour.

    Drawn without smoothing and with few shades, so that every pixel is either exactly the mask
    colour or clearly part of the picture, and the whole fits a 256-colour palette."""
    image = Image.new("RGB", LIST_ICON_SIZE, LIST_MASK)
    pixels = image.load()
    cx, cy, radius = 15.5, 15.5, 13.0
    for y in range(32):
        for x in range(32):
            d = math.hypot(x - cx, y - cy)
            if d > radius + 2.0:
                continue
            if d > radius:
                pixels[x, y] = GOLD if d < radius + 1.2 else GOLD_DARK
                continue
            # Light from the top left, in eight steps.
            nx, ny = (x - cx) / radius, (y - cy) / radius
            light = max(0.0, min(1.0, 0.65 - 0.45 * nx - 0.45 * ny))
            level = round(light * 7) / 7
            # Continents from a fixed pattern of waves.
            is_land = math.sin(x * 0.55) + math.cos(y * 0.6 + x * 0.2) > 0.7
            dark, bright = ((30, 90, 30), (120, 210, 90)) if is_land else ((10, 40, 120),
                                                                           (90, 170, 250))
            pixels[x, y] = lerp(dark, bright, level)
    # The highlight.
    draw = ImageDraw.Draw(image)
    draw.ellipse([8, 7, 12, 10], fill=(235, 245, 255))
    return to_palette(image)


def to_palette(image):
    """The same pixels as a 256-colour palette image: exact, so the mask colour stays exact."""
    colours = sorted({colour for _, colour in image.getcolors(maxcolors=256) or []})
    assert colours, "more than 256 colours"
    index = {colour: i for i, colour in enumerate(colours)}
    paletted = Image.new("P", image.size)
    # The unused entries are black: the palette has its full 256 entries.
    palette = [c for colour in colours for c in colour]
    paletted.putpalette(palette + [0] * (768 - len(palette)))
    paletted.putdata([index[colour] for colour in image.getdata()])
    return paletted


def draw_program_icon():
    """The icon: a round gold emblem, a blue gem face and an arrow pointing up (an update).

    Its outside is fully transparent and its inside fully opaque: the program loads pictures
    without their alpha channel, and only such an image keeps its outline (as a mask)."""
    size = ICON_SIZE[0]
    image = Image.new("RGBA", ICON_SIZE, (0, 0, 0, 0))
    pixels = image.load()
    c = (size - 1) / 2
    outer = size / 2 - 1
    for y in range(size):
        for x in range(size):
            d = math.hypot(x - c, y - c)
            if d > outer:
                continue
            if d > outer - 5:
                # The rim: gold, lit from the top left.
                t = 0.5 + 0.5 * ((c - x) + (c - y)) / (2 * outer)
                colour = lerp(GOLD_DARK, GOLD_LIGHT, t)
            elif d > outer - 7:
                colour = GOLD_DARK
            else:
                t = d / (outer - 7)
                colour = lerp((90, 190, 255), (12, 40, 120), t)
            pixels[x, y] = colour + (255,)
    draw = ImageDraw.Draw(image)
    # The arrow, with a dark edge so it reads on the gem.
    arrow = [(32, 12), (50, 32), (39, 32), (39, 50), (25, 50), (25, 32), (14, 32)]
    draw.polygon(arrow, fill=(40, 24, 6, 255))
    inner = [(32, 16), (45, 30), (36, 30), (36, 47), (28, 47), (28, 30), (19, 30)]
    draw.polygon(inner, fill=GOLD_LIGHT + (255,))
    draw.polygon([(32, 16), (45, 30), (36, 30), (36, 47), (32, 47)], fill=GOLD + (255,))
    return image


def main(argv):
    if len(argv) != 2:
        print("usage: make_images.py OUTPUT_DIR", file=sys.stderr)
        return 2
    out = argv[1]
    os.makedirs(out, exist_ok=True)
    pictures = ((135, draw_program_icon()), (138, draw_frame()), (139, draw_bar()),
                (158, draw_list_icon()), (160, draw_world_gate()), (161, draw_server_rack()),
                (162, draw_region_map()))
    for number, picture in pictures:
        assert picture.mode in ("RGB", "RGBA", "P")
        picture.save(os.path.join(out, "bitmap_%d.png" % number), optimize=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
