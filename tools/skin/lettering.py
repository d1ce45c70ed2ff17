"""Text on the artwork, in the project's own two alphabets: the LED atlas for
captions and the dot-matrix table, drawn large as round dots, for the
wordmark and the logo's monogram."""


def atlas_width(text, columns):
    by_code = {code: (x, w, advance) for code, x, w, advance in columns}
    total = sum(by_code.get(ord(ch), by_code[32])[2] for ch in text)
    return total - 1 if text else 0


def stamp_atlas(image, atlas, columns, text, x, y, colour):
    """Draws text from the atlas glyphs onto image at whole pixels, in one colour."""
    by_code = {code: (gx, w, advance) for code, gx, w, advance in columns}
    pen = x
    for ch in text:
        gx, w, advance = by_code.get(ord(ch), by_code[32])
        for dy in range(atlas.height):
            for dx in range(w):
                if atlas.getpixel((gx + dx, dy))[3]:
                    image.putpixel((pen + dx, y + dy), colour)
        pen += advance


def dot_matrix(canvas, glyphs, text, x, y, pitch, radius, lit, unlit=None):
    """Draws text as round dots on a canvas, one dot per cell of the 5 x 7
    glyphs, pitch face pixels apart; unlit cells get faint dots when asked."""
    for index, ch in enumerate(text):
        rows = glyphs.get(ch, glyphs[" "])
        for r, row in enumerate(rows):
            for c, dot in enumerate(row):
                colour = lit if dot == "#" else unlit
                if colour:
                    cx = x + (index * 6 + c) * pitch + pitch / 2
                    cy = y + r * pitch + pitch / 2
                    canvas.circle(cx, cy, radius, fill=colour)
