"""The two small images: the knob's position dot and the round logo stamp."""

from PIL import Image

from canvas import Canvas

DOT_GREY = (112, 112, 112, 255)


def draw_knob_dot():
    """5 x 5: a black centre ringed by grey, transparent border."""
    image = Image.new("RGBA", (5, 5), (0, 0, 0, 0))
    for y in range(1, 4):
        for x in range(1, 4):
            image.putpixel((x, y), DOT_GREY)
    image.putpixel((2, 2), (0, 0, 0, 255))
    return image


VOICE_BARS = (4, 8, 12, 18, 12, 8, 4)


def draw_logo(size):
    """A light, translucent stamp: a ring around the bars of a voice, kept
    inside 39 x 36 (the screen clips the rest of the 42 x 39 image)."""
    width, height = size
    canvas = Canvas(width, height, blend=False)
    cx, cy, r = 19.0, 18.0, 17.0
    ink = (255, 255, 255, 150)
    canvas.circle(cx, cy, r, outline=ink, width=1.5)
    canvas.circle(cx, cy, r - 3.0, outline=(255, 255, 255, 80), width=0.7)
    left = cx - (len(VOICE_BARS) * 4 - 2) / 2
    for i, bar in enumerate(VOICE_BARS):
        canvas.rect(left + 4 * i, cy - bar / 2, 2, bar, ink, radius=1)
    return canvas.result()
