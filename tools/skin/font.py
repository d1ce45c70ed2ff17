"""A minimal TrueType font, family "Digital808", built from the atlas glyphs:
one square contour per lit atlas pixel."""

import io

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UNIT = 100  # font units per atlas pixel
FIXED_TIME = 0  # seconds since 1904: the same bytes on every build


def _glyph(atlas, x, w):
    pen = TTGlyphPen(None)
    height = atlas.height
    for dy in range(height):
        for dx in range(w):
            if atlas.getpixel((x + dx, dy))[3]:
                left, top = dx * UNIT, (height - 1 - dy) * UNIT
                pen.moveTo((left, top))
                pen.lineTo((left, top + UNIT))
                pen.lineTo((left + UNIT, top + UNIT))
                pen.lineTo((left + UNIT, top))
                pen.closePath()
    return pen.glyph()


def build_font(atlas, columns):
    names = [".notdef"] + [f"g{code:03d}" for code, *_ in columns]
    fb = FontBuilder(unitsPerEm=UNIT * atlas.height, isTTF=True)
    fb.font.recalcTimestamp = False
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({code: f"g{code:03d}" for code, *_ in columns})
    glyphs = {".notdef": TTGlyphPen(None).glyph()}
    metrics = {".notdef": (4 * UNIT, 0)}
    for code, x, w, advance in columns:
        glyphs[f"g{code:03d}"] = _glyph(atlas, x, w)
        metrics[f"g{code:03d}"] = (advance * UNIT, 0)
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=UNIT * atlas.height, descent=0)
    fb.setupNameTable({"familyName": "Digital808", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=UNIT * atlas.height, sTypoDescender=0, usWinAscent=UNIT * atlas.height, usWinDescent=0)
    fb.setupPost()
    fb.setupHead(unitsPerEm=UNIT * atlas.height, created=FIXED_TIME, modified=FIXED_TIME)
    out = io.BytesIO()
    fb.save(out)
    return out.getvalue()
