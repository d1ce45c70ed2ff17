"""The two small images: the knob's position dot and the round logo stamp."""

from PIL import Image

from canvas import Canvas
from lettering import dot_matrix

DOT_GREY = (112, 112, 112, 255)


def draw_knob_dot():
    """5 x 5: a black centre ringed by grey, transparent border."""
    image = Image.new("RGBA", (5, 5), (0, 0, 0, 0))
    for y in range(1, 4):
        for x in range(1, 4):
            image.putpixel((x, y), DOT_GREY)
    image.putpixel((2, 2), (0, 0, 0, 255))
    return image


def draw_logo(size, glyphs):
    """A light, translucent stamp: two rings around a dot-matrix Q, kept inside
    39 x 36 (the screen clips the rest of the 42 x 39 image)."""
    width, height = size
    canvas = Canvas(width, height, blend=False)
    cx, cy, r = 19.5, 18.0, 17.6
    ink = (255, 255, 255, 150)
    canvas.circle(cx, cy, r, outline=ink, width=1.4)
    canvas.circle(cx, cy, r - 3.2, outline=(255, 255, 255, 90), width=0.8)
    dot_matrix(canvas, glyphs, "Q", cx - 7.5, cy - 10.5, 3, 1.15, ink)
    return canvas.result()
