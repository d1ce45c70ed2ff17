"""The whole face at 1x: a graphite plate with the wordmark, the black model and
status wells, the browse button, the screen well, the periwinkle capture pad,
five light knobs with captions, scales and value wells, the bypass well and
the output fader slot. Every element sits at the skin's rectangles."""

import math
import random

from canvas import Canvas
from lettering import atlas_width, dot_matrix, stamp_atlas

KNOB_Y = 231
KNOB_RADIUS = 16
CAPTION_Y = 198
VALUE_WELL_Y = 258
VALUE_WELL_SIZE = (40, 15)

PLATE_TOP = (52, 55, 62, 255)
PLATE_BOTTOM = (30, 32, 37, 255)
WELL_BLACK = (6, 6, 8, 255)
WELL_RIM = (12, 13, 15, 255)
WELL_LIP = (78, 82, 91, 255)
SCREEN = (50, 61, 58, 255)
PAD_TOP = (148, 150, 255, 255)
PAD_BOTTOM = (112, 114, 234, 255)
KNOB_LIGHT = (247, 246, 241, 255)
KNOB_SHADE = (186, 185, 178, 255)
BYPASS = (248, 247, 243, 255)
CAPTION = (176, 181, 190, 255)
CAPTION_SHADOW = (14, 15, 17, 255)
SCALE_TICK = (112, 117, 127, 255)
METER_OFF = (22, 22, 30, 255)
RIB = (58, 62, 71, 255)
RIB_MAJOR = (96, 101, 112, 255)

KNOB_CAPTIONS = ["PITCH", "FORMANT", "INDEX", "PROTECT", "DRY/WET"]


def _well(canvas, rect, fill, radius=2):
    """A recessed area: dark rim around it, a light lip under its lower edge."""
    x, y, w, h = rect
    canvas.rect(x - 1, y - 1, w + 2, h + 2, WELL_RIM, radius + 1)
    canvas.rect(x, y + h + 1, w, 1, WELL_LIP)
    canvas.rect(x, y, w, h, fill, radius)


def _plate(canvas, width, height):
    canvas.vertical_gradient(0, 0, width, height, PLATE_TOP, PLATE_BOTTOM)
    canvas.rect(0, 0, width, 1, (88, 92, 101, 255))
    canvas.rect(0, height - 1, width, 1, (12, 13, 15, 255))
    for y in (46, 188):
        canvas.rect(12, y, width - 24, 1, (16, 17, 20, 255))
        canvas.rect(12, y + 1, width - 24, 1, (70, 74, 82, 255))
    for cx, cy in ((9, 9), (width - 9, 9), (9, height - 9), (width - 9, height - 9)):
        canvas.circle(cx, cy, 3.6, fill=(14, 15, 17, 255))
        canvas.circle(cx, cy, 3.0, fill=(120, 124, 132, 255))
        canvas.line([(cx - 2.2, cy + 1.2), (cx + 2.2, cy - 1.2)], (40, 42, 47, 255), 0.9)


def _browse_button(canvas, rect):
    x, y, w, h = rect
    canvas.rect(x - 1, y - 1, w + 2, h + 2, WELL_RIM, 4)
    canvas.vertical_gradient(x, y, w, h, (236, 235, 230, 255), (192, 191, 184, 255), 3)
    canvas.rect(x + 1, y, w - 2, 1, (255, 255, 255, 255))
    # A folder: back with its tab, front leaf slanted open.
    fx, fy = x + w / 2 - 10, y + h / 2 - 7
    canvas.polygon([(fx, fy + 1), (fx + 7, fy + 1), (fx + 9, fy + 3), (fx + 19, fy + 3),
                    (fx + 19, fy + 14), (fx, fy + 14)], (24, 25, 28, 255))
    canvas.polygon([(fx + 2.5, fy + 6), (fx + 21, fy + 6), (fx + 18, fy + 14), (fx, fy + 14)], (64, 66, 72, 255))


def _capture_pad(canvas, rect):
    x, y, w, h = rect
    canvas.rect(x - 1, y, w + 2, h + 2, (10, 10, 24, 255), 7)
    canvas.rect(x - 1, y - 1, w + 2, h + 1, (40, 40, 90, 255), 7)
    canvas.vertical_gradient(x, y, w, h, PAD_TOP, PAD_BOTTOM, 6)
    canvas.rect(x + 5, y + 1, w - 10, 1, (190, 191, 255, 255))


def _knob(canvas, cx, cy):
    for step in range(11):
        angle = math.radians(-135 + 27 * step)
        major = step in (0, 5, 10)
        inner, outer = 19.5, 22.5 if major else 21.5
        canvas.line([(cx + inner * math.sin(angle), cy - inner * math.cos(angle)),
                     (cx + outer * math.sin(angle), cy - outer * math.cos(angle))],
                    CAPTION if major else SCALE_TICK, 1.0)
    canvas.circle(cx + 0.6, cy + 1.6, KNOB_RADIUS + 1.2, fill=(8, 9, 10, 170))
    canvas.circle(cx, cy, KNOB_RADIUS + 1, fill=(16, 17, 19, 255))
    canvas.radial_disc(cx, cy, KNOB_RADIUS, KNOB_LIGHT, KNOB_SHADE)
    canvas.circle(cx, cy, 13.2, outline=(214, 213, 206, 255), width=0.5)


def _fader(canvas, slot, value_text):
    x, y, w, _ = slot
    bottom = value_text[1] + value_text[3]
    _well(canvas, (x, y, w, bottom - y), WELL_BLACK)
    for i in range(17):
        bar_y = 284 - 4 * i
        canvas.rect(485, bar_y, 26, 2, METER_OFF)
        major = i % 4 == 0
        colour = RIB_MAJOR if major else RIB
        canvas.rect(x + 2 if major else x + 3, bar_y, 3 if major else 2, 2, colour)
        canvas.rect(x + w - 5, bar_y, 3 if major else 2, 2, colour)
    canvas.rect(x + 2, 289, w - 4, 1, (30, 32, 37, 255))


def _captions(image, atlas, columns, knob_x, slot):
    def caption(text, centre):
        left = centre - atlas_width(text, columns) // 2
        stamp_atlas(image, atlas, columns, text, left, CAPTION_Y + 1, CAPTION_SHADOW)
        stamp_atlas(image, atlas, columns, text, left, CAPTION_Y, CAPTION)

    for text, cx in zip(KNOB_CAPTIONS, knob_x):
        caption(text, cx)
    caption("OUTPUT", slot[0] + slot[2] // 2)


def _grain(image):
    """A faint, fixed grain over the plate only (never inside wells or pads)."""
    rng = random.Random(808)
    px = image.load()
    for y in range(image.height):
        for x in range(image.width):
            r, g, b, a = px[x, y]
            if 4 <= b - r <= 12 and 26 <= r <= 60:
                d = rng.choice((-2, -1, 0, 0, 1, 2))
                px[x, y] = (r + d, g + d, b + d, a)


def draw_face(size, rects, knob_x, glyphs, atlas, columns):
    width, height = size
    canvas = Canvas(width, height)
    _plate(canvas, width, height)

    dot_matrix(canvas, glyphs, "QUENDA", 24, 14, 4, 1.7, (226, 227, 255, 255), (44, 47, 54, 255))

    _well(canvas, rects["lcd"], WELL_BLACK)
    _browse_button(canvas, rects["browse"])
    _well(canvas, rects["screen"], SCREEN, 3)
    _capture_pad(canvas, rects["capture"])
    for cx in knob_x:
        _knob(canvas, cx, KNOB_Y)
        _well(canvas, (cx + 1 - VALUE_WELL_SIZE[0] // 2, VALUE_WELL_Y) + VALUE_WELL_SIZE, WELL_BLACK)
    _well(canvas, rects["bypass"], BYPASS)
    _well(canvas, rects["status"], WELL_BLACK)
    _fader(canvas, rects["faderSlot"], rects["faderText"])

    image = canvas.result()
    _grain(image)
    _captions(image, atlas, columns, knob_x, rects["faderSlot"])
    return image
